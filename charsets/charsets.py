"""The charset registry (charsets.def) for the Python tests: CSID_<NAME>,
KMBCS_GROUP_<NAME> and SUBKEY_<NAME> as module constants, and ROWS, one
dict per charset row (id, name, label, data, group, module, mime_type,
mime_names).  Import it with this folder on sys.path."""

import os
import re

_DEF = os.path.join(os.path.dirname(os.path.abspath(__file__)), "charsets.def")
_STRING = re.compile(r'"([^"]*)"')


def _args(text):
    """The arguments of one macro call, split at top-level commas."""
    parts, depth, cur, quoted = [], 0, "", False
    for ch in text:
        if ch == '"':
            quoted = not quoted
        if not quoted and ch == "," and depth == 0:
            parts.append(cur.strip())
            cur = ""
            continue
        cur += ch
    if cur.strip():
        parts.append(cur.strip())
    return parts


def _load():
    names, rows = {}, []
    with open(_DEF, encoding="utf-8") as f:
        for line in f:
            line = line.split("//", 1)[0].strip()
            m = re.match(r"(KMBCS_GROUP|SUB_SESSION|CHARSET)\((.*)\)$", line)
            if not m:
                continue
            kind, args = m.group(1), _args(m.group(2))
            if kind == "KMBCS_GROUP":
                names["KMBCS_GROUP_" + args[0]] = int(args[1], 0)
            elif kind == "SUB_SESSION":
                names["SUBKEY_" + args[0]] = int(args[1], 0)
            else:
                group = args[4]
                row = {"id": int(args[1], 0), "name": args[0], "label": args[2].strip('"'), "data": args[3].strip('"'),
                       "group": names[group] if group in names else int(group, 0), "module": args[5].strip('"'),
                       "mime_type": args[6].strip("'") if args[6] != "0" else "",
                       "mime_names": [a.strip('"') for a in args[7:]]}
                names["CSID_" + row["name"]] = row["id"]
                rows.append(row)
    return names, rows


_NAMES, ROWS = _load()
globals().update(_NAMES)
CSID_NO_ID = 0
CSID_ANY = 0xFFFE
