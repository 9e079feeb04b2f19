#!/usr/bin/python3
"""Every character of every translation table of the table library against
an oracle that did not produce it: Python's codecs where they carry the same
variant of a charset, ICU's uconv for Big5 and EUC-TW, the standard's own
table for T.61, and for KMBCS the codecs of its groups as the layout file
places them.  Both directions of every table are checked, value by value,
and for coverage: what the oracle maps and the table lacks counts too.
Intended differences are listed, each with its reason, in
oracle-differences.txt; anything else fails.

    tlb_oracle_test.py TLBDUMP TLB_FILE LAYOUT_FILE DIFFERENCES_FILE [TLBXLATE]

With TLBXLATE, every character goes through the library's lookup engine
(tlbxlate) rather than being read from the file's subtables by tlbdump.
"""
import fnmatch
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "charsets"))
from charsets import (ROWS, CSID_8859_1, CSID_8859_15, CSID_ASCII, CSID_CP1250, CSID_CP1251, CSID_CP1252, CSID_ASN1, CSID_BIG5, CSID_EUCJP_JA, CSID_EUCTW, CSID_GB, CSID_IA5,  # noqa: E402
                      CSID_ISO2022JP, CSID_ISO2022KR, CSID_ISO2022_JPMB, CSID_KMBCS, CSID_KOI8R, CSID_KSC5601, CSID_SJIS,
                      CSID_T61, CSID_TIS620, CSID_UCS2, CSID_UTF7, CSID_UTF8)
from t61accents import ACCENTS
from tlbfile import TlbFile, byte_value, engine_mapping, key_bytes, unit_value

BMP = [u for u in range(1, 0x10000) if not 0xD800 <= u <= 0xDFFF]


class PyCodec:
    """A Python codec; dbcs: lead bytes 0x81-0xFE start pairs."""

    def __init__(self, name, dbcs=False):
        self.name, self.dbcs = name, dbcs
        self._dec, self._enc = {}, {}

    def decode(self, b):
        if b not in self._dec:
            try:
                s = b.decode(self.name)
                self._dec[b] = ord(s) if len(s) == 1 and ord(s) < 0x10000 else None
            except (UnicodeDecodeError, LookupError):
                self._dec[b] = None
        return self._dec[b]

    def encode(self, u):
        if u not in self._enc:
            try:
                self._enc[u] = chr(u).encode(self.name)
            except UnicodeEncodeError:
                self._enc[u] = None
        return self._enc[u]

    def codes(self):
        out = [bytes([b]) for b in range(1, 256)]
        if self.dbcs:
            out += [bytes([l, t]) for l in range(0x81, 0xFF) for t in range(0x21, 0xFF) if self.decode(bytes([l])) is None]
        return [c for c in out if self.decode(c) is not None]


class Uconv:
    """ICU's converter through uconv, asked in batches."""

    def __init__(self, name, euctw=False):
        self.name, self.euctw = name, euctw
        self._dec, self._enc = {}, {}
        self._all_codes = None

    def _decode_batch(self, codes):
        data = b"".join(c + b"\n" for c in codes)
        out = subprocess.run(["uconv", "-f", self.name, "-t", "utf-32le", "--callback", "substitute"], input=data,
                             capture_output=True, check=True).stdout
        units = [int.from_bytes(out[i:i + 4], "little") for i in range(0, len(out), 4)]
        lines, cur = [], []
        for u in units:
            if u == 0x0A:
                lines.append(cur)
                cur = []
            else:
                cur.append(u)
        if len(lines) != len(codes):
            raise RuntimeError(f"uconv {self.name}: {len(lines)} answers for {len(codes)} codes")
        for c, l in zip(codes, lines):
            self._dec[c] = l[0] if len(l) == 1 and l[0] != 0xFFFD and l[0] < 0x10000 else None

    def _encode_batch(self, units):
        data = b"".join(chr(u).encode("utf-16le") + b"\n\x00" for u in units)
        out = subprocess.run(["uconv", "-f", "utf-16le", "-t", self.name, "--callback", "escape-java"], input=data,
                             capture_output=True, check=True).stdout
        lines = out.split(b"\n")[:-1]
        if len(lines) != len(units):
            raise RuntimeError(f"uconv {self.name}: {len(lines)} answers for {len(units)} units")
        for u, l in zip(units, lines):
            self._enc[u] = None if l.startswith(b"\\u") or not l else l

    def decode(self, b):
        if b not in self._dec:
            self.codes()
        if b not in self._dec:
            self._decode_batch([b])
        return self._dec[b]

    def encode(self, u):
        if u not in self._enc:
            self._enc[0x0A] = b"\n"
            self._encode_batch([x for x in BMP if x not in self._enc])
        return self._enc.get(u)

    def codes(self):
        if self._all_codes is None:
            cand = [bytes([b]) for b in range(1, 0x80) if b != 0x0A]
            if self.euctw:
                cand += [bytes([l, t]) for l in range(0xA1, 0xFF) for t in range(0xA1, 0xFF)]
                cand += [bytes([0x8E, p, l, t]) for p in range(0xA1, 0xB1) for l in range(0xA1, 0xFF) for t in range(0xA1, 0xFF)]
            else:
                cand += [bytes([b]) for b in range(0x80, 0x100)]
                cand += [bytes([l, t]) for l in range(0x81, 0xFF) for t in range(0x40, 0xFF)]
            self._decode_batch(cand)
            self._dec[b"\n"] = 0x0A
            self._all_codes = [c for c in cand + [b"\n"] if self._dec.get(c) is not None]
        return self._all_codes

    def prefill(self):
        self.codes()
        self.encode(0x20)


class T61:
    """T.61's one-byte characters as the standard lists them (the accent
    bytes 0xC1-0xCF and the pairs they begin are the T.61 fallback's)."""

    TABLE = {**{b: b for b in range(0x01, 0x20)}, **{b: b for b in range(0x20, 0x80) if b not in (0x23, 0x24, 0x5C, 0x5E, 0x60, 0x7B, 0x7D, 0x7E)},
             **{b: b for b in range(0x80, 0xA0)},
             0xA1: 0xA1, 0xA2: 0xA2, 0xA3: 0xA3, 0xA4: 0x24, 0xA5: 0xA5, 0xA6: 0x23, 0xA7: 0xA7, 0xA8: 0xA4,
             0xAB: 0xAB, 0xB0: 0xB0, 0xB1: 0xB1, 0xB2: 0xB2, 0xB3: 0xB3, 0xB4: 0xD7, 0xB5: 0xB5, 0xB6: 0xB6, 0xB7: 0xB7,
             0xB8: 0xF7, 0xBB: 0xBB, 0xBC: 0xBC, 0xBD: 0xBD, 0xBE: 0xBE, 0xBF: 0xBF, 0xE0: 0x2126, 0xE1: 0xC6, 0xE2: 0xD0,
             0xE3: 0xAA, 0xE4: 0x126, 0xE6: 0x132, 0xE7: 0x13F, 0xE8: 0x141, 0xE9: 0xD8, 0xEA: 0x152, 0xEB: 0xBA,
             0xEC: 0xDE, 0xED: 0x166, 0xEE: 0x14A, 0xEF: 0x149, 0xF0: 0x138, 0xF1: 0xE6, 0xF2: 0x111, 0xF3: 0xF0,
             0xF4: 0x127, 0xF5: 0x131, 0xF6: 0x133, 0xF7: 0x140, 0xF8: 0x142, 0xF9: 0xF8, 0xFA: 0x153, 0xFB: 0xDF,
             0xFC: 0xFE, 0xFD: 0x167, 0xFE: 0x14B}
    def __init__(self):
        self.enc = {}
        for b, u in self.TABLE.items():
            self.enc.setdefault(u, bytes([b]))
        for acc, letters in ACCENTS.items():
            for base, u, _ in letters:
                self.enc.setdefault(u, bytes([acc, ord(base)]))

    def decode(self, b):
        if len(b) == 2:
            return next((u for base, u, _ in ACCENTS.get(b[0], []) if ord(base) == b[1]), None)
        return self.TABLE.get(b[0]) if len(b) == 1 else None

    def encode(self, u):
        return self.enc.get(u)

    def codes(self):
        return [bytes([b]) for b in self.TABLE]


PY_NAMES = {"cp850": "cp850", "cp852": "cp852", "tis-620": "tis_620", "cp932": "cp932", "cp949": "cp949", "gbk": "gbk",
            **{f"iso8859-{i}": f"iso8859_{i}" for i in range(1, 10)}}


class Kmbcs:
    """KMBCS as the layout file places its characters, each group read by
    the oracle of its charset."""

    def __init__(self, layout, big5):
        self.forms = {}   # form bytes -> unit
        self.codepage = set()
        for b in list(range(0x20, 0x80)) + [0x09, 0x0A, 0x0D]:
            self.forms[bytes([b])] = b
        for line in open(layout, encoding="ascii"):
            w = line.split()
            if not w or w[0].startswith("#"):
                continue
            if w[0] == "controls":
                g = int(w[1], 16)
                for u in list(range(1, 0x20)) + list(range(0x80, 0xA0)):
                    self.forms[bytes([g, u + 0x20 if u < 0x20 else u])] = u
            elif w[0] == "group":
                g, codec = int(w[1], 16), PyCodec(PY_NAMES[w[2]])
                for b in range(int(w[3], 16), int(w[4], 16) + 1):
                    if (u := codec.decode(bytes([b]))) is not None:
                        self.forms[bytes([g, b])] = u
            elif w[0] == "char":
                self.forms[bytes([int(w[1], 16), int(w[2], 16)])] = int(w[3], 16)
            elif w[0] == "range":
                g, b, u, n = int(w[1], 16), int(w[2], 16), int(w[3], 16), int(w[4])
                for i in range(n):
                    self.forms[bytes([g, b + i])] = u + i
            elif w[0] == "national":
                g = int(w[1], 16)
                codec = big5 if w[2] == "big5" else PyCodec(PY_NAMES[w[2]], dbcs=True)
                for code in codec.codes():
                    if len(code) == 1 and code[0] < 0x80:
                        continue
                    form = bytes([g, g, code[0]]) if len(code) == 1 else bytes([g]) + code
                    self.forms[form] = codec.decode(code)
        self.codepage = {u for f, u in self.forms.items() if len(f) < 3}

    def decode(self, b):
        """The unit of a form; the Unicode group's forms are read too."""
        if len(b) == 3 and b[0] == 0x14:
            return b[2] << 8 if b[1] == 0xF6 else (b[1] << 8) | b[2]
        if len(b) == 1 and b[0] >= 0x80:
            return self.forms.get(bytes([1, b[0]]))  # a bare byte of a KMBCS session is group 1's
        return self.forms.get(b)


class Differences:
    """Listed differences, "TABLE DIRECTION WHICH reason", TABLE a pattern,
    DIRECTION "to" (from the table's charset) or "from", WHICH one of:
    FIRST[-LAST], a key or a range of keys; another-code, the table gives
    another code that the oracle itself reads as the same character;
    private-use or c1-controls, a character of the private use area or a C1
    control is involved; code:FIRST[-LAST], the table's or the oracle's code
    in the charset lies in the range."""

    CATEGORIES = {"private-use": (0xE000, 0xF8FF), "c1-controls": (0x80, 0x9F)}

    def __init__(self, path):
        self.rules = []
        for n, line in enumerate(open(path, encoding="utf-8"), 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            w = line.split(None, 3)
            if len(w) < 4:
                raise SystemExit(f"{path}:{n}: expected TABLE DIRECTION FIRST[-LAST] REASON")
            if w[2] == "another-code" or w[2] in self.CATEGORIES:
                self.rules.append((w[0], w[1], w[2], None))
                continue
            if w[2].startswith("code:"):
                first, _, last = w[2][5:].partition("-")
                self.rules.append((w[0], w[1], "code", (int(first, 16), int(last or first, 16))))
                continue
            first, _, last = w[2].partition("-")
            self.rules.append((w[0], w[1], int(first, 16), int(last or first, 16)))

    def listed(self, table, direction, key, another_code=False, units=(), codes=()):
        for t, d, lo, hi in self.rules:
            if not fnmatch.fnmatchcase(table, t) or not fnmatch.fnmatchcase(direction, d):
                continue
            if lo == "code":
                if any(c is not None and hi[0] <= int.from_bytes(c, "big") <= hi[1] for c in codes):
                    return True
            elif lo == "another-code":
                if another_code:
                    return True
            elif lo in self.CATEGORIES:
                a, b = self.CATEGORIES[lo]
                if any(u is not None and a <= u <= b for u in units):
                    return True
            elif lo <= key <= hi:
                return True
        return False


def main():
    tlbdump, tlb_path, layout, diff_path = sys.argv[1:5]
    tlbxlate = sys.argv[5] if len(sys.argv) > 5 else None
    tlb = TlbFile(tlbdump, tlb_path)
    diffs = Differences(diff_path)
    big5 = Uconv("big5")
    euctw = Uconv("euc-tw", euctw=True)
    kmbcs = Kmbcs(layout, big5)
    oracles = {CSID_ASCII: ("ascii", PyCodec("ascii")), CSID_IA5: ("ia5", PyCodec("ascii")),
               CSID_KOI8R: ("koi8-r", PyCodec("koi8_r")), CSID_TIS620: ("tis-620", PyCodec("tis_620")),
               CSID_SJIS: ("cp932", PyCodec("cp932", True)), CSID_KSC5601: ("cp949", PyCodec("cp949", True)),
               CSID_GB: ("gbk", PyCodec("gbk", True)), CSID_BIG5: ("big5", big5), CSID_EUCTW: ("euc-tw", euctw),
               CSID_T61: ("t.61", T61()),
               CSID_8859_15: ("iso8859-15", PyCodec("iso8859_15")),
               **{csid: (f"cp{cp}", PyCodec(f"cp{cp}")) for csid, cp in ((CSID_CP1250, 1250), (CSID_CP1251, 1251), (CSID_CP1252, 1252))},
               **{CSID_8859_1 + i: (f"iso8859-{i + 1}", PyCodec(f"iso8859_{i + 1}")) for i in range(9)}}
    failures, checked = [], 0
    # Every charset the registry builds from data is checked here.
    for row in ROWS:
        if row["data"] and row["id"] not in oracles:
            failures.append(f"{row['label']}: no oracle for a charset built from {row['data']}")

    def mapping(t, keys1=(), keys2=()):
        """The table's keys and values, from the file or through the engine
        (for the table's own keys and the oracle's)."""
        m = tlb.mapping(t)
        if not tlbxlate:
            return m
        e = engine_mapping(tlbxlate, tlb_path, t, {1: set(m[1]) | set(keys1), 2: set(m[2]) | set(keys2)})
        for line in e["misread"]:
            failures.append(f"{t}: the engine misreads {line}")
        if t.charset == CSID_EUCTW:
            # ASCII never reaches the engine: the translation copies it.
            e[1].update({k: v for k, v in m[1].items() if k < 0x80})
        return e

    def check(table, direction, key, ok, what, another_code=False, units=(), codes=()):
        nonlocal checked
        checked += 1
        if not ok and not diffs.listed(table, direction, key, another_code, units, codes):
            failures.append(f"{table} {direction} {key:X}: {what}")

    # KMBCS <-> UCS-2.
    t = tlb.xlate(CSID_KMBCS, CSID_UCS2)
    m = mapping(t, [int.from_bytes(f, "big") for f in kmbcs.forms], BMP)
    got = {k: unit_value(v) for k, v in m[1].items() if unit_value(v) is not None}
    for k, u in got.items():
        form = key_bytes(k, 1)
        check("kmbcs/ucs-2", "to", k, kmbcs.decode(form) == u, f"table U+{u:04X}, oracle {kmbcs.decode(form)}",
              units=(u, kmbcs.decode(form)))
        check("kmbcs/ucs-2", "to", k, form[0] != 0x14, "the Unicode group is the fallback's")
    for form, u in kmbcs.forms.items():
        k = int.from_bytes(form, "big")
        check("kmbcs/ucs-2", "to", k, k in got, f"oracle U+{u:04X} missing", units=(u,))
    written = {u: byte_value(v) for u, v in m[2].items() if byte_value(v) is not None}
    for u, form in written.items():
        check("kmbcs/ucs-2", "from", u, kmbcs.decode(form) == u, f"table {form.hex()} reads back as {kmbcs.decode(form)}",
              units=(u,))
        check("kmbcs/ucs-2", "from", u, len(form) < 3, f"national form {form.hex()}: the fallback's choice")
    for u in sorted(kmbcs.codepage):
        check("kmbcs/ucs-2", "from", u, u in written, "a code-page character missing", units=(u,))

    for csid, (name, oracle) in sorted(oracles.items()):
        for other in (CSID_UCS2, CSID_KMBCS):
            t = tlb.xlate(csid, other)
            m = mapping(t, [int.from_bytes(c, "big") for c in oracle.codes()],
                        BMP if other == CSID_UCS2 else [int.from_bytes(f, "big") for f in kmbcs.forms])
            label = f"{name}/{'ucs-2' if other == CSID_UCS2 else 'kmbcs'}"
            # From the charset.
            to = {}
            for k, v in m[1].items():
                val = unit_value(v) if other == CSID_UCS2 else byte_value(v)
                if val is not None:
                    to[k] = val
            for k, val in to.items():
                want = oracle.decode(key_bytes(k, 1))
                have = val if other == CSID_UCS2 else kmbcs.decode(val)
                check(label, "to", k, have == want, f"table {have!r}, oracle {want!r}",
                      units=(want, have if isinstance(have, int) else None), codes=(key_bytes(k, 1),))
            for code in oracle.codes():
                k = int.from_bytes(code, "big")
                check(label, "to", k, k in to, f"oracle U+{oracle.decode(code):04X} missing", units=(oracle.decode(code),),
                      codes=(code,))
            # Into the charset.
            into = {k: byte_value(v) for k, v in m[2].items() if byte_value(v) is not None}
            if other == CSID_UCS2:
                for u, code in into.items():
                    check(label, "from", u, oracle.encode(u) == code, f"table {code.hex()}, oracle {oracle.encode(u)!r}",
                          another_code=oracle.decode(code) == u, units=(u, oracle.decode(code)),
                          codes=(code, oracle.encode(u)))
                for u in BMP:
                    if (code := oracle.encode(u)) is not None and oracle.decode(code) == u:
                        check(label, "from", u, u in into, f"oracle {code.hex()} missing", units=(u,), codes=(code,))
            else:
                for k, code in into.items():
                    u = kmbcs.decode(key_bytes(k, 1))
                    check(label, "from", k, u is not None and oracle.decode(code) == u, f"table {code.hex()} for U+{u or 0:04X}",
                          units=(u, oracle.decode(code)), codes=(code, oracle.encode(u) if u else None))
                for form, u in kmbcs.forms.items():
                    if (code := oracle.encode(u)) is not None and oracle.decode(code) == u:
                        k = int.from_bytes(form, "big")
                        check(label, "from", k, k in into, f"oracle {code.hex()} missing", units=(u,), codes=(code,))

    # The charsets their converters translate: the tables carry ASCII.
    for csid in (CSID_ISO2022JP, CSID_ISO2022_JPMB, CSID_EUCJP_JA, CSID_ISO2022KR, CSID_UTF7, CSID_UTF8, CSID_ASN1):
        for other in (CSID_UCS2, CSID_KMBCS):
            if csid in (CSID_UTF7, CSID_UTF8) and other == CSID_KMBCS:
                continue
            m = mapping(tlb.xlate(csid, other))
            for c in range(0x20, 0x7F):
                want = c if other == CSID_UCS2 else bytes([c])
                v = m[1].get(c)
                check(f"{csid}/{other}", "to", c, v is not None and (unit_value(v) if other == CSID_UCS2 else byte_value(v)) == want, "ASCII")

    for f in failures[:int(__import__("os").environ.get("TLB_ORACLE_SHOW", "60"))]:
        print(f)
    print(f"{checked - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
