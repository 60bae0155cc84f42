#!/usr/bin/env python3
"""scripts/check-layers on small trees: what it lets through and what it fails."""

import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

CHECK = Path(__file__).resolve().parents[2] / "scripts" / "check-layers"
TABLE = """\
# bottom to top
low     low
mid     mid/a mid/b
left    left | right  right
high    high
"""


def run(files, table=TABLE):
    with tempfile.TemporaryDirectory() as temp:
        root = Path(temp)
        for folder in ("low", "mid/a", "mid/b", "left", "right", "high"):
            (root / folder).mkdir(parents=True)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        (root / "layers.txt").write_text(table)
        done = subprocess.run([sys.executable, CHECK, "--root", root, "--table", root / "layers.txt"],
                              capture_output=True, text=True, check=False)
        return done.returncode, done.stdout


class CheckLayers(unittest.TestCase):
    def test_downward_sideways_and_outside_includes_pass(self):
        cases = {
            "through an include folder": {
                "low/include/x/low.h": "",
                "mid/a/m.cpp": '#include "x/low.h"\n',
            },
            "beside the file and in a folder above it": {
                "mid/a/p/one.h": "", "mid/a/two.h": "",
                "mid/a/p/q/m.cpp": '#include "../one.h"\n#include "p/one.h"\n#include "two.h"\n',
            },
            "the same layer's other folder": {"mid/b/b.h": "", "mid/a/m.cpp": '#include "b/b.h"\n'},
            "from above two layers beside each other": {
                "left/l.h": "", "right/r.h": "",
                "high/h.cpp": '#include "left/l.h"\n#include "right/r.h"\n',
            },
            "system and generated headers": {"low/l.cpp": "#include <vector>\n#include \"gen.h\"\n"},
        }
        for name, files in cases.items():
            with self.subTest(name):
                self.assertEqual(run(files), (0, ""))

    def test_upward_or_sideways_include_names_file_line_and_both_layers(self):
        cases = [
            ({"high/include/h.h": "", "low/l.h": '// one\n#include <h.h>\n'},
             "low/l.h:2: low includes high: h.h (high/include/h.h)\n"),
            ({"mid/b/m.h": "", "low/l.cpp": ' #  include "mid/b/m.h"\n'},
             "low/l.cpp:1: low includes mid: mid/b/m.h (mid/b/m.h)\n"),
            ({"left/l.h": "", "right/r.cpp": '#include "left/l.h"\n'},
             "right/r.cpp:1: right includes left: left/l.h (left/l.h)\n"),
        ]
        for files, printed in cases:
            with self.subTest(printed):
                self.assertEqual(run(files), (1, printed))

    def test_a_file_outside_every_layer_or_a_missing_folder_fails(self):
        self.assertEqual(run({"elsewhere/e.cpp": ""}), (1, "elsewhere/e.cpp: in no layer\n"))
        status, _ = run({}, TABLE + "top gone\n")
        self.assertNotEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
