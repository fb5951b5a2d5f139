"""Reading and changing trees in place by path: get and set behave as
KelmModule's get_property and set_property on the module at the path
(same values, conversions and messages), copy hands out an independent
copy, replace, append and remove edit the caller's tree and take modules in
only as copies."""
import decimal
import unittest

import kelm_module
import kelm_tools
from kelm_test_util import UNENCODABLE, STAGE, clear_exception, live_nodes_change
from tools_test_util import FIXTURE_PATHS, dumps, fixture, raises

KelmModule = kelm_module.KelmModule

VECTOR = {"x": 1.5, "y": -2.0, "z": 250.0}

# (property name, type name) pairs to read, present or not, every type.
READS = [
    ("Active", "bool"), ("Active", "BOOLEAN"), ("NumberOfLayers", "int"), ("Material", "string"),
    ("Length", "Double"), ("Position", "hep3vector"), ("Length", "int"), ("Missing", "double"),
    ("Length", "float"), ("Length", ""),
]

# (type name, value) pairs to store, good and bad, every conversion.
WRITES = [
    ("bool", True), ("bool", 2), ("bool", 0), ("bool", "yes"), ("bool", 2 ** 70),
    ("int", 40), ("int", -2 ** 31), ("int", 2 ** 31), ("int", 1.5), ("int", "40"),
    ("string", "Lead"), ("string", "with \"quotes\" and\nlines"), ("string", 5), ("string", UNENCODABLE),
    ("double", 2.5), ("double", -0.0), ("double", float("inf")), ("double", 7), ("double", decimal.Decimal("1.25")),
    ("double", "2.5"), ("double", None),
    ("hep3vector", VECTOR), ("hep3vector", {"x": 1, "y": 2}), ("hep3vector", {"x": 1, "y": "2", "z": 3}),
    ("hep3vector", [1, 2, 3]), ("float", 1.0),
]


def outcome(call, *args):
    """(result, None) or (None, (exception type, message)) of a call."""
    try:
        return call(*args), None
    except Exception as error:  # noqa: B902 - the very point is to compare any
        return None, (type(error), str(error))
    finally:
        clear_exception()


class GetAndSetAsTheMethods(unittest.TestCase):
    def test_get_reads_as_get_property(self):
        stage = KelmModule(STAGE)
        tree = fixture()
        kelm_tools.replace(tree, "Calorimeter/Readout", stage)
        for name, type_name in READS:
            expected = outcome(stage.get_property, name, type_name)
            self.assertEqual(outcome(kelm_tools.get, tree, "Calorimeter/Stage", name, type_name), expected,
                             (name, type_name))
            self.assertEqual(outcome(kelm_tools.get, stage, "", name, type_name), expected, (name, type_name))

    def test_set_converts_and_stores_as_set_property(self):
        for type_name, value in WRITES:
            alone, tree = KelmModule(STAGE), fixture()
            kelm_tools.replace(tree, "Tracker/Layer[1]", alone)  # now Tracker/Stage
            expected = outcome(alone.set_property, "Value", type_name, value)
            self.assertEqual(outcome(kelm_tools.set, tree, "Tracker/Stage", "Value", type_name, value), expected,
                             (type_name, value))
            self.assertEqual(str(kelm_tools.copy(tree, "Tracker/Stage")), str(alone), (type_name, value))

    def test_set_changes_the_module_in_place_and_nothing_else(self):
        tree, before = fixture(), fixture()
        kelm_tools.set(tree, "Tracker/Layer[2]", "Thickness", "double", 0.75)
        self.assertEqual(kelm_tools.get(tree, "Tracker/Layer[2]", "Thickness", "double"), 0.75)
        self.assertEqual(kelm_tools.diff(before, tree),
                         [("property-changed", "Tracker/Layer[2]", "double", "Thickness", "0.5", "0.75")])

    def test_keywords(self):
        tree = fixture()
        kelm_tools.set(value=7, type="int", name="Planes", path="Tracker", root=tree)
        self.assertEqual(kelm_tools.get(type="int", name="Planes", path="Tracker", root=tree), 7)


class Copies(unittest.TestCase):
    def test_copy_is_an_independent_tree(self):
        tree = fixture()
        tracker = tree.get_children()[0]
        copied = kelm_tools.copy(tree, "Tracker")
        self.assertEqual(str(copied), str(tracker))
        kelm_tools.set(copied, "Layer", "Thickness", "double", 9.0)
        kelm_tools.remove(copied, "Layer[1]")
        self.assertEqual(str(tree), str(fixture()))
        self.assertEqual(str(kelm_tools.copy(tree, "")), str(tree))

    def test_copy_outlives_its_tree(self):
        tree = fixture()
        copied = kelm_tools.copy(tree, "Calorimeter/Readout")
        del tree
        self.assertEqual(kelm_tools.get(copied, "", "Channels", "int"), 40960)


class Edits(unittest.TestCase):
    def test_replace_puts_a_copy_in_place(self):
        tree, stage = fixture(), KelmModule(STAGE)
        # Four modules for one, and then four for four.
        with live_nodes_change(self, 3):
            kelm_tools.replace(tree, "Tracker/Layer[1]", stage)
            kelm_tools.replace(tree, "Tracker/Stage", stage)
        paths = kelm_tools.paths(tree)
        self.assertEqual(paths[:4], ["", "Tracker", "Tracker/Layer", "Tracker/Stage"])
        self.assertEqual(str(kelm_tools.copy(tree, "Tracker/Stage")), str(stage))
        # Later changes to the module given do not reach the tree.
        stage.set_property("Length", "double", 1.0)
        self.assertEqual(kelm_tools.get(tree, "Tracker/Stage", "Length", "double"), 1234.5)

    def test_replace_with_a_part_of_the_same_tree(self):
        tree = fixture()
        layer = kelm_tools.copy(tree, "Tracker/Layer[2]")
        kelm_tools.replace(tree, "Tracker", layer)
        self.assertEqual(kelm_tools.get(tree, "Layer", "Thickness", "double"), 0.5)

    def test_append_adds_a_copy_as_last_daughter(self):
        tree = fixture()
        kelm_tools.append(tree, "Tracker", kelm_tools.copy(tree, "Tracker/Layer"))
        kelm_tools.append(tree, "", KelmModule(STAGE))
        paths = kelm_tools.paths(tree)
        self.assertEqual(paths[paths.index("Tracker/Layer[2]") + 1], "Tracker/Layer[3]")
        self.assertEqual(kelm_tools.get(tree, "Tracker/Layer[3]", "Thickness", "double"), 0.3)
        self.assertEqual(paths[-4:], ["Stage", "Stage/Tracker", "Stage/Tracker/Plane0", "Stage/Calorimeter"])

    def test_remove_deletes_the_subtree(self):
        tree = fixture()
        with live_nodes_change(self, -5):
            kelm_tools.remove(tree, "Tracker")
        with live_nodes_change(self, -1):
            kelm_tools.remove(tree, '"a/b[c]\\"d"')
        self.assertEqual(kelm_tools.paths(tree), [FIXTURE_PATHS[0]] + FIXTURE_PATHS[6:7] + FIXTURE_PATHS[8:])

    def test_namesakes_move_up_when_one_goes(self):
        tree = fixture()
        kelm_tools.remove(tree, "Tracker/Layer")
        self.assertEqual(kelm_tools.get(tree, "Tracker/Layer[1]", "Thickness", "double"), 0.5)
        raises(self, KeyError, None, kelm_tools.get, tree, "Tracker/Layer[2]", "Thickness", "double")

    def test_refused_edits_change_nothing(self):
        tree = fixture()
        before = dumps(tree)
        for call, args in [
            (kelm_tools.replace, (tree, "", KelmModule(STAGE))),
            (kelm_tools.remove, (tree, "")),
            (kelm_tools.replace, (tree, "Tracker", tree)),
            (kelm_tools.append, (tree, "Tracker/Layer", tree)),
            (kelm_tools.append, (tree, "", tree)),
        ]:
            with live_nodes_change(self, 0):
                self.assertRaises(ValueError, call, *args)
            self.assertEqual(dumps(tree), before)


if __name__ == "__main__":
    unittest.main()
