#!/usr/bin/python3
"""Tests of the layers check: planted upward includes (also through a file
name several files bear), links, calls and compiled-in sources are refused
under the project's own tables, order dependencies are not taken for links,
and the command fails on a planted tree, its calls read from built
archives."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)

import check_layers  # noqa: E402


def project_model():
    with open(os.path.join(ROOT, "ARCHITECTURE.md"), encoding="utf-8") as f:
        return check_layers.Model(f.read())


def target(name, kind, folder, sources=(), order=(), links=()):
    return check_layers.Target(name, kind, os.path.join(ROOT, folder),
                               [os.path.join(ROOT, s) for s in sources], set(order), links)


# The targets of the planted graphs, as the project's build has them.
TARGETS = {t.name: t for t in [
    target("tavorncore_os", "STATIC_LIBRARY", "core", ["core/os/osenv.cpp"]),
    target("mtaframework", "STATIC_LIBRARY", "framework", ["framework/mta_ctx.cpp"]),
    target("address", "STATIC_LIBRARY", "address", ["address/asparse822.cpp"]),
    target("smtpin", "STATIC_LIBRARY", "smtpin", ["smtpin/smtp_server.cpp"]),
    target("i18n", "STATIC_LIBRARY", "i18n", ["i18n/i18n_handle.cpp"]),
    target("charsvc", "SHARED_LIBRARY", "charsvc", ["charsvc/cssession.cpp"]),
    target("pcximp", "SHARED_LIBRARY", "bodyconv", ["bodyconv/imp/pcximp.cpp"]),
    target("bodyconv", "SHARED_LIBRARY", "bodyconv", ["bodyconv/cvssession.cpp"], order=["pcximp", "charsvc"],
           links=["charsvc"]),
    target("lpackjp", "SHARED_LIBRARY", "plugins", ["plugins/jp/jp_module.cpp", "i18n/i18n_skeleton.cpp"]),
    target("smtpin_tests", "EXECUTABLE", "smtpin", ["smtpin/tests/session_test.cpp", "tests/support/test_environment.cpp"]),
    target("programs", "UTILITY", "."),
]}


def build_problems(model, edges):
    return check_layers.check_build(model, TARGETS, edges, ROOT)


class ProjectTables(unittest.TestCase):
    """The project's ARCHITECTURE.md against planted edges."""

    def setUp(self):
        self.model = project_model()

    def test_planted_upward_row_is_refused(self):
        with open(os.path.join(ROOT, "ARCHITECTURE.md"), encoding="utf-8") as f:
            text = f.read()
        planted = text.replace("\n| `mtaframework` | links |", "\n| `workqueue` | links | `mtaxlateout` | |"
                               "\n| `mtaframework` | links |", 1)
        self.assertNotEqual(planted, text)
        with self.assertRaisesRegex(check_layers.TableError, "layer 4 may not reach layer 11"):
            check_layers.Model(planted)

    def test_planted_upward_include_is_refused(self):
        files = {
            "core/os/planted.cpp": '#include "osenv.h"\n#include "mta_log.h"\n',
            "core/os/osenv.h": "",
            "framework/mta_log.h": '#include "osenv.h"\n',
        }
        problems = check_layers.check_includes(self.model, files)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("core/os/planted.cpp:2 includes framework/mta_log.h", problems[0])
        self.assertIn("tavorncore_os may not include mtaframework", problems[0])

    def test_includes_by_relative_path_and_from_tests(self):
        files = {
            "smtpcore/tests/planted_test.cpp": '#include "../../smtpin/smtp_server.h"\n#include "smtp_pd.h"\n',
            "smtpin/smtp_server.h": '#include "smtp_pd.h"\n',
            "smtpcore/smtp_pd.h": "",
            "tests/drivers/planted_test.cpp": '#include "smtp_server.h"\n',
        }
        problems = check_layers.check_includes(self.model, files)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("smtpcore tests may not include smtpin", problems[0])

    def test_include_without_link_only_where_a_row_says(self):
        files = {
            "bodyconv/cvsplanted.cpp": '#include "cssession.h"\n',
            "address/asplanted.cpp": '#include "cssession.h"\n',
            "charsvc/cssession.h": "",
        }
        problems = check_layers.check_includes(self.model, files)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("address may not include charsvc", problems[0])

    def test_include_of_a_name_several_files_bear(self):
        # A name that an allowed file and a forbidden one both bear is
        # refused: the include path may find either.
        files = {
            "workqueue/wqs_planted.cpp": '#include "planted_util.h"\n',
            "core/os/planted_util.h": "",
            "xlateout/planted_util.h": "",
        }
        problems = check_layers.check_includes(self.model, files)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("includes xlateout/planted_util.h (mtaxlateout): workqueue may not include mtaxlateout",
                      problems[0])
        self.assertIn("not unique", problems[0])
        # Beside the including file, the quoted name is that file alone.
        files["xlateout/oc_planted.cpp"] = '#include "planted_util.h"\n'
        files["core/os/os_planted.cpp"] = '#include "planted_util.h"\n'
        self.assertEqual(len(check_layers.check_includes(self.model, files)), 1)

    def test_planted_call_is_refused(self):
        # OCMain declared by hand in the work queue and called: no include
        # shows it, its symbol does.
        owners = {"workqueue": "workqueue", "mtaxlateout": "mtaxlateout", "mtaframework": "mtaframework",
                  "tavorncore_db": "tavorncore_db", "bodyconv": "bodyconv", "charsvc": "charsvc"}
        symbols = {
            "workqueue": ({"WQOpen"}, {"OCMain", "ZDBOpen", "sqlite3_open"}),
            "mtaxlateout": ({"OCMain"}, {"WQOpen", "MTALogText"}),
            "mtaframework": ({"MTALogText"}, set()),
            "tavorncore_db": ({"ZDBOpen"}, set()),
            # Resolved in the program that loads it: an includes row.
            "bodyconv": ({"wpCVSOpen"}, {"wpSTRLen"}),
            "charsvc": ({"wpSTRLen"}, set()),
        }
        problems = check_layers.check_calls(self.model, owners, symbols)
        self.assertEqual(problems, ["call workqueue -> OCMain (mtaxlateout): workqueue may not call mtaxlateout"])

    def test_file_outside_every_component_is_reported(self):
        problems = check_layers.check_includes(self.model, {"newfolder/x.cpp": ""})
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("belongs to no component", problems[0])

    def test_planted_link_is_refused(self):
        cases = [
            # (edges, the refusal expected or None)
            ([("link", "mtaframework", "tavorncore_os")], None),
            ([("link", "tavorncore_os", "mtaframework")], "tavorncore_os may not link mtaframework"),
            ([("link", "smtpin", "address")], None),
            ([("link", "smtpin", "i18n")], "smtpin may not link i18n"),
            ([("link", "i18n", "charsvc")], None),
            ([("link", "bodyconv", "charsvc")], "bodyconv may not link charsvc"),
            ([("link", "smtpin_tests", "smtpin")], None),
            ([("link", "smtpin_tests", "i18n")], "smtpin tests may not link i18n"),
        ]
        for edges, refusal in cases:
            with self.subTest(edges=edges):
                problems = [p for p in build_problems(self.model, edges) if "compiles in" not in p]
                if refusal is None:
                    self.assertEqual(problems, [])
                else:
                    self.assertEqual(len(problems), 1, problems)
                    self.assertIn(refusal, problems[0])

    def test_order_dependency_is_not_a_link(self):
        graph = [("bodyconv", "pcximp", ""), ("programs", "smtpin", "")]
        edges = check_layers.classify(graph, TARGETS)
        self.assertEqual(edges, [("order", "bodyconv", "pcximp"), ("order", "programs", "smtpin")])
        self.assertEqual(build_problems(self.model, edges), [])
        # A target that both links and depends on another: the edge is a link.
        edges = check_layers.classify([("bodyconv", "charsvc", "")], TARGETS)
        self.assertEqual(edges, [("link", "bodyconv", "charsvc")])
        self.assertEqual(len(build_problems(self.model, edges)), 1)
        # The same edge as a link: bodyconv loads the import libraries, it
        # does not link them.
        problems = build_problems(self.model, [("link", "bodyconv", "pcximp")])
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("bodyconv may not link imageimport", problems[0])
        # An order dependency onto a shared library it neither links nor loads.
        problems = build_problems(self.model, [("order", "address", "charsvc")])
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("address neither links nor loads charsvc", problems[0])

    def test_compiled_in_sources(self):
        self.assertEqual(build_problems(self.model, []), [])
        planted = dict(TARGETS)
        planted["address"] = target("address", "STATIC_LIBRARY", "address",
                                    ["address/asparse822.cpp", "smtpin/smtp_server.cpp"])
        problems = check_layers.check_build(self.model, planted, [], ROOT)
        self.assertEqual(len(problems), 1, problems)
        self.assertIn("address may not compile in smtpin", problems[0])

    def test_tests_and_fuzz_folders_belong_to_their_component_tests(self):
        cases = [
            ("core/os/osenv.cpp", "tavorncore_os"),
            ("core/tavorn_types.h", "tavorncore_types"),
            ("core/os/tests/osenv_test.cpp", "tavorncore_os tests"),
            ("bodyconv/fuzz/render_fuzz.cpp", "bodyconv tests"),
            ("bodyconv/imp/pcxread.cpp", "imageimport"),
            ("convhelpers/chcvs.cpp", "chcvs"),
            ("convhelpers/chstate.cpp", "chhelpers"),
            ("convhelpers/cfgas/chcfgas.h", "chcfgas"),
            ("convhelpers/tests/ch_test.cpp", "chhelpers tests"),
            ("xlatein/icmain.cpp", "mtaxlatein"),
            ("xlatein/tests/ic_fixture.h", "mtaxlatein tests"),
            ("tests/fuzz/smtp_command_fuzz.cpp", "relaytests"),
            ("tests/support/test_files.h", "testsupport"),
            ("newfolder/x.cpp", None),
        ]
        for path, component in cases:
            with self.subTest(path=path):
                self.assertEqual(self.model.component_of_path(path), component)


class Tables(unittest.TestCase):
    """Reading the tables."""

    def table(self, edges):
        return ("## Layers\n\n1. **Low** (`low/`): below.\n2. **High** (`high/`): above.\n\n"
                "## Components\n\n| component | kind | files | targets |\n|---|---|---|---|\n"
                "| `low` | library | `low/` | `low` |\n| `high` | library | `high/` | `high` |\n\n"
                "## Allowed edges\n\n| from | kind | to | why |\n|---|---|---|---|\n" + edges + "\n")

    def test_bad_rows_are_table_errors(self):
        for edges in ["| `high` | links | `nowhere` | |",
                      "| `high` | uses | `low` | |",
                      "| `elsewhere` | links | `low` | |"]:
            with self.subTest(edges=edges):
                with self.assertRaises(check_layers.TableError):
                    check_layers.Model(self.table(edges))

    def test_a_row_pointing_upward_is_a_table_error(self):
        for edges in ["| `low` | links | `high` | |",
                      "| `low` | includes | `high` | |",
                      "| `lo*` | loads | `high` | |"]:
            with self.subTest(edges=edges):
                with self.assertRaisesRegex(check_layers.TableError, "points upward.*layer 1 may not reach layer 2"):
                    check_layers.Model(self.table(edges))
        # The tests of a lower layer may reach higher; and without a
        # numbered layer list there is no table.
        check_layers.Model(self.table("| `low tests` | links | `high` | |"))
        with self.assertRaisesRegex(check_layers.TableError, "Layers"):
            check_layers.Model("## Components" + self.table("| `high` | links | `low` | |").split("## Components")[1])

    def test_links_carry_on_and_includes_do_not_make_links(self):
        model = check_layers.Model(self.table("| `high` | links | `low` | |\n| `low tests` | includes | `high` | |"))
        self.assertTrue(model.allows_link("high", "low"))
        self.assertFalse(model.allows_link("low", "high"))
        self.assertTrue(model.allows_link("high tests", "low"))
        self.assertTrue(model.allows_include("low tests", "high"))
        self.assertFalse(model.allows_link("low tests", "high"))

    def test_graph_output_is_read_with_its_styles(self):
        dot = ('digraph "x" {\n  legendNode0 -> legendNode1 [ style = solid ];\n'
               '    "node0" [ label = "a", shape = octagon ];\n'
               '    "node1" [ label = "b", shape = octagon ];\n'
               '    "node2" [ label = "c", shape = box ];\n'
               '    "node0" -> "node1"  // a -> b\n'
               '    "node0" -> "node2" [ style = dotted ] // a -> c\n'
               '    "node1" -> "node2" [ style = dashed ] // b -> c\n}\n')
        with tempfile.NamedTemporaryFile("w", suffix=".dot", delete=False) as f:
            f.write(dot)
        try:
            self.assertEqual(check_layers.read_graph(f.name),
                             [("a", "b", ""), ("a", "c", "dotted"), ("b", "c", "dashed")])
        finally:
            os.unlink(f.name)


class Command(unittest.TestCase):
    """The command on a small tree: clean, then with a planted include, a
    planted link and a planted call."""

    def run_check(self, tree, graph_edges, libraries=None):
        with open(os.path.join(tree, "layers.dot"), "w") as f:
            f.write('digraph "t" {\n')
            names = ["low", "high"]
            for i, name in enumerate(names):
                f.write('    "node%d" [ label = "%s", shape = octagon ];\n' % (i, name))
            for a, b in graph_edges:
                f.write('    "node%d" -> "node%d"  // %s -> %s\n' % (names.index(a), names.index(b), a, b))
            f.write("}\n")
        with open(os.path.join(tree, "targets.txt"), "w") as f:
            for name in ("low", "high"):
                f.write("%s\tSTATIC_LIBRARY\t%s/%s\t%s.cpp\t\n" % (name, tree, name, name))
        return subprocess.run([sys.executable, "-B", os.path.join(HERE, "check_layers.py"), "--source", tree,
                               "--graph", os.path.join(tree, "layers.dot"),
                               "--targets", os.path.join(tree, "targets.txt")]
                              + (["--libraries", libraries] if libraries else []),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def test_exit_status(self):
        with tempfile.TemporaryDirectory() as tree:
            with open(os.path.join(tree, "ARCHITECTURE.md"), "w") as f:
                f.write(Tables().table("| `high` | links | `low` | |"))
            files = {"low/low.h": "", "low/low.cpp": '#include "low.h"\n',
                     "high/high.h": '#include "low.h"\n', "high/high.cpp": '#include "high.h"\n'}
            for rel, text in files.items():
                os.makedirs(os.path.join(tree, os.path.dirname(rel)), exist_ok=True)
                with open(os.path.join(tree, rel), "w") as f:
                    f.write(text)
            clean = self.run_check(tree, [("high", "low")])
            self.assertEqual(clean.returncode, 0, clean.stdout)
            linked = self.run_check(tree, [("high", "low"), ("low", "high")])
            self.assertEqual(linked.returncode, 1, linked.stdout)
            self.assertIn("link low -> high: low may not link high", linked.stdout)
            with open(os.path.join(tree, "low", "low.cpp"), "a") as f:
                f.write('#include "high.h"\n')
            included = self.run_check(tree, [("high", "low")])
            self.assertEqual(included.returncode, 1, included.stdout)
            self.assertIn("low/low.cpp:2 includes high/high.h (high): low may not include high", included.stdout)

    def test_calls_of_built_libraries(self):
        # Two archives built from C: the low one calls a function of the
        # high one that it declares itself, which only their symbols show.
        with tempfile.TemporaryDirectory() as tree:
            with open(os.path.join(tree, "ARCHITECTURE.md"), "w") as f:
                f.write(Tables().table("| `high` | links | `low` | |"))
            sources = {"low": "int low_fn(void) { return 1; }\n",
                       "high": "int low_fn(void);\nint high_fn(void) { return low_fn(); }\n"}
            libraries = os.path.join(tree, "libraries.txt")

            def build(planted):
                lines = []
                for name, text in sources.items():
                    os.makedirs(os.path.join(tree, name), exist_ok=True)
                    src = os.path.join(tree, name, name + ".cpp")
                    with open(src, "w") as f:
                        f.write(text + (planted if name == "low" else ""))
                    obj, lib = os.path.join(tree, name + ".o"), os.path.join(tree, "lib%s.a" % name)
                    subprocess.run(["cc", "-x", "c", "-c", src, "-o", obj], check=True)
                    subprocess.run(["ar", "rcs", lib, obj], check=True)
                    lines.append("%s\t%s\n" % (name, lib))
                with open(libraries, "w") as f:
                    f.writelines(lines)

            build("")
            clean = self.run_check(tree, [("high", "low")], libraries)
            self.assertEqual(clean.returncode, 0, clean.stdout)
            build("int high_fn(void);\nint planted(void) { return high_fn(); }\n")
            called = self.run_check(tree, [("high", "low")], libraries)
            self.assertEqual(called.returncode, 1, called.stdout)
            self.assertIn("call low -> high_fn (high): low may not call high", called.stdout)


if __name__ == "__main__":
    unittest.main()
