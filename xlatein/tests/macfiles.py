#!/usr/bin/python3
"""Macintosh files for the inbound conversion's tests, built from their
published layouts (big-endian numbers):

  binhex OUT --name N --type T --creator C --data F --rsrc F
      the decoded stream of a BinHex 4.0 file (name, header, forks and
      their CRCs), which the BinHex decoder writes into its temporary file
  single OUT [--name N] [--type T --creator C] [--dates C,M] --data F --rsrc F
      an AppleSingle file with the entries given
  double OUT [--name N] [--type T --creator C] [--dates C,M] --rsrc F
      the header file of an AppleDouble (no data fork entry)
  hqx OUT --name N --type T --creator C --data F --rsrc F
      a BinHex 4.0 file made by macutils' binhex from the forks, its banner
      line the standard one ("(This file must be converted with BinHex 4.0)";
      binhex writes its own words there)

--finder-extra N pads the Finder info entry with N bytes, --dates-extra N
the file dates entry; --repeat-name NAME adds a second name entry after
the first (the last one wins)."""
import argparse
import binascii
import os
import shutil
import struct
import subprocess
import sys
import tempfile

BANNER = b"(This file must be converted with BinHex 4.0)"


def crc(data):
    return struct.pack(">H", binascii.crc_hqx(data, 0))


def four(text):
    b = text.encode("latin-1")
    assert len(b) == 4, text
    return b


def read(path):
    if not path:
        return b""
    with open(path, "rb") as f:
        return f.read()


def binhex(args):
    name = args.name.encode("latin-1") if args.name else b""
    data, rsrc = read(args.data), read(args.rsrc)
    head = bytes([len(name)]) + name + b"\0" + four(args.type) + four(args.creator) + b"\0\0"
    head += struct.pack(">II", len(data), len(rsrc))
    return head + crc(head) + data + crc(data) + rsrc + crc(rsrc)


def hqx(args):
    name = args.name.encode("latin-1")
    info = bytearray(128)
    info[1] = len(name)
    info[2:2 + len(name)] = name
    info[65:69] = four(args.type)
    info[69:73] = four(args.creator)
    data, rsrc = read(args.data), read(args.rsrc)
    struct.pack_into(">II", info, 83, len(data), len(rsrc))
    work = tempfile.mkdtemp()
    try:
        base = os.path.join(work, "file")
        for suffix, blob in ((".info", bytes(info)), (".data", data), (".rsrc", rsrc)):
            with open(base + suffix, "wb") as f:
                f.write(blob)
        text = subprocess.run(["/usr/bin/binhex", base + ".info"], check=True, capture_output=True).stdout
    finally:
        shutil.rmtree(work)
    first, rest = text.split(b"\n", 1)
    assert first.startswith(b"(This file must be converted"), first
    return BANNER + b"\n" + rest


def apple(args, magic, with_data):
    entries = []
    if args.name is not None:
        entries.append((3, args.name.encode("latin-1")))
    if args.repeat_name is not None:
        entries.append((3, args.repeat_name.encode("latin-1")))
    if args.dates:
        created, modified = (int(v) for v in args.dates.split(","))
        entries.append((8, struct.pack(">iiii", created, modified, 0, 0) + b"\0" * args.dates_extra))
    if args.type:
        finder = four(args.type) + four(args.creator) + b"\0" * 8
        entries.append((9, finder + b"\0" * 16 + b"\0" * args.finder_extra))
    if with_data:
        entries.append((1, read(args.data)))
    entries.append((2, read(args.rsrc)))
    out = struct.pack(">II", magic, 0x00020000) + b"\0" * 16 + struct.pack(">H", len(entries))
    offset = len(out) + 12 * len(entries)
    body = b""
    for entry_id, value in entries:
        out += struct.pack(">III", entry_id, offset, len(value))
        offset += len(value)
        body += value
    return out + body


def main():
    p = argparse.ArgumentParser()
    p.add_argument("kind", choices=["binhex", "single", "double", "hqx"])
    p.add_argument("out")
    p.add_argument("--name")
    p.add_argument("--repeat-name")
    p.add_argument("--type")
    p.add_argument("--creator")
    p.add_argument("--dates")
    p.add_argument("--dates-extra", type=int, default=0)
    p.add_argument("--finder-extra", type=int, default=0)
    p.add_argument("--data")
    p.add_argument("--rsrc")
    args = p.parse_args()
    if args.kind == "binhex":
        blob = binhex(args)
    elif args.kind == "hqx":
        blob = hqx(args)
    elif args.kind == "single":
        blob = apple(args, 0x00051600, True)
    else:
        blob = apple(args, 0x00051607, False)
    with open(args.out, "wb") as f:
        f.write(blob)
    return 0


if __name__ == "__main__":
    sys.exit(main())
