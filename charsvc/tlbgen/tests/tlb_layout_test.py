#!/usr/bin/python3
"""The fixed points of the table library: where KMBCS puts what, which
tables exist with which converter sets, what the properties, pitch and
collation tables hold.

    tlb_layout_test.py TLBDUMP TLB_FILE
"""
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "charsets"))
from charsets import (ROWS, CSID_8859_1, CSID_8859_9, CSID_ASCII, CSID_ASN1, CSID_BIG5, CSID_CP850, CSID_EUCJP_JA, CSID_EUCTW,  # noqa: E402
                      CSID_GB, CSID_ISO2022JP, CSID_ISO2022KR, CSID_ISO2022_JPMB, CSID_KMBCS, CSID_KOI8R, CSID_KSC5601, CSID_SJIS,
                      CSID_T61, CSID_TIS620, CSID_UCS2, CSID_UTF7, CSID_UTF8)
from t61accents import ACCENTS
from tlbfile import TlbFile, byte_value, unit_value

passed, failed = 0, []


def expect(ok, what):
    global passed
    if ok:
        passed += 1
    else:
        failed.append(what)


def u16(v):
    return v[0] | (v[1] << 8)


def u32(v):
    return int.from_bytes(v, "little")


def main():
    tlb = TlbFile(sys.argv[1], sys.argv[2])
    tables = tlb.tables

    # -- the tables and their headers
    xlate = [t for t in tables if t.table_class == 1]
    expect(len({t.revision for t in xlate}) == 1, "all translation tables share one revision")
    expect(all(t.charset != 0xFFFF and t.second_charset != 0xFFFF for t in tables), "no table names charset 0xFFFF")
    for cls in {t.table_class for t in tables}:
        expect(any(t.table_class == cls and t.countries == "**," and t.languages == "**," for t in tables),
               f"class {cls} has a table for any country and language")
    expect(not any(t.table_class in (2, 3) for t in tables), "no lead-byte (2) or non-spacing (3) table")
    # Every charset of the registry with a source data file has its two
    # translation tables, named by its label; every other charset has none
    # built from data (a converter's charset carries ASCII-only tables).
    for row in ROWS:
        if row["data"]:
            for other, name in ((CSID_UCS2, "UCS-2"), (CSID_KMBCS, "KMBCS")):
                t = tlb.xlate(row["id"], other)
                expect(t.name == f"{row['label']} > {name}", f"{t}: named after the registry's label {row['label']!r}")
    for first, second, conv in [(CSID_KMBCS, CSID_UCS2, 3), (CSID_BIG5, CSID_UCS2, 4), (CSID_ISO2022JP, CSID_UCS2, 11),
                                (CSID_ISO2022_JPMB, CSID_UCS2, 11), (CSID_EUCJP_JA, CSID_UCS2, 12),
                                (CSID_ISO2022KR, CSID_UCS2, 19), (CSID_UTF7, CSID_UCS2, 15), (CSID_UTF8, CSID_UCS2, 16),
                                (CSID_T61, CSID_UCS2, 5), (CSID_T61, CSID_KMBCS, 2), (CSID_ASN1, CSID_KMBCS, 1),
                                (CSID_ASN1, CSID_UCS2, 6), (CSID_ISO2022JP, CSID_KMBCS, 13), (CSID_ISO2022_JPMB, CSID_KMBCS, 13),
                                (CSID_EUCJP_JA, CSID_KMBCS, 14), (CSID_ISO2022KR, CSID_KMBCS, 20), (CSID_SJIS, CSID_UCS2, 0),
                                (CSID_KSC5601, CSID_UCS2, 0), (CSID_GB, CSID_UCS2, 0), (CSID_EUCTW, CSID_UCS2, 0),
                                (CSID_TIS620, CSID_UCS2, 0), (CSID_ASCII, CSID_UCS2, 0), (CSID_KOI8R, CSID_UCS2, 0)] + \
            [(c, CSID_UCS2, 0) for c in range(CSID_8859_1, CSID_8859_9 + 1)]:
        t = tlb.xlate(first, second)
        expect(t.converter_set == conv, f"{t}: converter set {t.converter_set}, expected {conv}")
        kinds = [k for k, _ in t.descriptors]
        if second == CSID_UCS2:
            expect(kinds[0] == 0x24, f"{t}: into UCS-2 through the entry kind (0x24)")
        else:
            expect(kinds[0] == 0x43, f"{t}: into KMBCS as KMBCS characters (0x43)")
    expect(tlb.xlate(CSID_T61, CSID_UCS2).ascii_through == 1 and tlb.xlate(CSID_T61, CSID_KMBCS).ascii_through == 1,
           "T.61 sends ASCII through its tables")
    expect(tlb.xlate(CSID_8859_1, CSID_UCS2).ascii_through == 0, "ISO 8859-1 passes ASCII through")
    m = tlb.mapping(tlb.xlate(CSID_KMBCS, CSID_UCS2))
    to_u = {k: unit_value(v) for k, v in m[1].items() if unit_value(v)}
    from_u = {u: byte_value(v) for u, v in m[2].items() if byte_value(v)}
    for k, v in m[1].items():
        expect(len(v) == 2, "KMBCS -> UCS-2 entries are u16")
        break

    # -- KMBCS -> UCS-2: the fixed points
    for b in list(range(0x20, 0x80)) + [0x09, 0x0A, 0x0D]:
        expect(to_u.get(b) == b, f"KMBCS {b:02X} is itself")
    for c in list(range(0x01, 0x20)) + list(range(0x80, 0xA0)):
        k = 0x0F00 | (c + 0x20 if c < 0x20 else c)
        expect(to_u.get(k) == c, f"KMBCS {k:04X} is the control U+{c:04X}")
    for b in range(0x80, 0x100):
        expect(to_u.get(0x100 | b) == ord(bytes([b]).decode("cp850")), f"KMBCS 01 {b:02X} is CP850's")
        expect(to_u.get(0x600 | b) == ord(bytes([b]).decode("cp852")), f"KMBCS 06 {b:02X} is CP852's")
    for b in range(0xA0, 0x100):
        expect(to_u.get(0x800 | b) == ord(bytes([b]).decode("iso8859_9")), f"KMBCS 08 {b:02X} is ISO 8859-9's")
    hand = {0x0113: 0x203C, 0x0142: 0x0178, 0x0143: 0x02D9, 0x0144: 0x02DA, 0x0167: 0x00AF, 0x0168: 0x02D8,
            0x0169: 0x02DD, 0x016A: 0x02DB, 0x016B: 0x02C7, 0x016C: 0x02DC, 0x049A: 0x061F}
    for k, u in hand.items():
        expect(to_u.get(k) == u, f"KMBCS {k:04X} is U+{u:04X}")
    for acc, letters in ACCENTS.items():
        for base, u, form in letters:
            f = bytes.fromhex(form)
            if f[0] == 0x14:
                expect(int.from_bytes(f, "big") not in to_u, f"the Unicode group form {form} is the fallback's")
            else:
                expect(to_u.get(int.from_bytes(f, "big")) == u, f"T.61 accent {acc:02X} {base}: KMBCS {form} is U+{u:04X}")
    for k in range(0x1010A6, 0x1010E0):
        expect(to_u.get(k) == 0xFF66 + (k - 0x1010A6), f"half-width katakana {k:06X}")
    sentence_ends = {"cp949": (0x11, ["A1A3", "A3A1", "A3AE", "A3BF"]),
                     "gbk": (0x13, ["A1A3", "A3A1", "A3AE", "A3BF", "A971", "A974", "A975"])}
    for codec, (g, codes) in sentence_ends.items():
        for c in codes:
            k = (g << 16) | int(c, 16)
            expect(to_u.get(k) == ord(bytes.fromhex(c).decode(codec)), f"sentence end {k:06X} is where {codec} puts it")
    for c in ["A143", "A144", "A148", "A149", "A14F", "A153", "A154"]:
        k = 0x120000 | int(c, 16)
        expect(to_u.get(k) is not None and to_u[k] in (0x3002, 0xFF0E, 0xFF1F, 0xFF01, 0xFE52, 0xFE56, 0xFE57, 0x2027),
               f"sentence end {k:06X} is Big5's")
    for k in (0x108142, 0x108144, 0x108148, 0x108149, 0x1010A1):
        expect(k in to_u, f"sentence end {k:06X} is CP932's")
    expect(not any(k >> 16 == 0x14 for k in to_u), "no Unicode group key in KMBCS -> UCS-2")
    expect(not any((k >> 8 if k < 0x10000 else k >> 16) in (0x07, 0x09, 0x0A, 0x0D) or (k >> 16) > 0x14 for k in to_u if k > 0xFF),
           "no character in group 07 or above 0x14")

    # -- UCS-2 -> KMBCS: the forms written
    written = {0x061F: "049A", 0x00AF: "01EE", 0x0100: "062E", 0xF600: "0C80", 0xF67F: "0CFF", 0xF680: "0E80",
               0xF6FF: "0EFF", 0x203C: "0113", 0x0041: "41", 0x0009: "09", 0x001B: "0F3B", 0x0085: "0F85",
               0x00E9: "0182", 0x011E: "08D0", 0x015E: "08DE"}
    for u, form in written.items():
        expect(from_u.get(u) == bytes.fromhex(form), f"U+{u:04X} is written {form}, not {from_u.get(u)}")
    for u in (0x3002, 0x4E00, 0xFF01, 0xAC00, 0x30A2):
        expect(u not in from_u, f"U+{u:04X}, held only by national groups, is the fallback's")
    expect(all(len(f) < 3 for f in from_u.values()), "UCS-2 -> KMBCS writes no national or Unicode-group form")
    expect(0x2550 not in {u for u, v in tlb.mapping(tlb.xlate(CSID_BIG5, CSID_UCS2))[2].items() if byte_value(v)},
           "UCS-2 -> Big5 leaves U+2550 to the Big5 fallback")

    # -- properties
    p = tlb.find(13, CSID_KMBCS)
    expect(p.descriptors[0] == (0x82, 5), "KMBCS properties: u16 values, two zero bytes when not held")
    props = {k: u16(v) for k, v in tlb.mapping(p)[1].items()}
    for k in (0x09, 0x0A, 0x0D, 0x20):
        expect(props.get(k) == 0x1000, f"KMBCS {k:02X} is a space")
    for k, bits in {0x41: 0x4000, 0x61: 0x200, 0x30: 0x400, 0x190: 0x4000, 0x182: 0x200, 0x21: 0x1, 0x2D: 0x800,
                    0x28: 0x10, 0x2B: 0x8, 0x108260: 0x4000, 0x108281: 0x200, 0x118140: 0}.items():
        expect(props.get(k, 0) == bits, f"KMBCS {k:X} has properties {bits:#x}, not {props.get(k, 0):#x}")
    latin1 = {k: u16(v) for k, v in tlb.mapping(tlb.find(13, CSID_8859_1))[1].items()}
    expect(latin1.get(0xE9) == 0x200 and latin1.get(0xC9) == 0x4000 and latin1.get(0xA0) == 0x1000,
           "ISO 8859-1 sessions: é lower, É upper, no-break space a space")
    p = tlb.find(13, CSID_UCS2)
    props = {k: u16(v) for k, v in tlb.mapping(p)[1].items()}
    for u, cls in {0x41: 1, 0x61: 2, 0x30: 7, 0x20: 16, 0x09: 16, 0x28: 10, 0x29: 11, 0x21: 5, 0x2D: 3, 0x5F: 6,
                   0x24: 12, 0xBB: 9, 0xAB: 10, 0x3000: 16, 0x300C: 10, 0x300D: 11, 0x4E00: 0, 0x3042: 0, 0xE9: 2,
                   0xC9: 1, 0x5D0: 2}.items():
        expect(props.get(u, 0) == cls, f"U+{u:04X} has class {cls}, not {props.get(u, 0)}")

    # -- half pitch and case
    half = {k: u16(v) for k, v in tlb.mapping(tlb.find(7, CSID_UCS2))[1].items()}
    for u in range(0xFF01, 0xFF5F):
        expect(half.get(u) == u - 0xFF01 + 0x21, f"U+{u:04X} is half pitch U+{u - 0xFF01 + 0x21:04X}")
    expect(half.get(0x3000) == 0x20, "the ideographic space is half pitch a space")
    upper = {k: u16(v) for k, v in tlb.mapping(tlb.find(CSID_CP850, CSID_UCS2))[1].items()}
    expect(upper.get(0x61) == 0x41 and upper.get(0xE9) == 0xC9 and upper.get(0x3B1) == 0x391, "upper case")

    # -- collation
    def weights(t):
        return {k: u32(v) for k, v in tlb.mapping(t)[1].items()}

    generic = tlb.find(4, CSID_UCS2)
    expect(generic.converter_set == 0, "the generic UCS-2 collation names no converter set")
    expect(generic.coll_params == [2, 1, 1, 16, 15, 14, 13, 16, 0, 0x30, 0x39, 0, 0, 0], "collation parameters")
    w = weights(generic)
    expect(len(w) == 0x10000 and all(w.values()), "every unit has a non-zero weight")
    expect(len(set(w.values())) == len(w), "weights are unique")
    expect(not any(x & 0xC000 for x in w.values()), "no contraction or expansion bits")
    expect(w[0x20] == 0x40000, "the space weighs 0x40000")
    for d in range(10):
        x = w[0x30 + d]
        expect((0x30 + d) << 24 <= x <= ((0x30 + d) << 24) | 0xFFFFFF, f"digit {d} weighs {x:#x}")
    for c in range(26):
        lo, up = w[0x61 + c], w[0x41 + c]
        expect(lo & 3 == 2 and up & 3 == 1 and lo & ~3 == up & ~3, f"{chr(0x61 + c)} and {chr(0x41 + c)} differ by case alone")
        expect(w[0x30] < lo and (c == 0 or w[0x61 + c - 1] < lo), f"{chr(0x61 + c)} sorts after the digits and the letter before")
    expect(w[0xE9] & 0xFFFF0000 == w[0x65] & 0xFFFF0000 and w[0xE9] & 0x3000, "é shares e's primary, with a level-2 bit")
    expect(w[0x4E00] < w[0x4E01] < w[0x9FA5], "ideographs in code order")
    cjk = [t for t in tables if t.table_class == 4 and t.charset == CSID_UCS2 and t.converter_set == 1]
    expect(sorted(t.converter_param for t in cjk) == [CSID_SJIS, CSID_KSC5601, CSID_BIG5, CSID_GB], "a CJK collation per double-byte charset")
    for t in cjk:
        cw = weights(t)
        expect(0x3000 not in cw and not any(0x4E00 <= k <= 0x9FFF for k in cw), f"{t}: no weight for U+3000 and ideographs")
        expect(len(cw) == 0x10000 - 1 - (0x9FFF - 0x4E00 + 1), f"{t}: every other unit has a weight")
        expect(max(cw.values()) < 0x81400000, f"{t}: weights below the national codes the fallback weighs by")
        expect(len(set(cw.values())) == len(cw) and cw[0x20] == 0x40000, f"{t}: unique, the space 0x40000")
    for charset in (CSID_UCS2, CSID_KMBCS, CSID_TIS620):
        t = tlb.find(4, charset, "TH,")
        expect(t.converter_set == 2 and t.languages == "th,", f"{t}: the Thai comparison")
    for charset in (CSID_UCS2, CSID_KMBCS):
        ks = tlb.find(4, charset, "KR,") if charset == CSID_KMBCS else next(
            t for t in tables if t.table_class == 4 and t.charset == CSID_UCS2 and t.converter_set == 3)
        expect(ks.converter_set == 3 and ks.revision == 2, f"{ks}: the Korean comparison at revision 2")
        first = next(t for t in tables if t.table_class == 4 and t.charset == charset and t.countries == "KR,")
        expect(charset == CSID_KMBCS or first.converter_set == 1, f"{first}: a Korean session gets the multi-byte fallback first")
    k = tlb.find(4, CSID_KMBCS)
    expect(k.descriptors[0] == (0x84, 7), "KMBCS collation: u32 weights, marked codes for unplaced characters")
    kw = weights(k)
    chars = {key: x for key, x in kw.items() if key >= 0x100 or 0x20 <= key < 0x80 or key in (0x09, 0x0A, 0x0D)}
    expect(len(set(chars.values())) == len(chars) and all(chars.values()), "KMBCS weights are unique and non-zero")
    expect(all(kw[b] == kw[0x100 | b] for b in range(0xA0, 0x100)), "the fast array's bytes 0x80-0xFF are group 1's")
    expect(kw[0x41] & 3 == 1 and kw[0x61] & 3 == 2 and kw[0x41] & ~3 == kw[0x61] & ~3, "KMBCS A and a differ by case alone")
    expect(kw[0x20] == 0x40000, "the KMBCS space weighs 0x40000")

    data = open(sys.argv[2], "rb").read()
    count = struct.unpack_from("<H", data, 34)[0]
    hsize = sum(struct.unpack_from("<HH", data, 36))
    for t in tables:
        if t.table_class == 4 and t.charset in (CSID_UCS2, CSID_KMBCS):
            block = struct.unpack_from("<I", data, 48 + count * hsize + 8 * (t.number - 1))[0]
            sub = block + 108 + struct.unpack_from("<H", data, block + 110)[0]
            kind_type, low, high = (data[sub], data[sub + 1]), *struct.unpack_from("<II", data, sub + 8)
            expect(kind_type == (0, 0x84) and (low, high) == (0, 0xFF), f"{t}: opens with the fast array of keys 0-255")

    # -- tlbdump --check refuses damaged copies
    coll = next(t for t in tables if t.table_class == 4)
    coll_header = 48 + (coll.number - 1) * hsize

    def refused(image, what):
        with tempfile.NamedTemporaryFile(suffix=".tlb", delete=False) as f:
            f.write(image)
        try:
            r = subprocess.run([sys.argv[1], "--check", f.name], capture_output=True, text=True)
            expect(r.returncode == 1 and r.stderr, f"tlbdump --check refuses {what}")
        finally:
            os.unlink(f.name)

    for size in (0, 40, 48 + hsize, 48 + count * hsize + 4, len(data) // 2, len(data) - 1):
        refused(data[:size], f"the file cut at {size} bytes")
    for offset, value, what in [(89, 0, "a zero bit number"), (90, 17, "a bit number above 16"),
                                (96, 32, "a shift of 32"), (97, 200, "a shift of 200")]:
        image = bytearray(data)
        image[coll_header + offset] = value
        refused(bytes(image), f"collation parameters with {what}")
    image = bytearray(data)
    image[32] ^= 0xFF
    refused(bytes(image), "a wrong magic")
    image = bytearray(data)
    struct.pack_into("<I", image, 48 + count * hsize, len(data) + 16)
    refused(bytes(image), "a block outside the file")

    for f in failed:
        print(f)
    print(f"{passed} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
