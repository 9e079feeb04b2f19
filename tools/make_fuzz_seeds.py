#!/usr/bin/python3
"""Writes the seed inputs of the fuzz targets whose seeds are made here into
their corpus folders (<folder>/fuzz/corpus/<target>/), each in the target's
own input form, and the MIME keyword dictionaries of the inbound targets.
Run from the source root with Debian's python3, after building the fuzz
build's seed tool of the table library check:

    cmake --build build-fuzz --target tlbcheck_seeds
    tools/make_fuzz_seeds.py [BUILD]                  (BUILD: build-fuzz)

Every seed is made from fixed texts, so each run writes the same bytes.
Files of other names in the corpus folders are left alone (seeds added by
hand for a fault stay).  The rich-text seeds are the stored Body items of
convert_fuzz's seeds (documents made by `tavorn mail send`, see
xlateout/fuzz/make_convert_seeds.sh), so run that first when they change.
"""
import email.policy
import os
import struct
import subprocess
import sys
from email.message import EmailMessage
from email.mime.image import MIMEImage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
POLICY = email.policy.default.clone(linesep="\r\n")


def write(folder, target, name, data):
    """One seed file; text is written as UTF-8."""
    path = os.path.join(ROOT, folder, "fuzz", "corpus", target)
    os.makedirs(path, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


def write_dict(folder, target, words):
    """A libFuzzer dictionary beside the target's corpus folder."""
    path = os.path.join(ROOT, folder, "fuzz", target + ".dict")
    with open(path, "w", encoding="ascii") as f:
        for w in words:
            escaped = "".join(c if 0x20 <= ord(c) < 0x7F and c not in '"\\' else "\\x%02X" % ord(c) for c in w)
            f.write('"%s"\n' % escaped)


def utf16(text):
    return text.encode("utf-16-le")


# Rich text: the stored Body items of convert_fuzz's seeds.
def rich_bodies():
    """(name, bytes) of each Body record of the convert seeds."""
    folder = os.path.join(ROOT, "xlateout", "fuzz", "corpus", "convert")
    items = 16  # text item kinds before the binary ones
    out = []
    for name in sorted(os.listdir(folder)):
        data = open(os.path.join(folder, name), "rb").read()
        pos = 0
        bodies = []
        while pos < len(data):
            kind = data[pos] % (items + 3)
            if kind >= items:
                n = data[pos + 1] | data[pos + 2] << 8
                if kind == items:
                    bodies.append(data[pos + 3:pos + 3 + n])
                pos += 3 + n
            else:
                end = data.index(b"\0", pos)
                pos = end + 1
        if bodies:
            out.append((name, b"".join(bodies)))
    return out


def rich_text_seeds():
    bodies = rich_bodies()
    for name, body in bodies:
        write("bodyconv", "cdstream", name, body)
        write("bodyconv", "cdreader", name, body)
        write("core/ods", "ods", name, body)
        # Odd first byte: the record stream as it is; bit 1 picks the mode.
        write("bodyconv", "cvsimage", name, b"\x01" + body)
        write("bodyconv", "cvsimage", name + "-mode1", b"\x03" + body)
    # Chunks (kind, length, bytes) of the image record kinds.
    chunks = bytes([0, 8]) + struct.pack("<HHHH", 8, 6, 8, 1) + bytes([1, 40]) + bytes(range(40))
    chunks += bytes([2, 16]) + bytes(range(0, 160, 10)) + bytes([5, 4]) + b"\0\0\0\0" + bytes([6, 0])
    write("bodyconv", "cvsimage", "chunks", b"\x00" + chunks)


def mime_seeds():
    enriched = [
        ("bold-italic", "<bold>Bold</bold> and <italic>italic</italic> text.\r\n\r\nNext paragraph.\r\n"),
        ("colour", "<color><param>red</param>Red text</color> <color><param>#00ff00</param>green</color>\r\n"),
        ("fonts", "<fontfamily><param>Courier</param>mono</fontfamily> <bigger>big</bigger> "
                  "<smaller>small</smaller> <underline>under</underline> <fixed>fixed</fixed>\r\n"),
        ("layout", "<center>centred</center>\r\n<flushleft>left</flushleft>\r\n<flushright>right</flushright>\r\n"
                   "<indent>indented\r\n\r\nmore</indent>\r\n<nofill>  kept   spaces\r\n</nofill>\r\n"),
        ("excerpt", "<excerpt>quoted <<not a command> text</excerpt>\r\n<paraindent><param>left</param>p</paraindent>\r\n"),
        ("unicode", "Grüße <bold>日本語</bold> ümlaut\r\n"),
    ]
    for i, (name, text) in enumerate(enriched):
        write("bodyconv", "mime2rt", name, bytes([i % 4]) + utf16(text))
    # text2rt: charset index (0 ASCII, 1 UCS-2, 2 UTF-8, 3 ISO-2022-JP,
    # 4 EUC-JP, 5 Latin-1, 6 Shift-JIS, 7 KOI8-R) | mode << 3 | colour << 5
    # | plain-text support << 7; then the line end | run bytes << 2.
    texts = [
        ("ascii", 0, "Hello,\r\nplain text\twith a tab.\r\n\r\nBye\r\n".encode("ascii")),
        ("ucs2", 1, utf16("Grüße\r\n日本語のテキスト\r\n")),
        ("utf8", 2, "Grüße, naïve café\r\n€ 10\r\n".encode("utf-8")),
        ("iso2022jp", 3, "日本語のメールです。\r\nカタカナ\r\n".encode("iso2022_jp")),
        ("eucjp", 4, "日本語のメールです。\r\n".encode("euc_jp")),
        ("latin1", 5, "Grüße aus Köln\r\n".encode("latin-1")),
        ("sjis", 6, "日本語のメールです。ｶﾀｶﾅ\r\n".encode("shift_jis")),
        ("koi8r", 7, "Привет, мир\r\n".encode("koi8_r")),
    ]
    for name, cs, text in texts:
        write("bodyconv", "text2rt", name, bytes([cs, 0]) + text)
    write("bodyconv", "text2rt", "lf-plain", bytes([0 | 1 << 3 | 1 << 7, 1]) + b"one\ntwo\n\nthree\n")
    runs = b"\x05\x01\x03\x02\x00"
    write("bodyconv", "text2rt", "colour-runs", bytes([0 | 3 << 5, len(runs) << 2]) + b"Hello world\r\n" + runs)
    # Colour escapes "^C" and two digits in UCS-2, after the steering byte.
    for name, text in [("escapes", "plain ^C01red^C00 back ^C14cyan\r\n"),
                       ("pen", "^C07^C15 white on ^P02 line ^^ caret")]:
        write("bodyconv", "cvscolor", name, b"\x70" + utf16(text))
    # layout: sixteen setting bytes, then UCS-2 text.
    head = bytes([60, 40, 4, 10, 36, 36, 0, 0, 0, 2, 4, 3, 20, 8, 0, 0])
    write("bodyconv", "layout", "words", head + utf16("The quick brown fox jumps over the lazy dog. " * 3))
    write("bodyconv", "layout", "tabs", bytes([30, 30, 0, 0, 0, 0, 8, 1, 1, 0, 0, 4, 10, 10, 0, 0]) +
          utf16("a\tb\tc\td\r\nlongwordwithoutanybreakatallthatexceedstheline\r\n"))
    write("bodyconv", "layout", "colour-enriched", bytes([50, 20, 2, 2, 10, 10, 5, 2, 1, 1, 2, 2, 5, 5, 0, 0]) +
          utf16("^C02red^C00 日本語 <bold>x</bold>\r\n"))


def pcx_seeds():
    src = os.path.join(ROOT, "bodyconv", "fuzz", "corpus", "pcxread")
    from PIL import Image  # Debian's python3-pil
    import io
    images = []
    img = Image.new("P", (8, 6))
    img.putpalette([i * 16 % 256 for i in range(48)])
    for x in range(8):
        for y in range(6):
            img.putpixel((x, y), (x + y) % 16)
    images.append(("16-colours", img))
    img = Image.new("P", (12, 4))
    img.putpalette([(i * 7) % 256 for i in range(768)])
    for x in range(12):
        for y in range(4):
            img.putpixel((x, y), (x * 20 + y * 3) % 256)
    images.append(("256-colours", img))
    mono = Image.new("1", (10, 3))
    for x in range(10):
        for y in range(3):
            mono.putpixel((x, y), (x + y) % 2)
    images.append(("two-colours", mono))
    images.append(("grey", Image.new("L", (7, 5), 128)))
    for name, img in images:
        buf = io.BytesIO()
        img.save(buf, format="PCX")
        write("bodyconv", "pcxread", name, buf.getvalue())
    del src


def charset_seeds():
    ko = "한국어 메일입니다. Hangul text."
    write("charsvc", "iso2022kr", "iso2022kr", ko.encode("iso2022_kr"))
    write("charsvc", "iso2022kr", "euckr", ko.encode("euc_kr"))
    jp = "日本語のメールです。カタカナとｶﾀｶﾅ、ASCII."
    write("charsvc", "iso2022jp", "iso2022jp", jp.replace("ｶﾀｶﾅ", "").encode("iso2022_jp"))
    write("charsvc", "iso2022jp", "iso2022jp-ext", jp.encode("iso2022_jp_ext"))
    write("charsvc", "iso2022jp", "sjis", jp.encode("shift_jis"))
    write("charsvc", "iso2022jp", "eucjp", jp.encode("euc_jp"))
    write("charsvc", "utf8", "mixed", "ASCII, Grüße, 日本語, 😀 and €".encode("utf-8"))
    write("charsvc", "utf8", "invalid", b"ok \xc3\x28 \xe2\x82 \xf0\x9f\x98 \xed\xa0\x80 \xc0\xaf \xff end")
    write("charsvc", "utf7", "rfc2152", b"Hi Mom -+Jjo--! A+ImIDkQ. +ZeVnLIqe- +AGEAYgBj-abc ++ done")
    write("charsvc", "utf7", "surrogates", b"+2D3eAA- +2D3eANg93gE-")
    # csdetect: the first byte picks the locale (0 Taiwan ... 7 English),
    # bit 7 the Japanese double-byte group.
    samples = [("big5", 0, "中文電子郵件".encode("big5")), ("euckr", 1, "한국어".encode("euc_kr")),
               ("gb2312", 2, "简体中文邮件".encode("gb2312")), ("sjis", 0x83, "日本語".encode("shift_jis")),
               ("iso2022jp", 3, "日本語".encode("iso2022_jp")), ("eucjp", 3, "日本語".encode("euc_jp")),
               ("iso2022kr", 5, "한국어".encode("iso2022_kr")), ("ascii", 7, b"plain ASCII text")]
    for name, b0, text in samples:
        write("charsvc", "csdetect", name, bytes([b0]) + text)
    # cstext (0 UCS-2, 1 KMBCS, 2 Shift-JIS, 3 Big5, 4 Latin-1, 5 EUC-TW)
    # and textnav (0 UCS-2, 1 KMBCS, 2 Shift-JIS, 3 Latin-1; then a window).
    sentence = "Hello world. Second sentence! Third? 日本語の文。"
    write("charsvc", "cstext", "ucs2", b"\x00" + utf16(sentence))
    write("charsvc", "cstext", "kmbcs", b"\x01" + "Gr\x81\xe1e aus K\x94ln, Text 12 ab.".encode("latin-1"))
    write("charsvc", "cstext", "sjis", b"\x02" + "日本語ｶﾀｶﾅ abc 123".encode("shift_jis"))
    write("charsvc", "cstext", "big5", b"\x03" + "中文 abc 123".encode("big5"))
    write("charsvc", "cstext", "latin1", b"\x04" + "Grüße ÀÉÎ õ ¿¡ 123".encode("latin-1"))
    write("charsvc", "textnav", "ucs2", b"\x00\x10" + utf16(sentence + " (quoted) \"words\"\r\nnext line"))
    write("charsvc", "textnav", "kmbcs", b"\x01\x08" + b"First sentence. Second one! A third? Words, words; more.")
    write("charsvc", "textnav", "sjis", b"\x02\x05" + "日本語の文です。次の文。ｶﾀｶﾅ".encode("shift_jis"))
    write("charsvc", "textnav", "latin1", b"\x03\x20" + "Ça va? Très bien. Überall.".encode("latin-1"))
    # cscollate: session, two flag bytes, the split point, then both texts.
    pairs = [("ucs2", 0, utf16("apple") + utf16("Apple")), ("japanese", 1, utf16("カタカナかたかな")),
             ("korean", 2, utf16("가나다라마바")), ("kmbcs", 3, b"resume" + b"r\x81\x82sum\x81\x82"),
             ("thai", 6, "กขฃคฅฆงจฉช".encode("tis-620")), ("latin1", 7, "cotecôtecotécôté".encode("latin-1"))]
    for name, kind, text in pairs:
        write("charsvc", "cscollate", name, bytes([kind, 0, 0, 128]) + text)
    write("charsvc", "cscollate", "ucs2-flags", bytes([0, 0xFF, 0x00, 100]) + utf16("Straße") + utf16("strasse"))


def i18n_seeds():
    words = [("b-and-q", "Subject: =?utf-8?B?R3LDvMOfZQ==?= and =?iso-8859-1?Q?caf=E9_au_lait?="),
             ("adjacent", "=?utf-8?q?a?= =?utf-8?q?b?=\r\n =?utf-8?Q?c_d?= plain"),
             ("refused", "=?x?Q?refused?= =?utf-8*en?B?SGk=?= =?bad =?utf-8?B?###?="),
             ("japanese", "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= text")]
    for name, text in words:
        write("i18n", "encwords", name, text)
    write("i18n", "languages", "list", b"\x00jp / cs = x-sjis/be=base64 /HE=qp/countryCode=81,kr,us")
    write("i18n", "languages", "lif-file", b"\x01; a comment\n  langName = ab\ncharsetName=x-ab\nIANAregistered=yes\n"
          b"bodyEncoding=thru\nheaderEncoding=base64\nwpStrId=932\n")
    write("i18n", "inheader", "latin1-run", "Subject: Gr\xfc\xdfe aus K\xf6ln".encode("latin-1"))
    write("i18n", "inheader", "encoded", b"=?iso-8859-1?Q?caf=E9?= and raw \xe9t\xe9 =?utf-8?B?w7w=?=")


def lpack_seeds():
    # Selector: bits 0-2 the module (0 jp, 1 kr, 2 tw, 3 cn, 4 lt, 5 un),
    # bit 3 language 0, bits 4-5 the guessed charset.
    samples = [("jp-iso2022", 0, "Subject: 日本語 text".encode("iso2022_jp")),
               ("jp-sjis", 8, "日本語 ｶﾀｶﾅ".encode("shift_jis")),
               ("kr", 1, "한국어 메일".encode("euc_kr")), ("kr-iso2022", 9, "한국어".encode("iso2022_kr")),
               ("tw-big5", 2, "中文電子郵件".encode("big5")), ("tw-euctw", 0x12, b"\x8e\xa2\xa1\xa1 text"),
               ("cn", 3, "简体中文".encode("gb2312")), ("lt", 4, "Lietuvių kalba".encode("iso8859_13")),
               ("un", 5, "Grüße =?utf-8?B?w7w=?= 日本語".encode("utf-8"))]
    for name, sel, text in samples:
        write("plugins", "lpack", name, bytes([sel]) + text)


def address_seeds():
    for name, text in [("plain", "user@example.com"), ("display", "\"Quoted, Name\" <a.b+tag@sub.example.org>"),
                       ("route", "<@relay1,@relay2:user@host.example>"), ("literal", "user@[192.0.2.1]"),
                       ("comment", "john(the boss)@(at)example.com (John)"), ("group", "Team: a@b.c, d@e.f;"),
                       ("quoted-local", "\"odd local\\\"part\"@example.com"), ("bang", "host!user")]:
        write("address", "parse822", name, text)
    # smtp_command: the first byte (bit 0) asks for strict line ends.
    for name, line in [("mail", "MAIL FROM:<a@b.example> SIZE=1000 BODY=8BITMIME"),
                       ("rcpt", "RCPT TO:<\"quoted user\"@example.org>"), ("ehlo", "EHLO client.example"),
                       ("route", "RCPT TO:<@r1,@r2:u@h>"), ("null-sender", "MAIL FROM:<>"),
                       ("spaces", "mail from: <  a@b  >"), ("vrfy", "VRFY postmaster"),
                       ("data", "DATA"), ("bare-lf", "NOOP x\n")]:
        write("tests", "smtp_command", name, b"\x01" + line.encode("ascii"))
    write("tests", "smtp_command", "lenient", b"\x00RSET")


def messages():
    """Small real messages as mail programs write them."""
    out = []
    m = EmailMessage(policy=POLICY)
    m["From"] = "Jörg Müller <joerg@example.de>"
    m["To"] = "bob@mailrelay.test, \"Carol T.\" <carol@mailrelay.test>"
    m["Subject"] = "Grüße – a test with €"
    m["Date"] = "Fri, 18 Dec 2026 06:00:00 +0100"
    m["Message-ID"] = "<1@example.de>"
    m.set_content("Hallo,\nGrüße aus Köln.\n")
    m.add_alternative("<p>Hallo, <b>Grüße</b> aus Köln.</p>\n", subtype="html")
    out.append(("alternative", m))
    m = EmailMessage(policy=POLICY)
    m["From"] = "a@example.org"
    m["To"] = "bob@mailrelay.test"
    m["Subject"] = "Attachments"
    m.set_content("See the files.\n")
    m.add_attachment(b"\x00\x01binary\xff" * 4, maintype="application", subtype="octet-stream",
                     filename="Überblick 2026.bin")
    m.add_attachment("plain text file\n", filename="notes.txt")
    out.append(("attachments-rfc2231", m))
    outer = MIMEMultipart("related")
    outer["Subject"] = "=?iso-2022-jp?B?GyRCRnxLXDhsGyhC?="
    outer.attach(MIMEText("<img src=\"cid:x\">", "html", "utf-8"))
    img = MIMEImage(b"GIF89a\x01\x00\x01\x00\x00\x00\x00;", "gif")
    img.add_header("Content-ID", "<x>")
    outer.attach(img)
    out.append(("related-image", outer))
    inner = EmailMessage(policy=POLICY)
    inner["From"] = "x@example.net"
    inner["Subject"] = "Inner"
    inner.set_content("Forwarded body.\n")
    m = EmailMessage(policy=POLICY)
    m["From"] = "a@example.org"
    m["Subject"] = "Fwd: Inner"
    m.set_content("Forwarding.\n")
    m.add_attachment(inner)
    out.append(("forward", m))
    m = MIMEText("Qu\u00e9bec caf\u00e9 = tr\u00e8s bien, with a long line " + "x" * 90, "plain", "iso-8859-1")
    m.replace_header("Content-Transfer-Encoding", "quoted-printable")
    m.set_payload("Qu=E9bec caf=E9 =3D tr=E8s bien, soft=\r\nbreak\r\n")
    m["Subject"] = "QP latin-1"
    out.append(("qp-latin1", m))
    m = MIMEText("日本語の本文です。\n", "plain", "iso-2022-jp")
    m["Subject"] = "=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?="
    out.append(("iso2022jp", m))
    report = (b"From: MAILER-DAEMON@mx.example\r\nTo: a@example.org\r\nSubject: Undelivered\r\n"
              b"MIME-Version: 1.0\r\nContent-Type: multipart/report; report-type=delivery-status;\r\n"
              b" boundary=\"r1\"\r\n\r\n--r1\r\nContent-Type: text/plain\r\n\r\nDelivery failed.\r\n--r1\r\n"
              b"Content-Type: message/delivery-status\r\n\r\nReporting-MTA: dns; mx.example\r\n\r\n"
              b"Final-Recipient: rfc822; x@y.example\r\nAction: failed\r\nStatus: 5.1.1\r\n\r\n--r1\r\n"
              b"Content-Type: text/rfc822-headers\r\n\r\nFrom: a@example.org\r\nSubject: lost\r\n\r\n--r1--\r\n")
    # Fixed boundaries, so that each run writes the same bytes.
    for name, msg in out:
        for i, part in enumerate(p for p in msg.walk() if p.is_multipart()):
            part.set_boundary("=%s-%d=" % (name, i))
    return [(name, msg.as_bytes(policy=POLICY)) for name, msg in out] + [("delivery-status", report)]


def inbound_seeds():
    for name, raw in messages():
        # Header block index 8: the input is the whole message.
        write("xlatein", "body", "message-" + name, b"\x08" + raw)
        head = raw.split(b"\r\n\r\n", 1)[0] + b"\r\n"
        write("xlatein", "header", name, head)
    write("xlatein", "header", "addresses",
          b"From: \"Last, First\" <first.last@example.com>\r\nTo: group: a@b.c, d@e.f;, g@h.i\r\n"
          b"Cc: <@route:u@h>\r\nReply-To: x (comment) <y@z.example>\r\nDate: Fri, 18 Dec 2026 06:00:00 -0500\r\n"
          b"Resent-From: r@s.example\r\nResent-Date: 18 Dec 26 06:00 GMT\r\nReturn-Receipt-To: rr@example.org\r\n")
    write("xlatein", "header", "mime", b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n boundary=\"==b==\"; "
          b"charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7bit\r\nContent-Disposition: attachment;\r\n "
          b"filename*0*=utf-8''%C3%9Cber; filename*1=blick.txt\r\n")
    mime = ["MIME-Version", "Content-Type", "Content-Transfer-Encoding", "Content-Disposition", "Content-ID",
            "Content-Description", "multipart/mixed", "multipart/alternative", "multipart/related",
            "multipart/digest", "multipart/appledouble", "message/rfc822", "text/plain", "text/html",
            "text/enriched", "application/octet-stream", "application/applefile", "application/mac-binhex40",
            "image/gif", "boundary=", "charset=", "name=", "filename=", "filename*=", "filename*0*=", "format=flowed",
            "base64", "quoted-printable", "7bit", "8bit", "binary", "x-uuencode", "attachment", "inline",
            "utf-8''", "=?utf-8?B?", "=?iso-8859-1?Q?", "?=", "\r\n--", "--\r\n", "\r\n\r\n", "begin 644 ",
            "(This file must be converted with BinHex", "From: ", "To: ", "Cc: ", "Subject: ", "Date: ",
            "Reply-To: ", "Message-ID: ", "Received: ", "Resent-From: ", "Return-Path: "]
    write_dict("xlatein", "body", mime)
    write_dict("xlatein", "header", mime)


def tlbcheck_seeds(build):
    """Small table library files that pass the check, from the tests' writer."""
    tool = os.path.join(build, "tests", "tlbcheck_seeds")
    if not os.access(tool, os.X_OK):
        sys.exit("make_fuzz_seeds: build %s first" % tool)
    out = os.path.join(ROOT, "charsvc", "fuzz", "corpus", "tlbcheck")
    os.makedirs(out, exist_ok=True)
    subprocess.run([tool, out], check=True)


def main():
    if not os.path.isdir(os.path.join(ROOT, "xlateout", "fuzz", "corpus", "convert")):
        sys.exit("make_fuzz_seeds: run xlateout/fuzz/make_convert_seeds.sh first")
    build = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build-fuzz")
    tlbcheck_seeds(build)
    rich_text_seeds()
    mime_seeds()
    pcx_seeds()
    charset_seeds()
    i18n_seeds()
    lpack_seeds()
    address_seeds()
    inbound_seeds()


if __name__ == "__main__":
    main()
