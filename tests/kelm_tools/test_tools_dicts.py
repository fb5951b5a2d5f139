"""Trees as plain dicts: to_dict's form, the way back through from_dict and
JSON, doubles bit for bit, the place of the first bad entry in every
error, and hostile subclasses of dict, list and str read for what they
hold."""
import json
import math
import struct
import sys
import unittest

import kelm_module
import kelm_tools
from kelm_test_util import (STAGE, UNENCODABLE, HostileDict, HostileList, HostileStr, as_text,
                            live_nodes_change)
from tools_test_util import FIXTURE_PATHS, fixture, raises

KelmModule = kelm_module.KelmModule

EMPTY_TYPES = {"bool": {}, "int": {}, "string": {}, "double": {}, "hep3vector": {}}


def properties(**types):
    table = dict((name, {}) for name in EMPTY_TYPES)
    table.update(types)
    return table


def bits(value):
    return struct.pack("<d", value)


def values(tree):
    """Every property of every module as (path, type, name, value) with
    doubles as their bits, read with get: what two trees must agree on to
    hold the same values, whatever their stored texts."""
    out = []
    plain = kelm_tools.to_dict(tree)
    todo = [("", plain)]
    while todo:
        path, node = todo.pop()
        for type_name, table in node["properties"].items():
            for name in table:
                value = kelm_tools.get(tree, path, name, type_name)
                if type_name == "double":
                    value = bits(value)
                elif type_name == "hep3vector":
                    value = tuple(bits(value[k]) for k in "xyz")
                out.append((path, type_name, name, value))
    return sorted(out)


class ToDict(unittest.TestCase):
    def test_the_plain_form(self):
        self.assertEqual(kelm_tools.to_dict(KelmModule(STAGE)), {
            "name": "Stage",
            "properties": {"bool": {"Active": True}, "int": {"NumberOfLayers": 12},
                           "string": {"Material": "G4_Galactic"}, "double": {"Length": 1234.5},
                           "hep3vector": {"Position": {"x": 0.0, "y": 1.0, "z": -250.0}}},
            "children": [
                {"name": "Tracker", "properties": properties(int={"Planes": 5}), "children": [
                    {"name": "Plane0", "properties": properties(double={"Thickness": 0.3}), "children": []}]},
                {"name": "Calorimeter", "properties": properties(string={"Material": "PbWO4"}), "children": []},
            ],
        })

    def test_the_docstring_names_every_key_of_properties(self):
        # Its list of keys is made from the type table, as the form is.
        doc = kelm_tools.to_dict.__doc__
        keys = sorted(kelm_tools.to_dict(KelmModule(STAGE))["properties"])
        self.assertEqual(keys, sorted(EMPTY_TYPES))
        listed = doc.split("keyword: ", 1)[1].split(".\n", 1)[0]
        self.assertEqual(listed, '"bool", "int", "string", "double" and "hep3vector"')

    def test_bools_are_script_bools(self):
        plain = kelm_tools.to_dict(KelmModule(STAGE))
        self.assertIs(plain["properties"]["bool"]["Active"], True)

    def test_names_as_the_binding_hands_them_out(self):
        plain = kelm_tools.to_dict(fixture())
        self.assertEqual([child["name"] for child in plain["children"]],
                         ["Tracker", "", 'a/b[c]"d', "tab\there", "bell\x07", as_text(b"\xc2\xb5"), "Calorimeter"])


class RoundTrips(unittest.TestCase):
    EXTREMES = [0.0, -0.0, float("inf"), float("-inf"), 5e-324, sys.float_info.max, 0.1, 1.0 / 3, -2.5e-300]

    def extremes(self, nan=True):
        tree = kelm_tools.from_string("module Numbers { }")
        for i, value in enumerate(self.EXTREMES):
            kelm_tools.set(tree, "", "D%d" % i, "double", value)
        kelm_tools.set(tree, "", "V", "hep3vector", {"x": -0.0, "y": 5e-324, "z": float("-inf")})
        if nan:
            kelm_tools.set(tree, "", "NaN", "double", float("nan"))
        kelm_tools.set(tree, "", "Smallest", "int", -2 ** 31)
        kelm_tools.set(tree, "", "Text", "string", "quotes \" backslash \\ newline \n tab \t")
        return tree

    def test_from_dict_of_to_dict_is_equal(self):
        # Stored texts as set_property writes them come back byte for byte.
        for tree in (self.extremes(), kelm_tools.from_dict(kelm_tools.to_dict(fixture()))):
            again = kelm_tools.from_dict(kelm_tools.to_dict(tree))
            self.assertEqual(kelm_tools.diff(tree, again), [])
            self.assertEqual(str(again), str(tree))

    def test_through_json(self):
        # JSON keeps no sign of a NaN, so that one is compared apart.
        tree = self.extremes(nan=False)
        again = kelm_tools.from_dict(json.loads(json.dumps(kelm_tools.to_dict(tree))))
        self.assertEqual(str(again), str(tree))
        again = kelm_tools.from_dict(json.loads(json.dumps(kelm_tools.to_dict(self.extremes()))))
        self.assertTrue(math.isnan(kelm_tools.get(again, "", "NaN", "double")))

    def test_values_of_a_file_survive_bit_for_bit(self):
        # A file may write 1200.0 where set_property writes 1200: the
        # texts differ, the values do not.
        tree = fixture()
        again = kelm_tools.from_dict(kelm_tools.to_dict(tree))
        self.assertEqual(values(again), values(tree))
        self.assertEqual(kelm_tools.paths(again), FIXTURE_PATHS)
        self.assertEqual(kelm_tools.diff(tree, again), [])
        self.assertEqual(kelm_tools.diff(tree, again, text=True),
                         [("property-changed", "", "double", "Length", "1200.0", "1200"),
                          ("property-changed", "Tracker/Layer", "double", "Thickness", "0.3", "0.29999999999999999"),
                          ("property-changed", "Tracker/Layer[1]", "double", "Thickness", "0.4", "0.40000000000000002"),
                          ("property-changed", "Calorimeter/Readout", "hep3vector", "Position", "(0,0,2500.0)",
                           "(0,0,2500)")])

    def test_optional_keys_and_type_names(self):
        tree = kelm_tools.from_dict({"name": "A", "children": [
            {"name": "B", "properties": {"BOOLEAN": {"On": 1}, "Double": {"L": 2}}}, {"name": "C"}]})
        self.assertEqual(kelm_tools.paths(tree), ["", "B", "C"])
        self.assertEqual(kelm_tools.get(tree, "B", "On", "bool"), 1)
        self.assertEqual(kelm_tools.get(tree, "B", "L", "double"), 2.0)


# (plain form, exception, place, message after the place or None for the
# conversion's own words): the first bad entry, by its place.
BAD_FORMS = [
    (5, TypeError, "(root)", "expected a dict, not int"),
    ([], TypeError, "(root)", "expected a dict, not list"),
    ({}, ValueError, "(root)", "no name"),
    ({"name": "A", "nmae": "B"}, ValueError, "(root)",
     "unknown key 'nmae'; a module has name, properties and children"),
    ({"name": 5}, TypeError, "name", None),
    ({"name": "A", "properties": []}, TypeError, "properties", "expected a dict, not list"),
    ({"name": "A", "properties": {"float": {}}}, TypeError, "properties",
     "Did not recognise type 'float'  - should be one of bool, int, string, double, hep3vector"),
    ({"name": "A", "properties": {"double": []}}, TypeError, "properties.double", "expected a dict, not list"),
    ({"name": "A", "properties": {"double": {5: 1.0}}}, TypeError, "properties.double", None),
    # Two names of one type: which comes second depends on the dict's order.
    ({"name": "A", "properties": {"bool": {"On": True}, "boolean": {"On": False}}}, ValueError, "properties.bool",
     "given twice"),
    ({"name": "A", "properties": {"hep3vector": {"P": {"x": 1, "y": 2}}}}, KeyError, "properties.hep3vector.P",
     "could not find x, y and z in hep3vector dictionary"),
    ({"name": "A", "properties": {"hep3vector": {"P": {"x": 1, "y": "2", "z": 3}}}}, TypeError,
     "properties.hep3vector.P", "value['y'] could not be converted to a number"),
    ({"name": "A", "properties": {"int": {"N": 2 ** 40}}}, OverflowError, "properties.int.N", None),
    ({"name": "A", "properties": {"string": {"S": UNENCODABLE}}}, ValueError, "properties.string.S", None),
    ({"name": "A", "children": ({"name": "B"},)}, TypeError, "children", "expected a list, not tuple"),
    ({"name": "A", "children": [{"name": "B"}, {"name": "C", "children": [{"name": "D"}, 7]}]}, TypeError,
     "children[1].children[1]", "expected a dict, not int"),
    ({"name": "A", "children": [{"name": "B"}, {"name": "C", "children": [
        {"name": "D", "properties": {"double": {"Length": "long"}}}]}]}, TypeError,
     "children[1].children[0].properties.double.Length", None),
]


class FromDictErrors(unittest.TestCase):
    def test_the_first_bad_entry_by_its_place(self):
        for form, error, place, message in BAD_FORMS:
            with live_nodes_change(self, 0):
                shown = raises(self, error, None, kelm_tools.from_dict, form).args[0]
            self.assertTrue(shown.startswith(place), (shown, place))
            self.assertTrue(shown.endswith(": " + message) if message else shown.startswith(place + ": "), shown)

    def test_the_script_s_own_exceptions_pass_through(self):
        class Own(Exception):
            pass

        class Raising(object):
            def __float__(self):
                raise Own("mine")

        with self.assertRaises(Own):
            kelm_tools.from_dict({"name": "A", "properties": {"double": {"L": Raising()}}})

    def test_a_form_that_holds_itself_is_refused_where_it_comes_back(self):
        # It was read into an ever deeper chain until memory was gone.
        itself = {"name": "A", "children": []}
        itself["children"].append(itself)
        below = {"name": "A", "children": [{"name": "B", "children": [{"name": "C"}]}]}
        below["children"][0]["children"].append(below["children"][0])
        through_a_list = {"name": "A", "children": [{"name": "B", "children": [{"name": "C"}]}]}
        through_a_list["children"][0]["children"][0]["children"] = through_a_list["children"]
        cases = [
            (itself, "children[0]", "(root)"),
            (below, "children[0].children[1]", "children[0]"),
            (through_a_list, "children[0].children[0].children[0]", "children[0]"),
        ]
        for form, place, same in cases:
            with live_nodes_change(self, 0):
                raises(self, ValueError, "%s: circular reference: the same dict as %s, which holds it" % (place, same),
                       kelm_tools.from_dict, form)

    def test_shared_forms_that_are_not_cycles_are_copied(self):
        cell = {"name": "Cell", "properties": {"int": {"Id": 1}}}
        row = {"name": "Row", "children": [cell, cell]}
        tree = kelm_tools.from_dict({"name": "Grid", "children": [row, row]})
        self.assertEqual(kelm_tools.paths(tree),
                         ["", "Row", "Row/Cell", "Row/Cell[1]", "Row[1]", "Row[1]/Cell", "Row[1]/Cell[1]"])
        kelm_tools.set(tree, "Row/Cell", "Id", "int", 2)
        self.assertEqual([kelm_tools.get(tree, p, "Id", "int") for p in ("Row/Cell", "Row/Cell[1]", "Row[1]/Cell")],
                         [2, 1, 1])


class HostileSubclasses(unittest.TestCase):
    def test_read_for_what_they_hold(self):
        form = HostileDict(name=HostileStr("A"), properties=HostileDict(double=HostileDict(L=2.5)),
                           children=HostileList([HostileDict(name="B")]))
        tree = kelm_tools.from_dict(form)
        self.assertEqual(kelm_tools.paths(tree), ["", "B"])
        self.assertEqual(kelm_tools.get(tree, "", "L", "double"), 2.5)
        self.assertEqual(kelm_tools.get(tree, HostileStr(""), HostileStr("L"), HostileStr("double")), 2.5)
        kelm_tools.set(tree, HostileStr("B"), HostileStr("V"), HostileStr("hep3vector"),
                       HostileDict(x=1.0, y=2.0, z=3.0))
        self.assertEqual(kelm_tools.get(tree, "B", "V", "hep3vector"), {"x": 1.0, "y": 2.0, "z": 3.0})


if __name__ == "__main__":
    unittest.main()
