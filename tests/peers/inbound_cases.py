#!/usr/bin/python3
"""Inbound mail through the running relay, a table of cases.

Each case is a message (built with Python's `email`, or by hand where it is
malformed on purpose) sent with smtplib to local users of a relay that is
already running, then read back from MAIL.BOX with `tavorn mail DIR show`
and compared with what Python's `email` (policy=default) reads from the
same bytes: the Subject, the first From address, the attachments (names as
Python gives them, bytes equal by SHA-256) and the inline texts (every
line, in order).  A message that got a 250 must arrive exactly once.

A case is found in MAIL.BOX by its tag, "[NAME]", which its Subject must
hold; `case()` puts it at the start of a Subject the builder left unset.

Add a case by writing a function that returns the message (an
EmailMessage or bytes) under `@case(...)`; its name is the case's name.
Options of `case`: peer="untrusted" sends from an address outside the relay
networks; checks=[...] adds checks of your own, each called as
check(shown, msg) and returning a list of faults (shown: the parsed
`tavorn mail show` output, msg: Python's reading of the sent bytes,
which are msg.sent);
default=False leaves out the default comparison (for a case whose
expectation differs from Python's reading; then give checks);
pending="WHY" runs the case and prints its faults without failing the run,
for a case added before the change that makes it hold (that change drops
the mark).

Run by the test relay_inbound_cases_tests (tests/inbound_cases_test.cpp):
    inbound_cases.py --port P --dir DATADIR --tavorn BIN [--only REGEX] [--again WORD]
The environment variable INBOUND_CASES (a regular expression) also selects
cases.  Against a relay of your own (`tavorn server DIR` with
MAILRELAY_RELAY_NETWORKS=127.0.0.1/32 in DIR/tavorn.ini), give each run a
new --again word so that its tags differ from the earlier runs'.  Exit 0
when every case holds; each fault is printed on a line.
"""
import argparse
import base64
import email
import email.header
import email.headerregistry
import email.policy
import email.quoprimime
import hashlib
import os
import re
import smtplib
import subprocess
import sys
import time
from email.message import EmailMessage

LOCAL = "bob@mailrelay.test"
SENDER = "sender@example.org"
# The relay networks of the test relay hold 127.0.0.1 alone.
PEERS = {"trusted": "127.0.0.1", "untrusted": "127.0.0.2"}

CASES = []
# Set by --again: tags of a further run against the same relay.
SUFFIX = ""


class Case:
    def __init__(self, name, build, peer, to, checks, default, pending=None):
        self.name, self.build, self.peer, self.to = name, build, peer, to
        self.checks, self.default, self.pending = checks, default, pending
        self.tag = "[" + name + SUFFIX + "]"
        self.raw = None        # bytes as sent
        self.msg = None        # Python's reading of them
        self.accepted = False  # got a 250


def case(peer="trusted", to=(LOCAL,), checks=(), default=True, pending=None):
    def register(fn):
        CASES.append(Case(fn.__name__, fn, peer, list(to), list(checks), default, pending))
        return fn
    return register


def tagged(c):
    """The case's message as bytes, its tag put in an unset Subject."""
    m = c.build(c)
    if isinstance(m, EmailMessage):
        if m["subject"] is None:
            m["Subject"] = c.tag + " " + c.name.replace("_", " ")
        if m["from"] is None:
            m["From"] = "Sender <" + SENDER + ">"
        if m["to"] is None:
            m["To"] = ", ".join(c.to)
        return m.as_bytes(policy=email.policy.SMTP)
    return m


def sha(data):
    return hashlib.sha256(data).hexdigest()


def blob(n, seed):
    """n bytes that are not text, the same for the same seed."""
    out = bytearray()
    h = seed.encode()
    while len(out) < n:
        h = hashlib.sha256(h).digest()
        out += h
    return bytes(out[:n])


# ---- the oracle: what Python reads ------------------------------------------------------

def python_files(msg):
    """(name or None, SHA-256) of every part Python takes for a file."""
    files = []
    for part in msg.walk():
        if part.is_multipart():
            continue
        ctype = part.get_content_type()
        if part.get_filename() is None and (part.get_content_maintype() == "text" or ctype == "message/rfc822"):
            continue
        files.append((part.get_filename(), sha(part.get_payload(decode=True) or b"")))
    return files


def python_texts(msg):
    """The inline texts of the message, each as Python decodes it."""
    texts = []
    for part in msg.walk():
        if part.is_multipart() or part.get_content_maintype() != "text" or part.get_filename() is not None:
            continue
        if part.get_content_subtype() not in ("plain",):
            continue
        texts.append(part.get_content())
    return texts


def first_from(msg):
    """The first address of From as the relay keeps it: the address alone."""
    h = msg["from"]
    if h is None or not h.addresses:
        return None
    a = h.addresses[0]
    return a.addr_spec


# ---- the relay's side: tavorn mail DIR show --------------------------------------------

class Shown:
    """`tavorn mail DIR show MAIL.BOX N` read back: the items by name (a
    multi-line item's lines joined by newlines: show prints the further
    lines after a TAB), the body's lines and the
    files as (name, size, SHA-256), the name the one the attachment's icon
    shows (the stored file is "attN.EXT", its icon's label "attN.EXT NAME")."""

    def __init__(self, text):
        self.text = text
        self.items = {}
        self.body = []
        self.files = []
        labels = {}
        part = "items"
        last = None
        for line in text.split("\n"):
            if part == "items":
                if line == "Body:":
                    part = "body"
                    continue
                if line.startswith("\t") and last:
                    self.items[last] += "\n" + line[1:]
                    continue
                name, _, value = line.partition(": ")
                self.items[name] = value
                last = name
            elif line.startswith("$FILE: "):
                name, size, digest = line[7:].rsplit(" ", 2)
                self.files.append((labels.get(name, name), int(size), digest))
            else:
                self.body.append(line)
                icon = re.match(r"\[attachment (att\d+(?:\.\S*)?) (.*) \]$", line)
                if icon and "|BPDesc|" not in line:
                    labels[icon.group(1)] = icon.group(2)


def tavorn(args, binary):
    return subprocess.run([binary, "mail"] + args, capture_output=True, timeout=60).stdout.decode("utf-8", "replace")


def conversions(d):
    """Messages xlatein has ended, converted or not, by its log lines."""
    try:
        with open(os.path.join(d, "log.txt"), encoding="utf-8", errors="replace") as f:
            return len(re.findall(r"Message <[^\n]*> was (?:not )?converted (?:successfully|with)", f.read()))
    except OSError:
        return 0


def mailbox(d, binary):
    """(note id, Subject) of every document of MAIL.BOX."""
    rows = []
    for line in tavorn([d, "list", "MAIL.BOX"], binary).splitlines():
        f = line.split("\t")
        if len(f) >= 5 and f[0].isdigit():  # the header row names the columns
            rows.append((int(f[0]), f[4]))
    return rows


# ---- the default comparison -------------------------------------------------------------

def lines_in_order(expected, body):
    """The first line of `expected` (stripped, non-empty) that `body` does not hold in order."""
    at = 0
    stripped = [b.rstrip() for b in body]
    for line in expected.splitlines():
        line = line.rstrip()
        if not line:
            continue
        while at < len(stripped) and stripped[at] != line:
            at += 1
        if at == len(stripped):
            return line
        at += 1
    return None


def default_faults(shown, msg):
    faults = []
    subject = msg["subject"]
    if subject is not None and shown.items.get("Subject") != str(subject):
        faults.append("Subject %r, Python reads %r" % (shown.items.get("Subject"), str(subject)))
    want_from = first_from(msg)
    if want_from is not None and shown.items.get("From") != want_from:
        faults.append("From %r, Python reads %r" % (shown.items.get("From"), want_from))
    got = sorted((digest, name) for name, _, digest in shown.files)
    want = python_files(msg)
    for name, digest in want:
        match = [g for g in got if g[0] == digest and (name is None or g[1] == name)]
        if not match:
            faults.append("file %r (%s) missing; stored: %r" % (name, digest[:12], [(n, d[:12]) for d, n in got]))
        else:
            got.remove(match[0])
    for digest, name in got:
        faults.append("file %r (%s) stored that Python does not see" % (name, digest[:12]))
    for text in python_texts(msg):
        missing = lines_in_order(text, shown.body)
        if missing is not None:
            faults.append("text line %r not in the body" % missing[:80])
    return faults


# ---- helpers for checks -----------------------------------------------------------------

def item_is(name, value):
    def check(shown, msg):
        got = shown.items.get(name)
        return [] if got == value else ["%s %r, want %r" % (name, (got or "")[:120], value[:120])]
    return check


def files_are(*names):
    def check(shown, msg):
        got = sorted(n for n, _, _ in shown.files)
        return [] if got == sorted(names) else ["files %r, want %r" % (got, sorted(names))]
    return check


def bytes_equal(shown, msg):
    """The stored files' bytes are those Python decodes, whatever their names."""
    got = sorted(d for _, _, d in shown.files)
    want = sorted(d for _, d in python_files(msg))
    return [] if got == want else ["file bytes differ from Python's decoding"]


# ---- the cases --------------------------------------------------------------------------
# Plain mail.

@case()
def plain_text(c):
    m = EmailMessage()
    m.set_content("Hello from the table of cases.\nA second line.\n")
    return m


@case()
def attachment_named_in_content_type(c):
    return ("From: Sender <" + SENDER + ">\r\nTo: " + LOCAL + "\r\nSubject: " + c.tag + " named by type\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
            "--B\r\nContent-Type: text/plain\r\n\r\nThe text.\r\n"
            "--B\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\n\r\n" +
            base64.encodebytes(blob(1000, "data")).decode().replace("\n", "\r\n") +
            "--B--\r\n").encode()


# File names of parts and embedded messages.

@case()
def disposition_filename(c):
    m = EmailMessage()
    m.set_content("A scan is attached.\n")
    m.add_attachment(blob(3000, "scan"), maintype="application", subtype="pdf", filename="scan.pdf")
    return m


@case()
def disposition_filename_rfc2231(c):
    m = EmailMessage()
    m.set_content("Names in RFC 2231 form.\n")
    m.add_attachment(blob(1500, "bericht"), maintype="application", subtype="octet-stream",
                     filename=("utf-8", "de", "Prüfbericht für Zoë.bin"))
    m.add_attachment(blob(700, "jp"), maintype="application", subtype="octet-stream",
                     filename=("utf-8", "", "報告書.dat"))
    return m


@case()
def disposition_filename_continued(c):
    # Python writes a long name as filename*0*, filename*1* ...
    m = EmailMessage()
    m.set_content("A long RFC 2231 name, continued.\n")
    m.add_attachment(blob(900, "long"), maintype="application", subtype="octet-stream",
                     filename="Ein_sehr_langer_Dateiname_mit_Umlauten_äöü_und_noch_mehr_Text_" + "x" * 40 + ".txt")
    return m


@case(default=False, checks=[files_are("type.bin"), bytes_equal])
def name_and_filename(c):
    # Where both are given, the Content-Type name comes first (Python
    # takes the filename).
    m = EmailMessage()
    m.set_content("Both names.\n")
    m.add_attachment(blob(400, "both"), maintype="application", subtype="octet-stream", filename="disp.bin")
    m.get_payload()[1].set_param("name", "type.bin")
    return m


def texts_inline(shown, msg):
    """Text parts, named or not, are shown in the body (text attachments are off)."""
    faults = []
    for part in msg.walk():
        if part.get_content_type() == "text/plain":
            missing = lines_in_order(part.get_content(), shown.body)
            if missing is not None:
                faults.append("text line %r not in the body" % missing[:80])
    return faults


@case(default=False, checks=[texts_inline, files_are()])
def text_part_with_filename(c):
    m = EmailMessage()
    m.set_content("The body text.\n")
    m.add_attachment("Notes in a text file.\nSecond line.\n", subtype="plain", filename="notes.txt")
    return m


@case()
def image_and_audio(c):
    m = EmailMessage()
    m.set_content("Pictures.\n")
    m.add_attachment(blob(5000, "png"), maintype="image", subtype="png", filename="photo.png")
    m.add_attachment(blob(2500, "wav"), maintype="audio", subtype="x-wav", filename="voice.wav")
    return m


@case()
def embedded_message_with_attachment(c):
    inner = EmailMessage()
    inner["From"] = "Inner <inner@example.net>"
    inner["To"] = "someone@example.net"
    inner["Subject"] = "The forwarded one"
    inner.set_content("Forwarded text.\n")
    inner.add_attachment(blob(1200, "inner"), maintype="application", subtype="zip", filename="inner.zip")
    m = EmailMessage()
    m.set_content("See the forwarded message.\n")
    m.add_attachment(inner)
    return m


@case()
def embedded_message_single_part(c):
    # The embedded message's own Content-Disposition names its one part.
    inner = EmailMessage()
    inner["From"] = "Inner <inner@example.net>"
    inner["Subject"] = "A scan"
    inner.set_content(blob(2200, "inner-pdf"), maintype="application", subtype="pdf", filename="inner.pdf")
    m = EmailMessage()
    m.set_content("See the forwarded scan.\n")
    m.add_attachment(inner)
    return m


def title_holds(text):
    def check(shown, msg):
        return [] if any(text in l for l in shown.body) else ["no part titled %r in the body" % text]
    return check


@case(default=False, checks=[files_are("status.txt"), title_holds("message/delivery-status; name=")])
def delivery_status_report(c):
    # A message/delivery-status part keeps its own type and name.
    return ("From: Mail Delivery System <MAILER-DAEMON@example.org>\r\n"
            "To: " + LOCAL + "\r\n"
            "Subject: " + c.tag + " Undelivered Mail Returned to Sender\r\n"
            "MIME-Version: 1.0\r\n"
            "Content-Type: multipart/report; report-type=delivery-status; boundary=\"RPT\"\r\n"
            "\r\n"
            "--RPT\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n"
            "\r\n"
            "Your message could not be delivered.\r\n"
            "\r\n"
            "--RPT\r\n"
            "Content-Type: message/delivery-status; name=\"status.txt\"\r\n"
            "Content-Disposition: attachment; filename=\"status.txt\"\r\n"
            "\r\n"
            "Reporting-MTA: dns; mx.example.org\r\n"
            "\r\n"
            "Final-Recipient: rfc822; nobody@example.org\r\n"
            "Action: failed\r\n"
            "Status: 5.1.1\r\n"
            "\r\n"
            "--RPT--\r\n").encode()


# From with several addresses, or without a domain.

@case()
def from_several_addresses(c):
    m = EmailMessage()
    m["From"] = "First One <first@example.org>, Second <second@example.org>"
    m.set_content("Two authors.\n")
    return m


@case(default=False, checks=[item_is("From", "MAILER-DAEMON")])
def from_without_domain(c):
    return (b"From: <MAILER-DAEMON>\r\nTo: " + LOCAL.encode() + b"\r\nSubject: " + c.tag.encode() +
            b" no domain\r\n\r\nA local part alone.\r\n")


@case(checks=[])
def many_header_lines(c):
    m = EmailMessage()
    for i in range(25):
        m["X-Trace-%02d" % i] = "hop %d of a long way, with some words to fill the line" % i
    m["X-Folded"] = "a header long enough to be folded by the generator " * 3
    m.set_content("Many header lines.\n")
    return m


def additional_headers(shown, msg):
    block = msg.sent.split(b"\r\n\r\n", 1)[0].decode("ascii")
    stored = [l.rstrip() for l in shown.items.get("$AdditionalHeaders", "").split("\n")]
    return ["header line %r not in $AdditionalHeaders" % l[:80]
            for l in block.split("\r\n") if l and l.rstrip() not in stored]


CASES[-1].checks.append(additional_headers)


# Long headers: kept whole up to the item's limit, never failing the message.

LONG_SUBJECT = " ".join("word%05d" % i for i in range(4000))  # about 40 KB


@case(default=False, checks=[])
def long_subject(c):
    m = EmailMessage()
    m["Subject"] = c.tag + " " + LONG_SUBJECT
    m.set_content("A long subject.\n")
    return m


def long_subject_check(shown, msg):
    """The Subject whole, or the start of it cut at a character near the item's 64 KB."""
    got = shown.items.get("Subject", "")
    want = str(msg["subject"])
    if got == want or (want.startswith(got) and len(got.encode()) > 60000):
        return []
    return ["Subject of %d characters is not the %d sent nor their start up to the item's limit (%r...)"
            % (len(got), len(want), got[:40])]


CASES[-1].checks.append(long_subject_check)


@case(default=False, checks=[])
def long_subject_multibyte(c):
    m = EmailMessage()
    m["Subject"] = c.tag + " " + "日本語の件名 " * 4000  # about 76 KB: cut
    m.set_content("A long subject in Japanese.\n")
    return m


CASES[-1].checks.append(long_subject_check)


@case()
def subject_over_budget(c):
    # Just past the length at which the summary budget used to wrap.
    m = EmailMessage()
    m["Subject"] = c.tag + " " + " ".join("budget%04d" % i for i in range(1200))
    m.set_content("A subject of about 13 KB.\n")
    return m


MANY = ["person%05d@example.org" % i for i in range(3500)]  # more than 64 KB


def send_to_check(shown, msg):
    """SendTo, where written, is the start of the To list, the local user by its name."""
    got = shown.items.get("SendTo")
    if got is None:
        return []
    entries = got.split(", ")
    want = ["CN=Bob User/O=Local"] + MANY
    return [] if entries == want[:len(entries)] else ["SendTo is not the start of To: %r" % got[:80]]


@case(checks=[send_to_check])
def many_to_addresses(c):
    m = EmailMessage()
    m["To"] = ", ".join([LOCAL] + MANY)
    m.set_content("Many recipients.\n")
    return m


@case(checks=[send_to_check])
def long_subject_and_many_to(c):
    # A subject that fills the summary by itself, and To beyond an item's size.
    m = EmailMessage()
    m["Subject"] = c.tag + " " + " ".join("budget%04d" % i for i in range(1300))
    m["To"] = ", ".join([LOCAL] + MANY)
    m.set_content("Both long.\n")
    return m


# Charsets of Windows clients and Latin-9, and undeclared UTF-8.

def headed(c, subject, head, body):
    """A message by hand: its headers after From, To and the tagged Subject."""
    return ("From: Sender <" + SENDER + ">\r\nTo: " + LOCAL + "\r\nSubject: " + c.tag + " ").encode() + subject + \
        b"\r\n" + head + b"\r\n" + body


def qp(text, charset):
    return email.quoprimime.body_encode(text.encode(charset).decode("latin-1"), maxlinelen=76).encode("latin-1")


WINDOWS_TEXTS = [
    ("windows-1252", "wasn’t it “Grüße” for €5 — œuvre, naïve"),
    ("windows-1250", "Zażółć gęślą jaźń – Příliš žluťoučký kůň"),
    ("windows-1251", "Съешь же ещё этих мягких булок № 5"),
    ("iso-8859-15", "L'œuvre coûte 5 € : Šárka, Žofie, Ÿ"),
]


def charset_case(charset, text, cte):
    """A text part and an encoded-word Subject in the charset; the text's
    transfer encoding cte (8bit, quoted-printable or base64)."""
    def build(c):
        raw = text.encode(charset)
        subject = email.header.Header(text, charset).encode().encode("ascii")
        body = {"8bit": raw + b"\r\n", "quoted-printable": qp(text, charset).replace(b"\n", b"\r\n") + b"\r\n",
                "base64": base64.encodebytes(raw).replace(b"\n", b"\r\n")}[cte]
        head = ("MIME-Version: 1.0\r\nContent-Type: text/plain; charset=" + charset + "\r\n"
                "Content-Transfer-Encoding: " + cte + "\r\n").encode()
        return headed(c, subject, head, body)
    build.__name__ = charset.replace("-", "_") + "_" + cte.replace("-", "_")
    return build


for (_charset, _text), _cte in zip(WINDOWS_TEXTS, ["quoted-printable", "8bit", "base64", "quoted-printable"]):
    case()(charset_case(_charset, _text, _cte))


@case()
def windows_1252_attachment_name(c):
    # A name in an encoded word of the charset (as Outlook writes it).
    return headed(c, b"=?Windows-1252?Q?r=E9sum=E9_attached?=",
                  b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n",
                  b"--B\r\nContent-Type: text/plain; charset=Windows-1252\r\n"
                  b"Content-Transfer-Encoding: quoted-printable\r\n\r\nMy r=E9sum=E9 for =80 0\r\n"
                  b"--B\r\nContent-Type: application/pdf; name=\"=?Windows-1252?Q?r=E9sum=E9_=96_2024.pdf?=\"\r\n"
                  b"Content-Transfer-Encoding: base64\r\n\r\n" +
                  base64.encodebytes(blob(600, "resume")).replace(b"\n", b"\r\n") + b"--B--\r\n")


def body_lines(*lines):
    """The body shows these lines, in order (for 8-bit text Python's email
    reads, without a charset, as replacement characters)."""
    def check(shown, msg):
        missing = lines_in_order("\n".join(lines), shown.body)
        return [] if missing is None else ["text line %r not in the body %r" % (missing, shown.body[:6])]
    return check


UNDECLARED = "Envoyé: schöne Grüße, 管理"


@case(default=False, checks=[item_is("Subject", "[undeclared_utf8] Envoyé 管理"), body_lines(UNDECLARED)])
def undeclared_utf8(c):
    # Raw UTF-8 without MIME (RFC 6532), as swaks and scripts send it.
    return headed(c, "Envoyé 管理".encode(), b"", (UNDECLARED + "\r\n").encode())


@case(default=False, checks=[item_is("Subject", "[us_ascii_utf8] Säying"), body_lines(UNDECLARED)])
def us_ascii_utf8(c):
    return headed(c, "Säying".encode(), b"MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
                  b"Content-Transfer-Encoding: 8bit\r\n", (UNDECLARED + "\r\n").encode())


@case()
def raw_utf8_headers(c):
    # RFC 6532 headers: a raw UTF-8 Subject beside an encoded word, and a
    # raw UTF-8 file name.
    return headed(c, "Grüße =?iso-8859-1?q?caf=E9?= 日本".encode(),
                  b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n",
                  b"--B\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nSee the file.\r\n"
                  b"--B\r\nContent-Type: application/msword; name=\"" + "管理.doc".encode() + b"\"\r\n"
                  b"Content-Transfer-Encoding: base64\r\n\r\n" +
                  base64.encodebytes(blob(800, "doc")).replace(b"\n", b"\r\n") + b"--B--\r\n")


# Encapsulated documents only from trusted peers.

@case(peer="untrusted")
def encapsulated_from_untrusted_peer(c):
    m = EmailMessage()
    m["From"] = "CN=Alice Admin/O=Local <ec01@example.org>"
    m.set_content("A document for you.\n")
    m.add_attachment(blob(4096, "encap"), maintype="application", subtype="x-korvel-encap2",
                     filename="note.nsf")
    return m


@case(peer="untrusted")
def encapsulated_top_level_untrusted(c):
    m = EmailMessage()
    m["From"] = "ec02@example.org"
    m.set_content(blob(2048, "encap-top"), maintype="application", subtype="x-korvel-encap2",
                  filename="whole.nsf")
    return m


# Long texts, attachments without an encoding, and damaged MIME: the text
# and the bytes arrive whole, as Python reads them.

def long_text(charset, word):
    """About 100 KB of lines of changing lengths in the charset, each short
    of the body's margin (longer lines are prose, which the body joins)."""
    lines, size, n = [], 0, 0
    while size < 100 * 1024:
        n += 1
        line = "%d " % n + word[:n % len(word) + 1]
        lines.append(line.rstrip())
        size += len(line.encode(charset)) + 1
    return "\n".join(lines) + "\n"


LONG_WORDS = {"utf_8": ("utf-8", "Grüße 日本語の文章 한국어 "), "iso_2022_jp": ("iso-2022-jp", "日本語の長い文章です、"),
              "euc_kr": ("euc-kr", "한국어 긴 문장입니다 ")}


def long_text_case(key, cte):
    charset, word = LONG_WORDS[key]

    def build(c):
        m = EmailMessage()
        m.set_content(long_text(charset, word), charset=charset, cte=cte)
        return m
    build.__name__ = "long_text_%s_%s" % (key, "base64" if cte == "base64" else "qp")
    case()(build)


for key in LONG_WORDS:
    for cte in ("base64", "quoted-printable"):
        long_text_case(key, cte)


# Subjects, display names, file names and texts in the scripts' own
# charsets (and all of them in UTF-8), as mail programs write them:
# encoded words, an RFC 2231 file name, the text in its charset.
SCRIPTS = {"japanese": ("iso-2022-jp", "東京の会議について、資料を送ります"),
           "korean": ("euc-kr", "안녕하세요 여러분, 회의 자료입니다"),
           "cyrillic": ("koi8-r", "Привет, мир! Отчёт за квартал"),
           "latin2": ("iso-8859-2", "Łódź, Žluťoučký kůň úpěl ďábelské ódy"),
           "mixed": ("utf-8", "東京 안녕 Привет Łódź")}


def scripts_case(key):
    charset, text = SCRIPTS[key]

    def build(c):
        m = EmailMessage()
        m["Subject"] = c.tag + " " + text
        m["From"] = email.headerregistry.Address(text.split(",")[0], addr_spec=SENDER)
        m["To"] = email.headerregistry.Address(text.split()[0], addr_spec=LOCAL)
        m.set_content(text + "\n" + text[::-1] + "\n", charset=charset)
        m.add_attachment(blob(2000, key), maintype="application", subtype="octet-stream",
                         filename=text.split(",")[0].replace(" ", "_") + ".bin")
        raw = m.as_bytes(policy=email.policy.SMTP)
        # Python writes encoded words in UTF-8: the headers are written again
        # in the script's charset, as its mail programs write them.
        head, body = raw.split(b"\r\n\r\n", 1)
        words = lambda t: email.header.Header(t, charset).encode()
        fields = []
        for line in head.split(b"\r\n"):
            if line.startswith((b" ", b"\t")) and fields:
                fields[-1].append(line)   # a continuation of the field before
            else:
                fields.append([line])
        lines = [l for f in fields if not f[0].lower().startswith((b"subject:", b"from:", b"to:")) for l in f]
        lines += [("Subject: " + c.tag + " " + words(text)).encode(),
                  ("From: " + words(text.split(",")[0]) + " <" + SENDER + ">").encode(),
                  ("To: " + words(text.split()[0]) + " <" + LOCAL + ">").encode()]
        return b"\r\n".join(lines) + b"\r\n\r\n" + body
    build.__name__ = "scripts_%s" % key
    case()(build)


for key in SCRIPTS:
    scripts_case(key)


@case()
def attachments_without_encoding(c):
    # The CR LF before each delimiter is the delimiter's, not the file's.
    m = EmailMessage()
    m.set_content("Files without a transfer encoding.\n")
    m.add_attachment(b"line one\r\nline two\r\n", maintype="application", subtype="octet-stream", cte="7bit",
                     filename="seven.txt")
    m.add_attachment(b"Gr\xfc\xdfe \xe2\x82\xac\r\nno line end at the end", maintype="application",
                     subtype="octet-stream", cte="8bit", filename="eight.bin")
    m.add_attachment(blob(999, "qp-bin"), maintype="application", subtype="octet-stream", cte="quoted-printable",
                     filename="qp.bin")
    return m


def with_attachment(c, data, name):
    m = EmailMessage()
    m["Subject"] = c.tag + " " + c.name.replace("_", " ")
    m["From"] = "Sender <" + SENDER + ">"
    m["To"] = LOCAL
    m.set_content("The text before the file.\n")
    m.add_attachment(data, maintype="application", subtype="octet-stream", filename=name)
    return m.as_bytes(policy=email.policy.SMTP)


@case()
def padded_delimiters(c):
    raw = with_attachment(c, blob(3000, "padded"), "padded.bin")
    b = re.search(rb'boundary="([^"]+)"', raw).group(1)
    return raw.replace(b"--" + b + b"\r\n", b"--" + b + b" \t \r\n").replace(b"--" + b + b"--", b"--" + b + b"-- \t")


@case()
def base64_missing_padding(c):
    raw = with_attachment(c, blob(1001, "nopad"), "nopad.bin")
    return re.sub(rb"=+(\r\n\r\n--)", rb"\1", raw)


@case()
def truncated_attachment(c):
    # Cut inside a group of four: the whole bytes before the cut arrive.
    raw = with_attachment(c, blob(3000, "cut"), "cut.bin")
    head, sep, rest = raw.partition(b"filename=\"cut.bin\"\r\n")
    body_at = rest.index(b"\r\n\r\n") + 4
    encoded = rest[body_at:rest.index(b"\r\n\r\n--", body_at)]
    return head + sep + rest[:body_at] + encoded[:len(encoded) // 2 + 2] + b"\r\n\r\n--" + \
        rest.rsplit(b"\r\n\r\n--", 1)[1]


@case()
def qp_escapes_that_do_not_decode(c):
    return ("From: Sender <" + SENDER + ">\r\nTo: " + LOCAL + "\r\nSubject: " + c.tag + " bad escapes\r\n"
            "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n"
            "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
            "a sum =G1 kept\r\nsoft=\r\nbreak\r\nends =4\r\n").encode()


def body_holds(*lines):
    def check(shown, msg):
        missing = lines_in_order("\n".join(lines), shown.body)
        return [] if missing is None else ["line %r not in the body" % missing]
    return check


@case(default=False, checks=[body_holds("The text of a multipart", "without a boundary."), files_are()])
def multipart_without_boundary(c):
    return ("From: Sender <" + SENDER + ">\r\nTo: " + LOCAL + "\r\nSubject: " + c.tag + " no boundary\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed\r\n\r\n"
            "The text of a multipart\r\nwithout a boundary.\r\n").encode()


@case(default=False, checks=[body_holds("Words before the close.", "Words after the close."), files_are()])
def close_delimiter_only(c):
    return ("From: Sender <" + SENDER + ">\r\nTo: " + LOCAL + "\r\nSubject: " + c.tag + " close only\r\n"
            "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
            "Words before the close.\r\n--B--\r\nWords after the close.\r\n").encode()


@case(default=False, checks=[body_holds("The body after a line of blanks.", "Its second line.")])
def header_block_ends_in_blanks(c):
    return ("From: Sender <" + SENDER + ">\r\nTo: " + LOCAL + "\r\nSubject: " + c.tag + " blank end\r\n"
            "   \r\nThe body after a line of blanks.\r\nIts second line.\r\n").encode()


# ---- the run ----------------------------------------------------------------------------

def send(cases, port):
    """Sends every case, one session per peer; marks those that got a 250."""
    for peer in PEERS:
        group = [c for c in cases if c.peer == peer]
        if not group:
            continue
        s = smtplib.SMTP("127.0.0.1", port, timeout=60, source_address=(PEERS[peer], 0))
        for c in group:
            try:
                refused = s.sendmail(SENDER, c.to, c.raw)
                c.accepted = not refused
            except smtplib.SMTPException as e:
                print("FAIL %s: not accepted: %s" % (c.name, e))
        s.quit()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, required=True)
    ap.add_argument("--dir", required=True)
    ap.add_argument("--tavorn", required=True)
    ap.add_argument("--only", default=os.environ.get("INBOUND_CASES", ""))
    ap.add_argument("--wait", type=float, default=120)
    ap.add_argument("--again", default="", help="a word that sets this run's tags apart from earlier runs'")
    a = ap.parse_args()
    if a.again:
        global SUFFIX
        SUFFIX = "#" + a.again
        for c in CASES:
            c.tag = "[" + c.name + SUFFIX + "]"
    cases = [c for c in CASES if not a.only or re.search(a.only, c.name)]
    faults = 0
    for c in cases:
        c.raw = tagged(c)
        if isinstance(c.raw, str):
            c.raw = c.raw.encode()
        c.msg = email.message_from_bytes(c.raw, policy=email.policy.default)
        c.msg.sent = c.raw
    send(cases, a.port)
    accepted = [c for c in cases if c.accepted]
    faults += len(cases) - len(accepted)

    before = conversions(a.dir)

    def found():
        rows = mailbox(a.dir, a.tavorn)
        return {c.name: [n for n, s in rows if c.tag in s] for c in accepted}

    # Until every case is found, or xlatein has ended as many messages as
    # were accepted (one that failed is then not coming).
    deadline = time.time() + a.wait
    seen = found()
    while time.time() < deadline and any(not v for v in seen.values()) and conversions(a.dir) - before < len(accepted):
        time.sleep(0.5)
        seen = found()
    # A doubled message would show by now.
    time.sleep(1.5)
    seen = found()
    for c in accepted:
        notes = seen[c.name]
        problems = []
        if len(notes) != 1:
            problems = ["%d documents in MAIL.BOX" % len(notes)]
        else:
            shown = Shown(tavorn([a.dir, "show", "MAIL.BOX", str(notes[0])], a.tavorn))
            problems = (default_faults(shown, c.msg) if c.default else []) + \
                [f for check in c.checks for f in check(shown, c.msg)]
        word = "pending" if c.pending else "FAIL"
        for p in problems:
            print("%s %s: %s" % (word, c.name, p))
        if c.pending:
            print("pending %s (%s): %s" % (c.name, c.pending, "holds now" if not problems else "does not hold"))
        else:
            faults += bool(problems)
            if not problems:
                print("ok   %s" % c.name)
    print("%d cases, %d failed, %d pending" % (len(cases), faults, sum(1 for c in cases if c.pending)))
    return 0 if faults == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
