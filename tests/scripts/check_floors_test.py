#!/usr/bin/env python3
"""The floor check over tiny src/ trees made in a temporary folder."""

import io
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "scripts"))
import check_floors  # noqa: E402

FLOORS = "# lowest first\ncore\nplatform\napp\nwatch\n"

# A tree that keeps to the floors: own-floor and downward includes, a
# platform back end one folder deeper, a library header that merely looks
# like a folder, and the composition root, which may include anything.
CLEAN = {
    "core/result.h": "#pragma once\n",
    "platform/files.h": '#include "core/result.h"\n',
    "platform/linux/files_linux.cpp": '#include "platform/files.h"\n#include "core/result.h"\n',
    "app/state.h": '#include <vector>\n#include "core/result.h"\n#include "gtest/gtest.h"\n',
    "app/state.cpp": '#include "app/state.h"\n#include "platform/files.h"\n',
    "watch/loop.cpp": '  #  include "app/state.h"\n#include "core/result.h"\n',
    "main.cpp": '#include "watch/loop.h"\n#include "platform/linux/files_linux.h"\n',
}


def run(tree, floors=FLOORS, arrows=False):
    """Writes the tree, runs the check; its exit status and what it printed."""
    with tempfile.TemporaryDirectory() as temp:
        src = Path(temp) / "src"
        for name, text in tree.items():
            path = src / name
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(text, encoding="utf-8")
        (src / "core").mkdir(parents=True, exist_ok=True)
        floors_file = Path(temp) / "floors.txt"
        floors_file.write_text(floors, encoding="utf-8")
        out = io.StringIO()
        status = check_floors.check(src, floors_file, arrows, out)
        return status, out.getvalue().splitlines()


class CheckFloorsTest(unittest.TestCase):
    def test_a_tree_that_includes_only_downwards_passes(self):
        status, lines = run(CLEAN)
        self.assertEqual(status, 0)
        self.assertEqual(lines, ["floors: 4 folders of src/ include only downwards, no cycle"])

    def test_each_fault_fails_and_names_where_it_is(self):
        cases = [
            ("an upward include names its file and line",
             {"app/state.cpp": '#include "app/state.h"\n\n#include "watch/loop.h"\n'},
             ["src/app/state.cpp:3: app -> watch"]),
            ("a header in a subfolder that reaches up",
             {"platform/linux/files_linux.cpp": '#include "app/state.h"\n'},
             ["src/platform/linux/files_linux.cpp:1: platform -> app"]),
            ("two folders that include each other are a cycle as well",
             {"app/state.h": '#include "watch/loop.h"\n'},
             ["src/app/state.h:1: app -> watch", "cycle: app -> watch -> app"]),
            ("a cycle over three floors is told from its lowest floor",
             {"core/result.h": '#include "app/state.h"\n'},
             ["src/core/result.h:1: core -> app", "cycle: core -> app -> platform -> core"]),
            ("a folder the order does not name",
             {"extra/x.cpp": '#include "core/result.h"\n'},
             ["src/extra: folder is not in the floor order (floors.txt)"]),
        ]
        for name, change, expected in cases:
            with self.subTest(name):
                status, lines = run({**CLEAN, **change})
                self.assertEqual(status, 1)
                for line in expected:
                    self.assertIn(line, lines)
                self.assertTrue(lines[-1].startswith("floors: "), lines)
                self.assertIn("problem(s)", lines[-1])

    def test_every_cycle_is_told_and_every_upward_include_counted(self):
        tree = {**CLEAN,
                "core/result.h": '#include "app/state.h"\n',
                "platform/files.h": '#include "app/state.h"\n#include "core/result.h"\n'}
        status, lines = run(tree)
        self.assertEqual(status, 1)
        self.assertEqual(sorted(line for line in lines if line.startswith("cycle:")),
                         ["cycle: core -> app -> core", "cycle: core -> app -> platform -> core",
                          "cycle: platform -> app -> platform"])
        self.assertEqual(lines[-1], "floors: 5 problem(s) in src/ (order: floors.txt)")

    def test_arrows_are_counted_per_pair_and_upward_ones_marked(self):
        tree = {**CLEAN, "app/extra.cpp": '#include "watch/loop.h"\n#include "core/result.h"\n'}
        _, lines = run(tree, arrows=True)
        self.assertIn("  app -> core 2", lines)
        self.assertIn("  app -> watch 1  UPWARD", lines)
        self.assertIn("  watch -> app 1", lines)

    def test_a_floor_listed_twice_is_refused(self):
        with self.assertRaises(ValueError):
            run(CLEAN, floors="core\napp\ncore\n")


if __name__ == "__main__":
    unittest.main()
