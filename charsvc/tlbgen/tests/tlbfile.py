"""Reading the table library through tlbdump, for the tests: the tables'
headers and every key and value a table holds."""
import re
import subprocess

TABLE = re.compile(r'^table (\d+) "([^"]*)": class (\d+), charset (\d+), revision (\d+), countries "([^"]*)", '
                   r'languages "([^"]*)"')
DETAIL = re.compile(r'^  converter set (\d+), parameter (\d+)(?:, second "([^"]*)" charset (\d+), ASCII through the table (\d+))?'
                    r'(?:, collation parameters ([\d ]+))?$')
DESC = re.compile(r'^  (?:lookup|from the (first|second) charset): output kind 0x([0-9A-F]{2}), action (\d+)')


class Table:
    def __init__(self, m):
        self.number, self.name = int(m.group(1)), m.group(2)
        self.table_class, self.charset, self.revision = int(m.group(3)), int(m.group(4)), int(m.group(5))
        self.countries, self.languages = m.group(6), m.group(7)
        self.converter_set = self.converter_param = 0
        self.second_name, self.second_charset, self.ascii_through = None, None, 0
        self.coll_params = None
        self.descriptors = []  # (output kind, action) in map order

    def __repr__(self):
        return f"table {self.number} {self.name!r}"


class TlbFile:
    def __init__(self, tlbdump, path):
        self.tlbdump, self.path = tlbdump, path
        out = subprocess.run([tlbdump, path], check=True, capture_output=True, text=True).stdout
        self.tables = []
        for line in out.splitlines():
            if m := TABLE.match(line):
                self.tables.append(Table(m))
            elif m := DETAIL.match(line):
                t = self.tables[-1]
                t.converter_set, t.converter_param = int(m.group(1)), int(m.group(2))
                if m.group(3) is not None:
                    t.second_name, t.second_charset, t.ascii_through = m.group(3), int(m.group(4)), int(m.group(5))
                if m.group(6):
                    t.coll_params = [int(x) for x in m.group(6).split()]
            elif m := DESC.match(line):
                self.tables[-1].descriptors.append((int(m.group(2), 16), int(m.group(3))))

    def xlate(self, first, second):
        found = [t for t in self.tables if t.table_class == 1 and t.charset == first and t.second_charset == second]
        assert len(found) == 1, f"translation tables {first} -> {second}: {found}"
        return found[0]

    def find(self, table_class, charset, countries="**,"):
        found = [t for t in self.tables if t.table_class == table_class and t.charset == charset and t.countries == countries]
        assert len(found) == 1, f"class {table_class} tables of {charset}: {found}"
        return found[0]

    def mapping(self, table):
        """{1: {key: value bytes}, 2: {...}}: what each descriptor holds."""
        out = subprocess.run([self.tlbdump, "--map", str(table.number), self.path], check=True, capture_output=True,
                             text=True).stdout
        maps = {1: {}, 2: {}}
        for line in out.splitlines():
            d, key, value = line.split()
            maps[int(d)][int(key, 16)] = bytes.fromhex(value)
        return maps


def unit_value(v):
    """A UCS-2 value (u16, little-endian); None for a zero value (not found)."""
    u = v[0] | (v[1] << 8)
    return u or None


def byte_value(v):
    """A byte-string value with its zero bytes left out; None when empty."""
    b = bytes(x for x in v if x)
    return b or None


def key_bytes(key, width):
    """A numeric key as its bytes: at least width bytes, more when it needs them."""
    n = max(width, (key.bit_length() + 7) // 8)
    return key.to_bytes(n, "big")


def engine_mapping(tlbxlate, path, table, keys):
    """What the library's lookup engine gives for each key: {1: {key: value
    bytes}, 2: {...}}; keys: {1: [...], 2: [...]}.  A key the engine reads
    with another length than its own is kept under "misread"."""
    lines = "".join(f"{d} {k:X}\n" for d in (1, 2) for k in sorted(keys[d]) if k)
    out = subprocess.run([tlbxlate, path, str(table.number)], input=lines, check=True, capture_output=True,
                         text=True).stdout
    maps = {1: {}, 2: {}, "misread": []}
    for line in out.splitlines():
        w = line.split()
        if len(w) == 3:
            maps[int(w[0])][int(w[1], 16)] = bytes.fromhex(w[2])
        else:
            maps["misread"].append(line)
    return maps
