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
import email.charset
import email.header
import email.policy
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
    return text.replace(b" ", b"").replace(b"\t", b"")


def message_subject(raw):
    msg = email.message_from_bytes(b"Subject: " + raw + b"\r\n\r\n", policy=email.policy.default)
    return str(msg["Subject"]).encode("utf-8")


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
