#!/usr/bin/env python3
"""The layer check over small trees: a clean one passes, each fault fails and is named."""

import contextlib
import io
import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

LAYERS = """\
# top to bottom
app: src/app
groups: src/one src/two
ground: src/base
"""

# A tree that keeps the order: app over the two groups over base.
CLEAN = {
    "src/app/CMakeLists.txt": "",
    "src/app/main.cpp": '#include "one/one.h"\n#include "two/two.h"\n#include <vector>\n',
    "src/one/CMakeLists.txt": "",
    "src/one/include/one/one.h": '#include "base/base.h"\n',
    "src/one/one.cpp": '#include "one/one.h"\n#include "local.h"\n',
    "src/one/local.h": "",
    "src/two/CMakeLists.txt": "",
    "src/two/include/two/two.h": '#include <base/base.h>\n',
    "src/base/CMakeLists.txt": "",
    "src/base/include/base/base.h": "#include <string>\n",
    "tests/any/CMakeLists.txt": "",
    "tests/any/test.cpp": '#include "app/whatever.h"\n',
}

# name, library, type, folder, links
CLEAN_LINKS = [
    ("app", "EXECUTABLE", "src/app", ["one", "two", "Threads::Threads"]),
    ("one", "STATIC_LIBRARY", "src/one", ["one_core", "$<LINK_ONLY:base>"]),
    ("one_core", "STATIC_LIBRARY", "src/one", ["base"]),
    ("two", "STATIC_LIBRARY", "src/two", ["base"]),
    ("base", "STATIC_LIBRARY", "src/base", []),
    ("support", "STATIC_LIBRARY", "tests/any", ["base"]),
    ("asio", "INTERFACE_LIBRARY", "", ["Threads::Threads"]),
]

# name, files changed or added, links changed or added, what the faults' texts hold
FAULTS = [
    ("a lower folder includes a higher one",
     {"src/base/base.cpp": '\n#include "one/one.h"\n'}, [],
     ['src/base/base.cpp:2: #include "one/one.h" reaches src/one (layer groups), '
      'which is not below src/base (layer ground)']),
    ("folders on one layer include each other",
     {"src/two/two.cpp": '#include "one/one.h"\n'}, [],
     ["src/two/two.cpp:1:", "reaches src/one (layer groups), which is not below src/two"]),
    ("an angle include reaches up",
     {"src/base/base.cpp": "#include <app/app.h>\n", "src/app/include/app/app.h": ""}, [],
     ["src/base/base.cpp:1: #include <app/app.h> reaches src/app"]),
    ("a relative include climbs out of its folder",
     {"src/base/base.cpp": '#include "../one/local.h"\n'}, [],
     ['src/base/base.cpp:1: #include "../one/local.h" reaches src/one']),
    ("a quoted include names nothing",
     {"src/one/one.cpp": '#include "nowhere.h"\n'}, [],
     ['src/one/one.cpp:1: #include "nowhere.h" names no file beside it']),
    ("a product folder is on no layer",
     {"src/extra/CMakeLists.txt": ""}, [],
     ["src/extra is on no layer"]),
    ("a library links a higher folder's",
     {}, [("base", "STATIC_LIBRARY", "src/base", ["two"]), ("two", "STATIC_LIBRARY", "src/two", [])],
     ["library base of src/base (layer ground) links two of src/two (layer groups), "
      "which is not below it"]),
    ("a library links a neighbour's",
     {}, [("two", "STATIC_LIBRARY", "src/two", ["base", "$<LINK_ONLY:one_core>"])],
     ["library two of src/two (layer groups) links one_core of src/one (layer groups)"]),
    ("libraries of one folder link in a cycle",
     {}, [("one_core", "STATIC_LIBRARY", "src/one", ["base", "one"])],
     ["library cycle: one -> one_core -> one"]),
    ("a product library links a test's",
     {}, [("two", "STATIC_LIBRARY", "src/two", ["support"])],
     ["library two of src/two (layer groups) links support of tests/any, which is no product"]),
]


def write_tree(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as f:
            f.write(text)


def write_links(path, root, links):
    with open(path, "w", encoding="utf-8") as f:
        for name, kind, folder, linked in links:
            f.write("\t".join([name, kind, os.path.join(root, folder), ";".join(linked), ""]) + "\n")


def run_check(files, links):
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, files)
        layers = os.path.join(root, "layers.txt")
        with open(layers, "w", encoding="utf-8") as f:
            f.write(LAYERS)
        table = os.path.join(root, "links.txt")
        write_links(table, root, links)
        out, err = io.StringIO(), io.StringIO()
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            code = check_layers.main(["--source", root, "--layers", layers, "--links", table])
        return code, out.getvalue() + err.getvalue()


def merged(links, changes):
    by_name = {link[0]: link for link in links}
    for link in changes:
        by_name[link[0]] = link
    return list(by_name.values())


class LayerCheck(unittest.TestCase):
    def test_a_tree_that_keeps_the_order_passes(self):
        code, text = run_check(CLEAN, CLEAN_LINKS)
        self.assertEqual(code, 0, text)
        self.assertIn("layers: no faults (4 folders on 3 layers, 6 includes, 6 links", text)

    def test_each_fault_fails_and_names_its_files(self):
        for name, files, links, expected in FAULTS:
            with self.subTest(name):
                code, text = run_check({**CLEAN, **files}, merged(CLEAN_LINKS, links))
                self.assertEqual(code, 1, text)
                for part in expected:
                    self.assertIn(part, text)
                self.assertEqual(text.count("\n"), 2, "one fault and the summary:\n" + text)


if __name__ == "__main__":
    unittest.main(verbosity=2)
