"""kelm_tools.units, evaluate and properties: the units are the reader's
table and cannot be changed, an expression gives what a file stores for it
or the reader's message with its place, and a module's properties come in
the order of its dump with the values get() gives."""
import sys
import unittest

import kelm_module
import kelm_tools
from kelm_test_util import PY2, ZERO_BYTE_ERROR, as_text
from tools_test_util import fixture, raises

UNKNOWN = "unknown name '%s': it is not a unit, pi, e or gamma (an expression evaluated on its own has no constants)"


def stored(expression):
    """What a file stores for `double d = <expression>`."""
    tree = kelm_tools.from_string("module A {\n    double d = %s\n}\n" % expression)
    return kelm_tools.get(tree, "", "d", "double")


class Units(unittest.TestCase):
    def test_every_unit_reads_in_a_file_as_its_value(self):
        units = kelm_tools.units
        self.assertGreater(len(units), 100)
        for name in units:
            self.assertEqual(stored("1*" + name), units[name], name)
            self.assertEqual(kelm_tools.evaluate(name), units[name], name)
        # The tree's system: mm, MeV, ns, rad.
        self.assertEqual([units[n] for n in ("mm", "cm", "m", "MeV", "GeV", "ns", "s", "rad")],
                         [1.0, 10.0, 1000.0, 1.0, 1000.0, 1.0, 1e9, 1.0])
        self.assertEqual(12000.0 / units["m"], 12.0)
        # Names a file refuses are not in the table, nor are the names of
        # expressions that are no units.
        for name in ("cmm", "Pitch", "us"):
            self.assertNotIn(name, units)
            self.assertRaises(ValueError, stored, "1*" + name)
        for name in ("pi", "e", "gamma", "sqrt"):
            self.assertNotIn(name, units)

    def test_the_table_cannot_be_changed(self):
        units = kelm_tools.units
        self.assertEqual(type(units).__name__, "dictproxy" if PY2 else "mappingproxy")
        before = dict(units.items())

        def assign():
            units["cm"] = 1.0

        def delete():
            del units["cm"]
        self.assertRaises(TypeError, assign)
        self.assertRaises(TypeError, delete)
        for method in ("update", "clear", "pop", "setdefault", "popitem"):
            self.assertFalse(hasattr(units, method), method)
        copied = units.copy()
        copied["cm"] = 1.0
        self.assertEqual(dict(units.items()), before)
        self.assertEqual(kelm_tools.units["cm"], 10.0)


class Evaluate(unittest.TestCase):
    def test_gives_what_a_file_stores(self):
        for text in ("1.2*m", "90*deg", "55*um", "2*pi*rad", "sqrt(2)*cm", "2^0.5", "(1 + 2) * 3", "-(2*mm)",
                     "1.5*m - 25*cm", "12 * mm  # a comment", "1 +\n2", "e", "atan2(1, 2)", "1200.0"):
            self.assertEqual(kelm_tools.evaluate(text), stored(text), repr(text))
            self.assertIs(type(kelm_tools.evaluate(text)), float)
        self.assertEqual(kelm_tools.evaluate("1.2*m") / kelm_tools.units["cm"], 120.0)
        self.assertEqual(kelm_tools.evaluate(text="3*GeV"), 3000.0)
        self.assertEqual(str(kelm_tools.evaluate("-0")), "-0.0")
        if not PY2:
            self.assertEqual(kelm_tools.evaluate(b"2*cm"), 20.0)

    def test_refuses_with_the_readers_message_and_the_column(self):
        cases = [
            ("12*cmm", "bad expression '12*cmm' at column 4: " + UNKNOWN % "cmm"),
            ("2*Pitch", "bad expression '2*Pitch' at column 3: " + UNKNOWN % "Pitch"),
            ("12 mm", "bad expression '12 mm' at column 4: 'mm' is a unit and stands where an operator or the end "
                      "of the expression is due; a value in a unit is written with *, as in 12*mm"),
            ("12mm", "bad expression '12mm' at column 1: '12mm' is not a number; write 12*mm"),
            ("1 +", "bad expression '1 +' at column 4: expected a number, a name or '(' in an expression, found "
                    "the end of the expression"),
            ("1\n+ 2", "bad expression '1\\x0a+ 2' at line 2, column 1: expected an operator or the end of the "
                       "expression, found '+'; an expression goes on to the next line only after an operator or "
                       "inside parentheses"),
            ("1/0", "bad expression '1/0' at column 2: division by zero in '1/0'"),
            ("1e308*10", "bad expression '1e308*10' at column 1: '1e308*10' gives inf, and an expression must give "
                         "a finite number"),
            ("nan", "bad expression 'nan' at column 1: 'nan' cannot be used in an expression, which must give a "
                    "finite number"),
            ("", "bad expression '' at column 1: expected an expression, found an empty text"),
        ]
        for text, message in cases:
            raises(self, ValueError, message, kelm_tools.evaluate, text)

    def test_takes_one_text(self):
        self.assertRaises(TypeError, kelm_tools.evaluate, 12)
        self.assertRaises(TypeError, kelm_tools.evaluate)
        self.assertRaises(TypeError, kelm_tools.evaluate, "1", "2")
        self.assertRaises(TypeError, kelm_tools.evaluate, expression="1")
        self.assertRaises(ZERO_BYTE_ERROR, kelm_tools.evaluate, "1\0")


def dump_order(tree, path):
    """(keyword, name) of each property line of the module at `path`, as
    its dump writes them."""
    lines = str(kelm_tools.copy(tree, path)).splitlines()
    own = [line.split() for line in lines[1:] if line.startswith("    ") and not line.startswith("     ")]
    return [(words[0], words[1]) for words in own if words[0] != "module" and words[0] != "}"]


class Properties(unittest.TestCase):
    def test_in_dump_order_with_the_values_get_gives(self):
        tree = kelm_tools.from_string(
            'module A {\n    string Z = "last"\n    double B = 2*cm\n    int N = 3\n    bool On = true\n'
            '    hep3vector P = (1, 2, 3)\n    double A = 1\n    bool Off = false\n'
            '    module Daughter { int Hidden = 1 }\n}\n')
        got = kelm_tools.properties(tree, "")
        self.assertEqual(got, [("bool", "Off", 0), ("bool", "On", 1), ("int", "N", 3), ("string", "Z", "last"),
                               ("double", "A", 1.0), ("double", "B", 20.0),
                               ("hep3vector", "P", {"x": 1.0, "y": 2.0, "z": 3.0})])
        self.assertEqual([(t, n) for t, n, _ in got], dump_order(tree, ""))
        self.assertEqual(kelm_tools.properties(tree, "Daughter"), [("int", "Hidden", 1)])

    def test_every_module_of_the_fixture(self):
        tree = fixture()
        for path in kelm_tools.paths(tree):
            got = kelm_tools.properties(root=tree, path=path)
            self.assertEqual([(t, n) for t, n, _ in got], dump_order(tree, path), path)
            for type_name, name, value in got:
                self.assertEqual(value, kelm_tools.get(tree, path, name, type_name), (path, name))
        self.assertEqual(kelm_tools.properties(tree, '""'), [])
        self.assertEqual(kelm_tools.properties(tree, "Tracker/Layer[2]"), [("double", "Thickness", 0.5)])

    def test_taken_at_the_call(self):
        tree = fixture()
        before = kelm_tools.properties(tree, "Calorimeter/Readout")
        kelm_tools.set(tree, "Calorimeter/Readout", "Channels", "int", 1)
        before[2][2]["x"] = 99.0
        self.assertEqual(kelm_tools.get(tree, "Calorimeter/Readout", "Position", "hep3vector"),
                         {"x": 0.0, "y": 0.0, "z": 2500.0})
        self.assertEqual(before[1], ("int", "Channels", 40960))

    def test_names_and_texts_as_scripts_see_them(self):
        tree = kelm_tools.from_string(as_text(b'module A { string "\xc2\xb5 m" = "\\xff" }'))
        self.assertEqual(kelm_tools.properties(tree, ""), [("string", as_text(b"\xc2\xb5 m"), as_text(b"\xff"))])


if __name__ == "__main__":
    unittest.main()
