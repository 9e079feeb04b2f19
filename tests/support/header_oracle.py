"""Checks encoded words of header text against Python's email package.

Usage: header_oracle.py MODE CASES, one case per line, fields separated by
tabs, byte strings in hexadecimal ("-" for none):
  decode  raw  text    the raw header, decoded with email.header.decode_header
                       and joined as UTF-8, must give text (UTF-8)
  decode-folded  header  text
                       the same for a folded header, compared without its
                       blanks and tabs (a fold adds white space)
  decode-message  header  text
                       the folded header as the Subject field of a message
                       read by email with its default policy (unfolded,
                       encoded words decoded) must give text, compared
                       without blanks and tabs
  decode-phrase  header  text
                       the folded header as the display name of the one
                       address in a To field, "<a@example.test>" behind it:
                       email's default policy must read that address and
                       text as its name (without white space where the
                       header has two adjacent encoded words: Python 3.11
                       keeps the blanks between them, CPython gh-128110),
                       compat32's getaddresses the same address, and
                       decode_header its name as exactly text
  decode-raw  codec  header  text
                       a folded header sent raw in a charset: its bytes,
                       unfolded, decoded strictly with the codec must give
                       text, compared without blanks and tabs
  encode  cs   enc  text
                       prints one line per case: the hex of the header that
                       email.header.Header makes of text (UTF-8) in charset cs
                       with encoding enc (B or Q), on one line
Prints mismatches, then "checked N"; exits 1 on any mismatch.
"""
import binascii
import re
import email.charset
import email.header
import email.policy
import email.utils
import sys


def unhex(field):
    return b"" if field == "-" else binascii.unhexlify(field)


def decoded_text(raw):
    parts = email.header.decode_header(raw.decode("latin-1"))
    out = []
    for data, charset in parts:
        if isinstance(data, str):
            data = data.encode("latin-1")
        out.append(data.decode(charset or "latin-1"))
    return "".join(out).encode("utf-8")


def squeeze(text):
    blank, tab = (" ", "\t") if isinstance(text, str) else (b" ", b"\t")
    return text.replace(blank, type(text)()).replace(tab, type(text)())


def message_subject(raw):
    msg = email.message_from_bytes(b"Subject: " + raw + b"\r\n\r\n", policy=email.policy.default)
    return str(msg["Subject"]).encode("utf-8")


def phrase_problem(raw, want):
    """What is wrong with raw as the display name of an address; None if nothing."""
    field = raw + b" <a@example.test>"
    msg = email.message_from_bytes(b"To: " + field + b"\r\n\r\n", policy=email.policy.default)
    to = msg["To"]
    text = want.decode("utf-8")
    got = [(a.display_name, a.addr_spec) for a in to.addresses]
    adjacent = re.search(rb"\?=\s+=\?", raw) is not None
    same = len(got) == 1 and (got[0][0] == text or (adjacent and squeeze(got[0][0]) == squeeze(text)))
    if not same or got[0][1] != "a@example.test" or to.defects:
        return "default policy %r %r" % (got, to.defects)
    old = email.message_from_bytes(b"To: " + field + b"\r\n\r\n", policy=email.policy.compat32)
    pairs = email.utils.getaddresses(old.get_all("To"))
    if [a for _, a in pairs] != ["a@example.test"]:
        return "compat32 %r" % pairs
    name = str(email.header.make_header(email.header.decode_header(pairs[0][0])))
    if name != text:
        return "decode_header %r" % name
    return None


def raw_text(codec, raw):
    try:
        return raw.replace(b"\r\n", b"").decode(codec).encode("utf-8")
    except UnicodeDecodeError as e:
        return ("<%s>" % e).encode("utf-8")


def encoded(charset, enc, text):
    cs = email.charset.Charset(charset)
    cs.header_encoding = email.charset.BASE64 if enc == "B" else email.charset.QP
    h = email.header.Header(text.decode("utf-8"), cs, maxlinelen=1000000)
    return h.encode(linesep="\r\n").encode("ascii")


def main():
    mode, path = sys.argv[1], sys.argv[2]
    bad = checked = 0
    with open(path) as cases:
        for line in cases:
            f = line.rstrip("\n").split("\t")
            if not f or not f[0]:
                continue
            checked += 1
            if mode == "decode":
                raw, want = unhex(f[0]), unhex(f[1])
                got = decoded_text(raw)
                if got != want:
                    bad += 1
                    print("decode %r: python %r, ours %r" % (raw, got, want))
            elif mode == "decode-folded":
                raw, want = unhex(f[0]), unhex(f[1])
                got = decoded_text(raw.replace(b"\r\n", b""))
                if squeeze(got) != squeeze(want):
                    bad += 1
                    print("decode-folded %r: python %r, text %r" % (raw, got, want))
            elif mode == "decode-message":
                raw, want = unhex(f[0]), unhex(f[1])
                got = message_subject(raw)
                if squeeze(got) != squeeze(want):
                    bad += 1
                    print("decode-message %r: python %r, text %r" % (raw, got, want))
            elif mode == "decode-phrase":
                raw, want = unhex(f[0]), unhex(f[1])
                problem = phrase_problem(raw, want)
                if problem:
                    bad += 1
                    print("decode-phrase %r (%r): %s" % (raw, want, problem))
            elif mode == "decode-raw":
                raw, want = unhex(f[1]), unhex(f[2])
                got = raw_text(f[0], raw)
                if squeeze(got) != squeeze(want):
                    bad += 1
                    print("decode-raw %s %r: python %r, text %r" % (f[0], raw, got, want))
            elif mode == "encode":
                print(binascii.hexlify(encoded(f[0], f[1], unhex(f[2]))).decode())
    print("checked %d" % checked)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
