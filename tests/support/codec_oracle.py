#!/usr/bin/python3
"""Reference conversions for the charset tests, by Python's codecs.

Reads one hex string per line on standard input and writes one answer per
line: hex of the result, or "!" when the codec refuses the input.  Text is
exchanged as UTF-16BE (characters above U+FFFF become U+FFFD, as in UCS-2).

  codec_oracle.py decode CODEC [ERRORS]   bytes -> text
  codec_oracle.py encode CODEC            text -> bytes
  codec_oracle.py transcode FROM TO       bytes -> bytes
  codec_oracle.py normalize FORM          text -> text in NFC, NFKC, NFD or NFKD
  codec_oracle.py sortkey LOCALE STRENGTH text -> ICU's sort key (python3-icu) at
                                          strength primary, secondary or tertiary
  codec_oracle.py case upper|lower        text -> text, each character alone; "!" where
                                          a character maps to several
  codec_oracle.py width half|full         text -> text, each character to its narrow
                                          (half) or wide (full) form: the characters
                                          of Unicode's <wide> and <narrow> types and
                                          their NFKC
"""
import sys
import unicodedata


def to_ucs2(text):
    return "".join(c if ord(c) < 0x10000 else "\ufffd" for c in text).encode("utf-16-be")


def icu_collator(locale, strength):
    import icu
    collator = icu.Collator.createInstance(icu.Locale(locale))
    collator.setStrength({"primary": icu.Collator.PRIMARY, "secondary": icu.Collator.SECONDARY,
                          "tertiary": icu.Collator.TERTIARY}[strength])
    return collator


def width_maps():
    """(half, full): each character's narrow and wide form where it has one."""
    half, full = {}, {}
    for u in range(0x10000):
        d = unicodedata.decomposition(chr(u)).split()
        if d and d[0] in ("<wide>", "<narrow>"):
            # What the form stands for is its NFKC (a half-width Hangul
            # letter thus stands for the conjoining jamo).
            target = unicodedata.normalize("NFKC", chr(u))
            if len(target) != 1:
                continue
            if d[0] == "<wide>":
                half[chr(u)] = target
                full.setdefault(target, chr(u))
            else:
                full[chr(u)] = target
                half.setdefault(target, chr(u))
    return half, full


def per_character(text, mapping):
    out = [mapping(c) for c in text]
    if any(len(c) != 1 for c in out):
        raise ValueError("a character maps to several")
    return "".join(out)


def main():
    op = sys.argv[1]
    collator = icu_collator(sys.argv[2], sys.argv[3]) if op == "sortkey" else None
    widths = width_maps() if op == "width" else None
    for line in sys.stdin:
        data = bytes.fromhex(line.strip())
        try:
            if op == "decode":
                errors = sys.argv[3] if len(sys.argv) > 3 else "strict"
                out = to_ucs2(data.decode(sys.argv[2], errors))
            elif op == "encode":
                out = data.decode("utf-16-be").encode(sys.argv[2])
            elif op == "transcode":
                out = data.decode(sys.argv[2]).encode(sys.argv[3])
            elif op == "sortkey":
                out = collator.getSortKey(data.decode("utf-16-be"))
            elif op == "normalize":
                out = to_ucs2(unicodedata.normalize(sys.argv[2], data.decode("utf-16-be")))
            elif op == "case":
                text = data.decode("utf-16-be")
                out = to_ucs2(per_character(text, str.upper if sys.argv[2] == "upper" else str.lower))
            elif op == "width":
                table = widths[0] if sys.argv[2] == "half" else widths[1]
                out = to_ucs2(per_character(data.decode("utf-16-be", "surrogatepass"), lambda c: table.get(c, c)))
            else:
                raise SystemExit("unknown operation " + op)
            sys.stdout.write(out.hex() + "\n")
        except (UnicodeError, ValueError):
            sys.stdout.write("!\n")


if __name__ == "__main__":
    main()
