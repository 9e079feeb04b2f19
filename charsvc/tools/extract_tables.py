#!/usr/bin/python3
"""Extracts, once, the data that tlbgen builds the table library from.

Mappings come from glibc's iconv (through ctypes), character properties,
case, width and the root collation order from ICU (PyICU, Debian's
python3-icu).  The output is compact, deterministic text under
charsvc/data/ and is checked in, so that the table library never depends on
the versions of the libraries of the machine that builds it.

    /usr/bin/python3 charsvc/tools/extract_tables.py [DATA_DIR]
"""
import ctypes
import os
import sys

import icu

DATA = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "data")

libc = ctypes.CDLL("libc.so.6", use_errno=True)
libc.iconv_open.restype = ctypes.c_void_p
libc.iconv_open.argtypes = [ctypes.c_char_p, ctypes.c_char_p]
libc.iconv.restype = ctypes.c_size_t
libc.iconv.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t),
                       ctypes.POINTER(ctypes.c_char_p), ctypes.POINTER(ctypes.c_size_t)]
libc.gnu_get_libc_version.restype = ctypes.c_char_p
GLIBC = libc.gnu_get_libc_version().decode()
ICU_VERSION = icu.ICU_VERSION
UNICODE_VERSION = icu.UNICODE_VERSION


class Converter:
    """One iconv descriptor; convert() gives None unless all input converts."""

    def __init__(self, to, frm):
        self.cd = libc.iconv_open(to.encode(), frm.encode())
        if self.cd in (None, ctypes.c_void_p(-1).value):
            raise SystemExit(f"iconv cannot convert {frm} to {to}")
        self.out = ctypes.create_string_buffer(64)

    def convert(self, data):
        libc.iconv(self.cd, None, None, None, None)
        inbuf = ctypes.c_char_p(data)
        inleft = ctypes.c_size_t(len(data))
        outp = ctypes.cast(self.out, ctypes.c_char_p)
        outleft = ctypes.c_size_t(64)
        if libc.iconv(self.cd, ctypes.byref(inbuf), ctypes.byref(inleft),
                      ctypes.byref(outp), ctypes.byref(outleft)) == ctypes.c_size_t(-1).value:
            return None
        if inleft.value:
            return None
        if libc.iconv(self.cd, None, None, ctypes.byref(outp), ctypes.byref(outleft)) == ctypes.c_size_t(-1).value:
            return None
        return self.out.raw[:64 - outleft.value]


# name: (glibc charset, kind, description)
CHARSETS = {
    "ascii": ("ANSI_X3.4-1968", "sbcs", "US-ASCII"),
    "iso8859-1": ("ISO-8859-1", "sbcs", "ISO 8859-1"),
    "iso8859-2": ("ISO-8859-2", "sbcs", "ISO 8859-2"),
    "iso8859-3": ("ISO-8859-3", "sbcs", "ISO 8859-3"),
    "iso8859-4": ("ISO-8859-4", "sbcs", "ISO 8859-4"),
    "iso8859-5": ("ISO-8859-5", "sbcs", "ISO 8859-5"),
    "iso8859-6": ("ISO-8859-6", "sbcs", "ISO 8859-6"),
    "iso8859-7": ("ISO-8859-7", "sbcs", "ISO 8859-7"),
    "iso8859-8": ("ISO-8859-8", "sbcs", "ISO 8859-8"),
    "iso8859-9": ("ISO-8859-9", "sbcs", "ISO 8859-9"),
    "iso8859-15": ("ISO-8859-15", "sbcs", "ISO 8859-15"),
    "koi8-r": ("KOI8-R", "sbcs", "KOI8-R"),
    "cp1250": ("CP1250", "sbcs", "Windows code page 1250"),
    "cp1251": ("CP1251", "sbcs", "Windows code page 1251"),
    "cp1252": ("CP1252", "sbcs", "Windows code page 1252"),
    "cp850": ("CP850", "sbcs", "IBM code page 850"),
    "cp852": ("CP852", "sbcs", "IBM code page 852"),
    "tis-620": ("TIS-620", "sbcs", "TIS-620"),
    "t.61": ("T.61-8BIT", "t61", "T.61 (8-bit)"),
    "cp932": ("CP932", "dbcs", "Shift-JIS, Microsoft code page 932"),
    "cp949": ("CP949", "dbcs", "Korean, Microsoft code page 949 (EUC-KR and UHC)"),
    "big5": ("BIG5", "dbcs", "Big5 (code page 950 variant)"),
    "gbk": ("GBK", "dbcs", "GBK"),
    "euc-tw": ("EUC-TW", "euctw", "EUC-TW (CNS 11643 planes 1-7)"),
}


def code_candidates(kind, singles):
    """Byte sequences worth trying: every single byte, then the multi-byte
    forms of the charset's kind (pairs only after a byte that does not
    decode alone)."""
    for b in range(256):
        yield bytes([b])
    if kind == "dbcs":
        for lead in range(0x81, 0xFF):
            if lead in singles:
                continue
            for trail in range(0x21, 0xFF):
                yield bytes([lead, trail])
    elif kind == "euctw":
        for lead in range(0xA1, 0xFF):
            for trail in range(0xA1, 0xFF):
                yield bytes([lead, trail])
        for plane in range(0xA1, 0xB1):
            for lead in range(0xA1, 0xFF):
                for trail in range(0xA1, 0xFF):
                    yield bytes([0x8E, plane, lead, trail])


def extract_charset(name, glibc_name, kind, desc):
    dec = Converter("UTF-32LE", glibc_name)
    enc = Converter(glibc_name, "UTF-32LE")
    decode = {}    # code bytes -> unit
    singles = set()
    for code in code_candidates(kind, singles):
        if len(code) == 1 and code[0] == 0:
            continue
        out = dec.convert(code)
        if out is None or len(out) != 4:
            continue
        cp = int.from_bytes(out, "little")
        if len(code) == 1:
            singles.add(code[0])
        if cp > 0xFFFF or 0xD800 <= cp <= 0xDFFF:
            continue
        decode[code] = cp
    preimages = {}
    for code, cp in decode.items():
        preimages.setdefault(cp, []).append(code)
    encode_lines = []
    for cp in range(1, 0x10000):
        if 0xD800 <= cp <= 0xDFFF:
            continue
        out = enc.convert(cp.to_bytes(4, "little"))
        pre = preimages.get(cp, [])
        if out is None:
            if pre:
                encode_lines.append(f"e {cp:04X} -")
            continue
        if len(pre) == 1 and pre[0] == out:
            continue
        encode_lines.append(f"e {cp:04X} {out.hex().upper()}")
    lines = [f"# {desc}: glibc {GLIBC} iconv \"{glibc_name}\"",
             "# d CODE UNIT [N]: the N codes from CODE (hex bytes, counted up) decode to the N units from UNIT",
             "# e UNIT CODE|-: encoding UNIT gives CODE, where that is not the one code decoding to it (- none)"]
    items = sorted(decode.items(), key=lambda kv: (len(kv[0]), kv[0]))
    i = 0
    while i < len(items):
        code, cp = items[i]
        n = 1
        c0 = int.from_bytes(code, "big")
        while i + n < len(items):
            c2, u2 = items[i + n]
            if len(c2) != len(code) or int.from_bytes(c2, "big") != c0 + n or u2 != cp + n:
                break
            n += 1
        lines.append(f"d {code.hex().upper()} {cp:04X}" + (f" {n}" if n > 1 else ""))
        i += n
    lines += encode_lines
    write(os.path.join("charsets", name + ".txt"), lines)


def write(rel, lines):
    path = os.path.join(DATA, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def bmp():
    return (cp for cp in range(0x10000) if not 0xD800 <= cp <= 0xDFFF)


GC = {icu.UCharCategory.UPPERCASE_LETTER: "Lu", icu.UCharCategory.LOWERCASE_LETTER: "Ll",
      icu.UCharCategory.TITLECASE_LETTER: "Lt", icu.UCharCategory.MODIFIER_LETTER: "Lm",
      icu.UCharCategory.OTHER_LETTER: "Lo", icu.UCharCategory.NON_SPACING_MARK: "Mn",
      icu.UCharCategory.COMBINING_SPACING_MARK: "Mc", icu.UCharCategory.ENCLOSING_MARK: "Me",
      icu.UCharCategory.DECIMAL_DIGIT_NUMBER: "Nd", icu.UCharCategory.LETTER_NUMBER: "Nl",
      icu.UCharCategory.OTHER_NUMBER: "No", icu.UCharCategory.SPACE_SEPARATOR: "Zs",
      icu.UCharCategory.LINE_SEPARATOR: "Zl", icu.UCharCategory.PARAGRAPH_SEPARATOR: "Zp",
      icu.UCharCategory.CONTROL_CHAR: "Cc", icu.UCharCategory.FORMAT_CHAR: "Cf",
      icu.UCharCategory.PRIVATE_USE_CHAR: "Co", icu.UCharCategory.SURROGATE: "Cs",
      icu.UCharCategory.DASH_PUNCTUATION: "Pd", icu.UCharCategory.START_PUNCTUATION: "Ps",
      icu.UCharCategory.END_PUNCTUATION: "Pe", icu.UCharCategory.CONNECTOR_PUNCTUATION: "Pc",
      icu.UCharCategory.OTHER_PUNCTUATION: "Po", icu.UCharCategory.MATH_SYMBOL: "Sm",
      icu.UCharCategory.CURRENCY_SYMBOL: "Sc", icu.UCharCategory.MODIFIER_SYMBOL: "Sk",
      icu.UCharCategory.OTHER_SYMBOL: "So", icu.UCharCategory.INITIAL_PUNCTUATION: "Pi",
      icu.UCharCategory.FINAL_PUNCTUATION: "Pf", icu.UCharCategory.GENERAL_OTHER_TYPES: "Cn"}


def extract_properties():
    """Ranges of equal general category and upper/lower/white-space flags."""
    def props(cp):
        flags = ("U" if icu.Char.isUUppercase(cp) else "") + ("L" if icu.Char.isULowercase(cp) else "") + \
                ("W" if icu.Char.isUWhiteSpace(cp) else "")
        return GC[icu.Char.charType(cp)] + (" " + flags if flags else "")
    lines = [f"# Unicode {UNICODE_VERSION} properties of the BMP: ICU {ICU_VERSION}",
             "# FIRST LAST CATEGORY [FLAGS]: U upper case, L lower case, W white space; units not listed are Cn"]
    start, cur = 0, props(0)
    for cp in range(1, 0x10001):
        p = props(cp) if cp < 0x10000 else None
        if p != cur:
            if cur != "Cn":
                lines.append(f"{start:04X} {cp - 1:04X} {cur}")
            start, cur = cp, p
    write("uprops.txt", lines)


def runs(pairs, tag):
    """pairs: sorted (unit, target); runs of a constant step (1 or 2) and
    constant distance become one line TAG UNIT TARGET [N [STEP]]."""
    lines, i = [], 0
    while i < len(pairs):
        u, t = pairs[i]
        best = 1, 1
        for step in (1, 2):
            n = 1
            while i + n < len(pairs) and pairs[i + n][0] == u + step * n and pairs[i + n][1] - pairs[i + n][0] == t - u:
                n += 1
            if n > best[0]:
                best = n, step
        n, step = best
        lines.append(f"{tag} {u:04X} {t:04X}" + (f" {n}" if n > 1 else "") + (f" {step}" if step != 1 else ""))
        i += n
    return lines


def extract_case():
    upper = [(cp, icu.Char.toupper(cp)) for cp in bmp() if icu.Char.toupper(cp) != cp and icu.Char.toupper(cp) < 0x10000]
    lower = [(cp, icu.Char.tolower(cp)) for cp in bmp() if icu.Char.tolower(cp) != cp and icu.Char.tolower(cp) < 0x10000]
    write("case.txt", [f"# Simple case mappings of the BMP: ICU {ICU_VERSION}",
                       "# u|l UNIT TARGET [N [STEP]]: to upper (u) or lower (l) case, for N units STEP apart"]
          + runs(upper, "u") + runs(lower, "l"))


def extract_width():
    """Full-width and half-width compatibility forms and what they stand for."""
    norm = icu.Normalizer2.getNFKCInstance()
    wide, narrow = [], []
    for cp in bmp():
        d = icu.Char.getPropertyValueName(icu.UProperty.DECOMPOSITION_TYPE,
                                          icu.Char.getIntPropertyValue(cp, icu.UProperty.DECOMPOSITION_TYPE))
        if d not in ("Wide", "Nar", "Narrow"):
            continue
        raw = norm.normalize(chr(cp))
        if raw is None or len(raw) != 1:
            continue
        (wide if d == "Wide" else narrow).append((cp, ord(raw)))
    write("width.txt", [f"# Width compatibility forms of the BMP: ICU {ICU_VERSION}",
                        "# w|n UNIT TARGET [N [STEP]]: UNIT is the wide (w) or narrow (n) form of TARGET"]
          + runs(wide, "w") + runs(narrow, "n"))


def extract_collation():
    """The root collation order of every BMP unit at three levels.  Each line
    gives a unit (or N units counted up) and the level at which it first
    differs from the unit before it in the order: 1 primary, 2 secondary,
    3 tertiary, 4 only the code (ties ordered by code).  Units without a
    primary weight come first; surrogates, which ICU does not order as
    units, are put last, each a primary of its own."""
    coll = icu.Collator.createInstance(icu.Locale.getRoot())
    coll.setStrength(icu.Collator.TERTIARY)
    keyed = []
    for cp in bmp():
        key = coll.getSortKey(chr(cp))
        levels = key.rstrip(b"\x00").split(b"\x01")
        keyed.append((key, cp, levels))
    keyed.sort(key=lambda k: (k[0], k[1]))
    ignorable = sum(1 for k in keyed if k[2][0] == b"")
    order = []
    prev = None
    for key, cp, levels in keyed:
        if prev is None:
            level = 1
        else:
            level = 4
            for i in range(3):
                a = prev[i] if i < len(prev) else b""
                b = levels[i] if i < len(levels) else b""
                if a != b:
                    level = i + 1
                    break
        order.append((cp, level))
        prev = levels
    for cp in range(0xD800, 0xE000):
        order.append((cp, 1))
    lines = [f"# Root collation order of the BMP, three levels: ICU {ICU_VERSION} (Unicode {UNICODE_VERSION})",
             "# UNIT LEVEL [N]: UNIT (and the N-1 units counted up after it, each at the same level) follows the",
             "# unit before it in the order, differing first at LEVEL (1 primary, 2 secondary, 3 tertiary, 4 code)",
             f"ignorable {ignorable}"]
    i = 0
    while i < len(order):
        cp, level = order[i]
        n = 1
        while i + n < len(order) and order[i + n] == (cp + n, level):
            n += 1
        lines.append(f"{cp:04X} {level}" + (f" {n}" if n > 1 else ""))
        i += n
    write("collation.txt", lines)


def main():
    for name, (glibc_name, kind, desc) in CHARSETS.items():
        extract_charset(name, glibc_name, kind, desc)
    extract_properties()
    extract_case()
    extract_width()
    extract_collation()


if __name__ == "__main__":
    main()
