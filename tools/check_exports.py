#!/usr/bin/python3
"""The export check of a shared library: the names of its dynamic symbols
(demangled, without their parameters) must be exactly those of a list
file, one name a line.

  check_exports.py LIBRARY LIST [--nm NM]

Prints what the library exports beyond the list and what of the list it
lacks; exit status 0 when they agree, 1 when not.
"""

import argparse
import re
import subprocess
import sys

TAIL = re.compile(r" [A-Za-z] [0-9a-f]+( [0-9a-f]+)?$")


def exported_names(library, nm):
    """The defined dynamic symbols of `library`, demangled and cut at
    their parameter list."""
    run = subprocess.run([nm, "-D", "--defined-only", "-C", "-P", library],
                         stdout=subprocess.PIPE, text=True, check=True)
    names = set()
    for line in run.stdout.splitlines():
        # "NAME TYPE VALUE [SIZE]", NAME a function's with its parameters.
        name = TAIL.sub("", line)
        names.add(name.split("(", 1)[0])
    return names


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("library")
    parser.add_argument("list")
    parser.add_argument("--nm", default="nm")
    options = parser.parse_args(argv)
    with open(options.list, encoding="utf-8") as f:
        allowed = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    found = exported_names(options.library, options.nm)
    for name in sorted(found - allowed):
        print("exported but not listed: " + name)
    for name in sorted(allowed - found):
        print("listed but not exported: " + name)
    print("%d names exported, %d listed" % (len(found), len(allowed)))
    return 0 if found == allowed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
