#!/usr/bin/python3
"""The layers check: compares the build's edges between libraries and the
#include lines of the tree with the components and allowed edges that
ARCHITECTURE.md lists, and fails on an edge they do not allow.  A table
row that lets a component reach one of a higher numbered layer (the list
under "## Layers") is a table error.

The build's edges come from CMake's graph output (--graphviz), which draws
links and order dependencies (add_dependencies) alike; the targets file
that the configuration writes when MAILRELAY_LAYERS_TARGETS is set (every
target's type, folder, sources and added order dependencies) tells them
apart and gives each target its files.

  check_layers.py --source ROOT --configure SCRATCH [--cmake CMAKE] [--libraries FILE] [-- CMAKE-ARGS...]
      configures ROOT afresh in SCRATCH with the graph output, then checks
  check_layers.py --source ROOT --graph FILE.dot --targets FILE [--libraries FILE]
      checks an existing graph and targets file

With --libraries (the file a built tree lists its library files in, one
"target<TAB>file" a line) it also reads the symbols of each built library
with nm: a library that refers to a function or datum another component
defines must be allowed to reach that component, so a call declared by
hand cannot pass an edge that an include line would show.

Exit status 0 when every edge is allowed, 1 when one is not, 2 on a usage
or table error.
"""

import argparse
import fnmatch
import os
import re
import subprocess
import sys
from collections import defaultdict

KINDS = ("links", "includes", "compiles in", "loads")
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp")
TEST_FOLDERS = ("tests", "fuzz")
LIBRARY_TYPES = ("STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY", "OBJECT_LIBRARY", "INTERFACE_LIBRARY")
LOADABLE_TYPES = ("SHARED_LIBRARY", "MODULE_LIBRARY")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class TableError(Exception):
    """ARCHITECTURE.md lacks a table or has a malformed row."""


# --- the tables -----------------------------------------------------------

def _names(cell):
    """The backquoted names of a table cell, in order."""
    return re.findall(r"`([^`]+)`", cell)


def _table_rows(text, heading):
    """The body rows (lists of cells) of the first table under `heading`."""
    lines = text.splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == heading)
    except StopIteration:
        raise TableError("no section " + heading)
    rows = []
    in_table = False
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if line.startswith("|"):
            cells = [c.strip() for c in line.strip().strip("|").split("|")]
            if not in_table:
                in_table = True  # the header row
                continue
            if all(set(c) <= set("-: ") for c in cells):
                continue  # the separator row
            rows.append(cells)
        elif in_table:
            break
    if not rows:
        raise TableError("no table under " + heading)
    return rows


def _layer_folders(text):
    """The numbered list under "## Layers": each folder its items name (in
    backquotes, ending in /) with the numbers of the layers that name it."""
    lines = text.splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == "## Layers")
    except StopIteration:
        raise TableError("no section ## Layers")
    folders = defaultdict(list)
    item = re.compile(r"^(\d+)\.\s+\*\*[^*]+\*\*(.*)$")
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        m = item.match(line)
        if m:
            for name in _names(m.group(2)):
                if name.endswith("/"):
                    folders[name].append(int(m.group(1)))
    if not folders:
        raise TableError("no numbered layers under ## Layers")
    return folders


class Component:
    def __init__(self, name, kind, paths, targets):
        self.name = name
        self.kind = kind
        self.paths = paths
        self.targets = targets


class Model:
    """The components and the allowed edges of ARCHITECTURE.md."""

    def __init__(self, text):
        self.components = {}
        for cells in _table_rows(text, "## Components"):
            if len(cells) < 4:
                raise TableError("component row with too few cells: " + " | ".join(cells))
            names = _names(cells[0])
            if len(names) != 1:
                raise TableError("component row without one name: " + " | ".join(cells))
            self.components[names[0]] = Component(names[0], cells[1].strip(), _names(cells[2]), _names(cells[3]))
        self.rows = []  # (from pattern, kind, to, why)
        for cells in _table_rows(text, "## Allowed edges"):
            if len(cells) < 3:
                raise TableError("edge row with too few cells: " + " | ".join(cells))
            froms, kind, tos = _names(cells[0]), cells[1].strip(), _names(cells[2])
            if kind not in KINDS or len(froms) != 1 or not tos:
                raise TableError("bad edge row: " + " | ".join(cells))
            for to in tos:
                if not self.known(to):
                    raise TableError("edge row names an unknown component %s: %s" % (to, " | ".join(cells)))
            if not any(fnmatch.fnmatchcase(c, froms[0]) for c in self.all_names()):
                raise TableError("edge row from no component: " + " | ".join(cells))
            self.rows.append((froms[0], kind, tos, cells[3] if len(cells) > 3 else ""))
        self.used = set()  # indexes of rows that allowed an edge
        self._closure = {}
        self.layers = _layer_folders(text)
        for pattern, kind, tos, _ in self.rows:
            for to in tos:
                up = self.upward(pattern, to)
                if up:
                    raise TableError("edge row points upward, %s %s %s: %s" % (pattern, kind, to, up))

    def layer_span(self, name):
        """The lowest and highest numbered layer of a component's folders,
        or None for a component no layer names (tests, tools, programs
        outside the layers)."""
        comp = self.components.get(name)
        if comp is None or comp.kind == "tests":
            return None
        found = []
        for entry in comp.paths:
            best = max((f for f in self.layers if entry.startswith(f)), key=len, default=None)
            if best is not None:
                found.extend(self.layers[best])
        return (min(found), max(found)) if found else None

    def upward(self, pattern, to):
        """Why a row from `pattern` to `to` points to a higher layer, or ''."""
        low = self.layer_span(to)
        if low is None:
            return ""
        for name in self.components:
            if not fnmatch.fnmatchcase(name, pattern):
                continue
            span = self.layer_span(name)
            if span is not None and low[0] > span[1]:
                return "layer %d may not reach layer %d" % (span[1], low[0])
        return ""

    def all_names(self):
        names = set(self.components)
        names.update(n + " tests" for n, c in self.components.items() if c.kind != "tests")
        return names

    def known(self, name):
        return name in self.all_names()

    def is_data_component(self, name):
        comp = self.components.get(name)
        return comp is not None and comp.kind == "data"

    def is_test_component(self, name):
        return name.endswith(" tests") or self.components.get(name, Component(name, "", [], [])).kind == "tests"

    def direct(self, name, kind):
        """The components `name` has a `kind` edge to: the rows, and for
        the tests of X also X and the test support."""
        found = {}
        for index, (pattern, row_kind, tos, _) in enumerate(self.rows):
            if row_kind == kind and fnmatch.fnmatchcase(name, pattern):
                for to in tos:
                    found.setdefault(to, index)
        if kind in ("links", "compiles in") and self.is_test_component(name) and name != "testsupport":
            if name.endswith(" tests"):
                found.setdefault(name[: -len(" tests")], None)
            found.setdefault("testsupport", None)
        return found

    def link_closure(self, name):
        """Every component `name` may link: itself and what its links link."""
        if name not in self._closure:
            reach = {name: None}
            queue = [name]
            while queue:
                for to, row in self.direct(queue.pop(), "links").items():
                    if to not in reach:
                        reach[to] = row
                        queue.append(to)
            self._closure[name] = reach
        return self._closure[name]

    def _note(self, row):
        if row is not None:
            self.used.add(row)

    def allows_link(self, a, b):
        reach = self.link_closure(a)
        if b in reach:
            self._note(reach[b])
            return True
        return False

    def allows_include(self, a, b):
        """What a links, and what it or those include, with what that links."""
        if self.allows_link(a, b):
            return True
        for x in self.link_closure(a):
            for to, row in self.direct(x, "includes").items():
                if b in self.link_closure(to):
                    self._note(row)
                    return True
        return False

    def allows_compile(self, a, b):
        row = self.direct(a, "compiles in").get(b, -1)
        if row != -1:
            self._note(row)
            return True
        return False

    def allows_order(self, a, b):
        if self.allows_link(a, b):
            return True
        for x in self.link_closure(a):
            row = self.direct(x, "loads").get(b, -1)
            if row != -1:
                self._note(row)
                return True
        return False

    # --- which component a file or target belongs to ---------------------

    def component_of_path(self, rel):
        """The component owning a file (a path relative to the source root),
        or None."""
        best, best_len, rest = None, -1, ""
        for comp in self.components.values():
            for entry in comp.paths:
                if entry.endswith("/"):
                    if rel.startswith(entry) and len(entry) > best_len:
                        best, best_len, rest = comp, len(entry), rel[len(entry):]
                elif fnmatch.fnmatchcase(rel, entry) and len(entry) > best_len:
                    best, best_len, rest = comp, len(entry), ""
        if best is None:
            return None
        first = rest.split("/", 1)[0] if "/" in rest else ""
        if first in TEST_FOLDERS and best.kind != "tests":
            return best.name + " tests"
        return best.name

    def component_of_target(self, target, rel_sources, rel_dir):
        for comp in self.components.values():
            if target in comp.targets:
                return comp.name
        for rel in rel_sources:
            comp = self.component_of_path(rel)
            if comp is not None:
                return comp
        if rel_dir is not None:
            return self.component_of_path(rel_dir + "/")
        return None


# --- the build's targets and edges -------------------------------------------

class Target:
    def __init__(self, name, kind, source_dir, sources, order_deps, links=()):
        self.name = name
        self.type = kind
        self.source_dir = source_dir
        self.sources = sources
        self.order_deps = order_deps
        self.links = set(links)


def read_targets(path):
    """The targets file: one line per target, tab-separated: name, type,
    folder, sources, added order dependencies, linked libraries (lists
    ;-separated)."""
    targets = {}
    clean = lambda v: [x for x in v.split(";") if x and not x.endswith("-NOTFOUND")]
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) < 5:
                continue
            name, kind, source_dir, sources, deps = parts[:5]
            srcs = []
            for s in clean(sources):
                if s.startswith("$<"):
                    continue
                srcs.append(os.path.normpath(s if os.path.isabs(s) else os.path.join(source_dir, s)))
            links = [re.sub(r"^\$<LINK_ONLY:(.*)>$", r"\1", x) for x in clean(parts[5] if len(parts) > 5 else "")]
            targets[name] = Target(name, kind, source_dir, srcs, set(clean(deps)), links)
    return targets


def read_graph(path):
    """The edges of CMake's graph output: (depender, dependee, style), style
    '' (public link or order dependency), 'dotted' (private link) or
    'dashed' (interface link)."""
    labels = {}
    edges = []
    node = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
    edge = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"\s*(\[\s*style\s*=\s*(\w+)\s*\])?')
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = node.match(line)
            if m:
                labels[m.group(1)] = m.group(2)
                continue
            m = edge.match(line)
            if m:
                edges.append((m.group(1), m.group(2), m.group(4) or ""))
    return [(labels[a], labels[b], style) for a, b, style in edges if a in labels and b in labels]


def classify(graph, targets):
    """The graph's edges between the project's targets as (kind, a, b) with
    kind 'link' or 'order'.  An edge without a style is a public link when
    the target links the other, else an order dependency when it was added
    by add_dependencies or leaves a custom target (which cannot link), else
    a link."""
    result = []
    for a, b, style in graph:
        if a == b or a not in targets or b not in targets:
            continue
        if style or b in targets[a].links:
            result.append(("link", a, b))
        elif b in targets[a].order_deps or targets[a].type == "UTILITY":
            result.append(("order", a, b))
        else:
            result.append(("link", a, b))
    return result


# --- the checks ----------------------------------------------------------

def relative(path, root):
    rel = os.path.relpath(path, root)
    return None if rel.startswith("..") else rel.replace(os.sep, "/")


def check_build(model, targets, edges, root):
    """Violations of the build's link, order and compile edges."""
    problems = []
    comp = {}
    for t in targets.values():
        rels = [r for r in (relative(s, root) for s in t.sources) if r]
        comp[t.name] = model.component_of_target(t.name, rels, relative(t.source_dir, root))
        if comp[t.name] is None and t.type in LIBRARY_TYPES + ("EXECUTABLE",):
            problems.append("target %s (%s) belongs to no component: add its folder or name to the "
                            "components table" % (t.name, t.type.lower()))
    for kind, a, b in edges:
        ca, cb = comp.get(a), comp.get(b)
        if ca is None or cb is None or ca == cb:
            continue
        if kind == "link" and not model.allows_link(ca, cb):
            problems.append("link %s -> %s: %s may not link %s" % (a, b, ca, cb))
        elif kind == "order" and targets[a].type != "UTILITY" and not model.allows_order(ca, cb) \
                and (targets[b].type in LOADABLE_TYPES or model.is_data_component(cb)):
            problems.append("order dependency %s -> %s: %s neither links nor loads %s" % (a, b, ca, cb))
    for t in targets.values():
        if comp[t.name] is None:
            continue
        for s in t.sources:
            rel = relative(s, root)
            if rel is None or not rel.endswith(SOURCE_SUFFIXES):
                continue
            cs = model.component_of_path(rel)
            if cs is not None and cs != comp[t.name] and not model.allows_compile(comp[t.name], cs):
                problems.append("target %s compiles in %s: %s may not compile in %s" % (t.name, rel, comp[t.name], cs))
    return problems


def source_files(root):
    """Relative paths of the C and C++ files of the tree (build trees, those
    with a CMakeCache.txt or named build*, and hidden folders left out)."""
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        if dirpath != root and "CMakeCache.txt" in filenames:
            dirnames[:] = []
            continue
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and not d.startswith("build"))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(relative(os.path.join(dirpath, name), root))
    return found


def check_includes(model, files):
    """Violations of the include lines; `files` maps each relative path to
    its text."""
    problems = []
    by_name = defaultdict(list)
    for rel in files:
        by_name[rel.rsplit("/", 1)[-1]].append(rel)
    for rel in sorted(files):
        owner = model.component_of_path(rel)
        if owner is None:
            problems.append("%s belongs to no component: add its folder to the components table" % rel)
            continue
        for number, line in enumerate(files[rel].splitlines(), 1):
            m = INCLUDE_LINE.match(line)
            if not m:
                continue
            quote, name = m.groups()
            candidates = []
            if quote == '"':
                near = os.path.normpath(os.path.join(os.path.dirname(rel), name)).replace(os.sep, "/")
                if near in files:
                    candidates = [near]
            if not candidates:
                tail = name.replace("\\", "/").lstrip("./")
                candidates = [c for c in by_name.get(tail.rsplit("/", 1)[-1], ())
                              if c == tail or c.endswith("/" + tail)]
            if not candidates:
                continue  # a system or generated header
            # A name several files bear may reach any of them, whichever
            # the include path finds first: each must be allowed.
            refused = [(c, o) for c, o in ((c, model.component_of_path(c)) for c in candidates)
                       if o != owner and (o is None or not model.allows_include(owner, o))]
            if not refused:
                continue
            also = "" if len(candidates) == 1 else " (the name is not unique: %s)" % ", ".join(candidates)
            problems.append("%s:%d includes %s (%s): %s may not include %s%s"
                            % (rel, number, refused[0][0], refused[0][1], owner, refused[0][1], also))
    return problems


# --- calls between libraries (the symbols of the built libraries) ----------

# Global definitions a call may be resolved to: code, data, read-only and
# small data, indirect functions.  Weak ones (inline functions, template
# instances, vague linkage) are copied into every object that uses them.
STRONG_TYPES = set("TDBRGSi")


def read_archives(path):
    """The libraries file of a built tree: target name and library file,
    tab-separated, one a line."""
    found = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) == 2 and parts[1]:
                found[parts[0]] = parts[1]
    return found


def library_symbols(path, nm="nm"):
    """The strong global definitions and the undefined references of a
    library file: (defined, undefined), two sets of symbol names."""
    command = [nm, "-P", "-A"]
    if not path.endswith(".a"):
        command.append("-D")  # a shared library: its dynamic symbols
    run = subprocess.run(command + [path], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        raise SystemExit("check_layers: %s failed on %s: %s" % (nm, path, run.stderr.strip()))
    defined, undefined = set(), set()
    for line in run.stdout.splitlines():
        # "FILE[MEMBER]: SYMBOL TYPE [VALUE SIZE]"; the file name ends at ": ".
        fields = line.rsplit(": ", 1)[-1].split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in STRONG_TYPES:
            defined.add(name)
    return defined, undefined


def check_calls(model, owners, symbols):
    """Violations of the calls between libraries.  `owners` maps each
    library target to its component, `symbols` each to its (defined,
    undefined) sets.  A reference to a symbol that another component
    defines must follow an edge the component may include along (a link,
    or an includes row, whose calls the program resolves); a symbol no
    library defines is an outside library's."""
    definers = defaultdict(set)
    for name, (defined, _) in symbols.items():
        for sym in defined:
            definers[sym].add(name)
    problems = []
    for name in sorted(symbols):
        owner = owners.get(name)
        if owner is None:
            continue
        for sym in sorted(symbols[name][1]):
            where = sorted(t for t in definers.get(sym, ()) if owners.get(t) is not None)
            comps = [owners[t] for t in where]
            if not where or owner in comps or any(model.allows_include(owner, c) for c in comps):
                continue
            problems.append("call %s -> %s (%s): %s may not call %s"
                            % (name, sym, where[0], owner, comps[0]))
    return problems


def check_libraries(model, targets, archives, root, nm="nm"):
    """The calls of every built library of `archives` (target -> file);
    a library not built yet is noted and left out."""
    owners, symbols, notes = {}, {}, []
    for name, path in sorted(archives.items()):
        t = targets.get(name)
        if t is None or t.type not in ("STATIC_LIBRARY", "SHARED_LIBRARY", "MODULE_LIBRARY"):
            continue
        if not os.path.exists(path):
            notes.append("library %s is not built (%s): its calls are not checked" % (name, path))
            continue
        rels = [r for r in (relative(s, root) for s in t.sources) if r]
        owners[name] = model.component_of_target(name, rels, relative(t.source_dir, root))
        symbols[name] = library_symbols(path, nm)
    return check_calls(model, owners, symbols), notes


def check_paths(model, root):
    """Table entries that name files the tree does not hold."""
    problems = []
    for comp in model.components.values():
        for entry in comp.paths:
            path = os.path.join(root, entry)
            if entry.endswith("/") and not os.path.isdir(path):
                problems.append("component %s: no folder %s" % (comp.name, entry))
            elif not entry.endswith("/") and not any(True for _ in _glob(root, entry)):
                problems.append("component %s: no file %s" % (comp.name, entry))
    return problems


def _glob(root, pattern):
    import glob
    return glob.glob(os.path.join(root, pattern))


# --- running ------------------------------------------------------------

GRAPHVIZ_OPTIONS = """set(GRAPHVIZ_CUSTOM_TARGETS TRUE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
"""


def configure(cmake, root, scratch, args):
    """Configures the tree afresh in `scratch`; the graph and targets files."""
    os.makedirs(scratch, exist_ok=True)
    with open(os.path.join(scratch, "CMakeGraphVizOptions.cmake"), "w") as f:
        f.write(GRAPHVIZ_OPTIONS)
    graph = os.path.join(scratch, "layers.dot")
    targets = os.path.join(scratch, "layers_targets.txt")
    for stale in (graph, targets):
        if os.path.exists(stale):
            os.remove(stale)
    command = [cmake, "-S", root, "-B", scratch, "--graphviz=" + graph,
               "-DMAILRELAY_LAYERS_TARGETS=" + targets] + args
    run = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0 or not os.path.exists(graph) or not os.path.exists(targets):
        sys.stderr.write(run.stdout)
        raise SystemExit("check_layers: configuring %s in %s failed" % (root, scratch))
    return graph, targets


def check(model, root, graph_path, targets_path, archives_path=None, nm="nm"):
    """Every violation: table paths, build edges, include lines and, with
    a built tree's libraries file, calls; and the notes."""
    targets = read_targets(targets_path)
    edges = classify(read_graph(graph_path), targets)
    files = {}
    for rel in source_files(root):
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            files[rel] = f.read()
    problems = check_paths(model, root) + check_build(model, targets, edges, root) + check_includes(model, files)
    notes = []
    if archives_path:
        calls, notes = check_libraries(model, targets, read_archives(archives_path), root, nm)
        problems += calls
    return problems, notes


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--source", required=True, help="the source tree's root")
    parser.add_argument("--architecture", help="the tables (default: ROOT/ARCHITECTURE.md)")
    parser.add_argument("--configure", metavar="SCRATCH", help="configure afresh in this folder")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--graph", help="CMake's graph output of a configured tree")
    parser.add_argument("--targets", help="the targets file of that configuration")
    parser.add_argument("--libraries", help="the libraries file of a built tree (target and file a line): "
                        "check the calls between its libraries too")
    parser.add_argument("--nm", default="nm")
    parser.add_argument("cmake_args", nargs="*", help="arguments for the configuration")
    options = parser.parse_args(argv)
    root = os.path.abspath(options.source)
    try:
        with open(options.architecture or os.path.join(root, "ARCHITECTURE.md"), encoding="utf-8") as f:
            model = Model(f.read())
    except (OSError, TableError) as e:
        print("check_layers: %s" % e, file=sys.stderr)
        return 2
    if options.configure:
        graph, targets = configure(options.cmake, root, os.path.abspath(options.configure), options.cmake_args)
    elif options.graph and options.targets:
        graph, targets = options.graph, options.targets
    else:
        parser.error("give --configure SCRATCH, or --graph and --targets")
    problems, notes = check(model, root, graph, targets, options.libraries, options.nm)
    for problem in problems:
        print("not allowed: " + problem)
    for note in notes:
        print("note: " + note)
    unused = [r for i, r in enumerate(model.rows) if i not in model.used]
    for pattern, kind, tos, _ in unused:
        print("note: no edge of this build needs the row %s %s %s" % (pattern, kind, ", ".join(tos)))
    print("%d edges not allowed" % len(problems))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
