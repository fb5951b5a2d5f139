"""The floors are only floors if they do the work they stand for: the
tokeniser refuses what the reader refuses, the program fails when what it
built or formatted is not the project's, and the floor extension's fast
path answers every call as its standard parse does.

    KELM_BENCH_BUILD_DIR=build python test_floors.py
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import bench
import harness

BUILD_DIR = os.path.abspath(os.environ.get("KELM_BENCH_BUILD_DIR", "build"))
PY2 = sys.version_info[0] == 2

# A small dump, as the geometries are written; each case below changes one
# line of it.
DUMP = b"""module Detector {
    bool       Active = true
    int        CopyNumber = 3
    string     Material = "G4_Si"
    double     Length = 12.5
    hep3vector Position = (0,-1.5,250)
    module Station0 {
        double     Width = 0.5
    }
    module Empty { }
}
"""


def changed(old, new):
    assert old in DUMP, old
    return DUMP.replace(old, new, 1)


# Files the reader refuses; the tokeniser (or, for a duplicate, the
# layout) must refuse each of them itself.
REFUSED_BY_THE_READER = (
    ("a name starting with a digit", changed(b"Length =", b"1Length =")),
    ("a number with a letter after it", changed(b"12.5", b"12.5x")),
    ("a hexadecimal int", changed(b"CopyNumber = 3", b"CopyNumber = 0x10")),
    ("an int out of range", changed(b"CopyNumber = 3", b"CopyNumber = 2147483648")),
    ("a double for an int", changed(b"CopyNumber = 3", b"CopyNumber = 3.5")),
    ("two signs", changed(b"12.5", b"++12.5")),
    ("a sign alone", changed(b"12.5", b"+")),
    ("infinity spelt out", changed(b"12.5", b"infinity")),
    ("a decimal comma", changed(b"12.5", b"12,5")),
    ("a bool spelt otherwise", changed(b"true", b"yes")),
    ("a string without its closing quote", changed(b'"G4_Si"', b'"G4_Si')),
    ("a 3-vector of two components", changed(b"(0,-1.5,250)", b"(0,-1.5)")),
    ("a 3-vector component that is not a number", changed(b"(0,-1.5,250)", b"(0,-1.5,x)")),
    ("a zero byte", changed(b"Detector", b"Detec\x00tor")),
    ("an unknown keyword", changed(b"double     Length", b"float Length")),
    ("a keyword in capitals", changed(b"double     Length", b"Double Length")),
    ("a duplicate property", changed(b"    double     Length = 12.5\n",
                                     b"    double     Length = 12.5\n    double     Length = 1\n")),
    ("a block never closed", DUMP[:-2]),
    ("a second module after the root", DUMP + b"module Other { }\n"),
    ("a value after a string", changed(b'"G4_Si"', b'"G4_Si" 2')),
)

# Files the reader takes that the tokeniser does not handle: refused too,
# so that a run never times less than the work it claims.
NOT_HANDLED = (
    ("an expression", changed(b"12.5", b"12.5*2")),
    ("an include", changed(b"    module Empty { }\n", b'    include "other.module"\n')),
    ("an escape in a string", changed(b'"G4_Si"', b'"G4\\tSi"')),
    ("blanks inside a 3-vector", changed(b"(0,-1.5,250)", b"(0, -1.5, 250)")),
    ("a keyword as a name, which the dump quotes", changed(b"double     Length", b'double     "int"')),
)


class FloorProgram(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp()
        cls.kelm_module, cls.kelm_floor = harness.imports(BUILD_DIR)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def run_floors(self, text):
        path = os.path.join(self.folder, "case.module")
        with open(path, "wb") as f:
            f.write(text)
        proc = subprocess.Popen([bench.floors_program(BUILD_DIR), "--check-only", path],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = proc.communicate()
        return path, proc.returncode, out.decode(), err.decode()

    def test_a_dump_passes_its_checks(self):
        # 'constant' is a keyword that the dump leaves bare as a name.
        for text in (DUMP, changed(b"double     Length", b"double     constant")):
            _, code, out, err = self.run_floors(text)
            self.assertEqual((code, err), (0, ""))
            self.assertIn('"modules": 3', out)

    def test_the_tokeniser_refuses_what_the_reader_refuses(self):
        for what, text in REFUSED_BY_THE_READER:
            path, code, _, err = self.run_floors(text)
            # Each case holds only if the reader does refuse it.
            self.assertRaises(Exception, self.kelm_module.KelmModule, path)
            self.assertEqual(code, 1, what)
            self.assertIn("refused:", err, what)

    def test_what_the_tokeniser_does_not_handle_fails_the_run(self):
        for what, text in NOT_HANDLED:
            _, code, _, err = self.run_floors(text)
            self.assertEqual(code, 1, what)
            self.assertIn("refused:", err, what)

    def test_a_file_that_is_not_a_dump_fails_the_checks(self):
        # Both read; neither dumps back to the file, which the floors'
        # figures would then not stand for.
        for what, text in (("unpadded type keywords", changed(b"double     Length", b"double Length")),
                           ("properties out of name order",
                            changed(b"    int        CopyNumber = 3\n",
                                    b"    int        CopyNumber = 3\n    int        Alpha = 1\n"))):
            path, code, _, err = self.run_floors(text)
            self.kelm_module.KelmModule(path)
            self.assertEqual(code, 1, what)
            self.assertIn("check failed: the library's dump", err, what)


class FastPathFloor(unittest.TestCase):
    """get_fast takes two exact str arguments itself and hands everything
    else to the standard parse: each call gives what get_property gives."""

    CALLS = [
        (("Length", "double"), {}),
        ((), {"name": "Length", "type": "double"}),
        (("Length",), {"type": "double"}),
        (("Length",), {}),
        (("Length", "double", "extra"), {}),
        (("Len\0gth", "double"), {}),
        ((1, "double"), {}),
        ((None, "double"), {}),
        ((type("Text", (str,), {})("Length"), "double"), {}),
        (("", ""), {}),
    ]
    if PY2:
        CALLS += [((u"Length", "double"), {}), ((u"L\xe4nge", "double"), {})]
    else:
        CALLS += [((b"Length", "double"), {}), (("L\udcffnge", "double"), {}), (("L\ud800nge", "double"), {})]

    def test_fast_path_answers_as_the_standard_parse(self):
        _, kelm_floor = harness.imports(BUILD_DIR)
        floor = kelm_floor.Floor()

        def outcome(method, args, kwargs):
            try:
                return "returned", method(*args, **kwargs)
            except Exception as error:
                return type(error), str(error)

        for args, kwargs in self.CALLS:
            self.assertEqual(outcome(floor.get_fast, args, kwargs), outcome(floor.get_property, args, kwargs),
                             (args, kwargs))


if __name__ == "__main__":
    unittest.main()
