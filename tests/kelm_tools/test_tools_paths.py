"""Paths and walks: every module has one canonical path, paths() and walk()
give them in document order, each names its module back, other spellings
of a step name the same module, matching is exact, and nothing recurses on
the depth of a tree.  Bad paths are in test_tools_bad_input."""
import unittest

import kelm_tools
from kelm_test_util import as_text
from tools_test_util import FIXTURE_PATHS, fixture


def numbered(tree):
    """Gives every module of `tree` an int property Id, its place in
    document order, through its canonical path."""
    for i, path in enumerate(kelm_tools.paths(tree)):
        kelm_tools.set(tree, path, "Id", "int", i)
    return tree


def ids(tree, paths):
    return [kelm_tools.get(tree, path, "Id", "int") for path in paths]


def chain(depth, name="M"):
    """The plain form of a chain of `depth` modules below a root, built
    without recursion."""
    top = node = {"name": name}
    for _ in range(depth):
        child = {"name": name, "properties": {"int": {"Level": 0}}}
        node["children"] = [child]
        node = child
    node["properties"] = {"double": {"Deepest": 1.5}}
    return top


class CanonicalPaths(unittest.TestCase):
    def test_paths_in_document_order(self):
        self.assertEqual(kelm_tools.paths(fixture()), FIXTURE_PATHS)

    def test_each_canonical_path_names_its_own_module(self):
        # Were two paths to name one module, the later Id would overwrite
        # the earlier one.
        tree = numbered(fixture())
        self.assertEqual(ids(tree, FIXTURE_PATHS), list(range(len(FIXTURE_PATHS))))

    def test_other_spellings_name_the_same_module(self):
        tree = numbered(fixture())
        spellings = [
            ('"Tracker"', "Tracker"),
            ("Tracker/Layer[0]", "Tracker/Layer"),
            ('Tracker/"Layer"[2]', "Tracker/Layer[2]"),
            ('"a\\x2fb[c]\\"d"', '"a/b[c]\\"d"'),
            ('"tab\\x09here"', '"tab\\there"'),
            ('"Calorimeter"/"Readout"', "Calorimeter/Readout"),
            (as_text(b'"\\xc2\\xb5"'), as_text(b'"\xc2\xb5"')),
            # Bytes stand for the same text on Python 3.
            (b"Tracker/Layer[1]", "Tracker/Layer[1]"),
        ]
        for spelled, canonical in spellings:
            self.assertEqual(kelm_tools.get(tree, spelled, "Id", "int"), FIXTURE_PATHS.index(canonical), spelled)

    def test_matching_is_exact(self):
        tree = fixture()
        for path in ["tracker", "Tracker/layer", "TRACKER", '"Inner Box"', '"Tracker "', '"\\xb5"']:
            self.assertRaises(KeyError, kelm_tools.get, tree, path, "Planes", "int")


class Walks(unittest.TestCase):
    def test_walk_gives_path_depth_and_counts(self):
        self.assertEqual(kelm_tools.walk(fixture()), [
            ("", 0, 2, 7), ("Tracker", 1, 1, 4), ("Tracker/Layer", 2, 1, 0), ("Tracker/Layer[1]", 2, 1, 0),
            ('Tracker/"Inner Box"', 2, 1, 0), ("Tracker/Layer[2]", 2, 1, 0),
        ] + [(path, 1, 0, 0) for path in FIXTURE_PATHS[6:11]] + [
            ("Calorimeter", 1, 0, 1), ("Calorimeter/Readout", 2, 3, 0),
        ])

    def test_lists_are_taken_at_the_call(self):
        tree = fixture()
        paths, walk = kelm_tools.paths(tree), kelm_tools.walk(tree)
        kelm_tools.remove(tree, "Tracker")
        kelm_tools.set(tree, "", "Added", "int", 1)
        self.assertEqual(paths, FIXTURE_PATHS)
        self.assertEqual(walk[0], ("", 0, 2, 7))
        self.assertEqual(kelm_tools.walk(tree)[0], ("", 0, 3, 6))

    def test_a_single_module(self):
        tree = kelm_tools.from_string("module Alone { }")
        self.assertEqual(kelm_tools.paths(tree), [""])
        self.assertEqual(kelm_tools.walk(tree), [("", 0, 0, 0)])


class DeepTrees(unittest.TestCase):
    """A chain far deeper than any stack of C++ or Python frames could take
    with one frame a level."""

    DEPTH = 100000

    def test_a_deep_chain_through_every_function(self):
        tree = kelm_tools.from_dict(chain(self.DEPTH))
        deepest = "/".join(["M"] * self.DEPTH)
        self.assertEqual(kelm_tools.get(tree, deepest, "Deepest", "double"), 1.5)
        kelm_tools.set(tree, deepest, "Deepest", "double", 2.5)
        copied = kelm_tools.copy(tree, "M")
        self.assertEqual(kelm_tools.get(copied, deepest[2:], "Deepest", "double"), 2.5)
        self.assertEqual(kelm_tools.diff(tree, kelm_tools.from_dict(chain(self.DEPTH))),
                         [("property-changed", deepest, "double", "Deepest", "2.5", "1.5")])
        plain = kelm_tools.to_dict(tree)
        depth = 0
        while plain.get("children"):
            plain = plain["children"][0]
            depth += 1
        self.assertEqual((depth, plain["properties"]["double"]), (self.DEPTH, {"Deepest": 2.5}))
        kelm_tools.replace(tree, "M", kelm_tools.from_string("module Short { }"))
        self.assertEqual(kelm_tools.paths(tree), ["", "Short"])

    def test_paths_and_walk_of_a_deep_chain(self):
        # Paths of a chain add up to depth squared bytes, hence a shorter one.
        depth = 3000
        tree = kelm_tools.from_dict(chain(depth))
        paths = kelm_tools.paths(tree)
        self.assertEqual(paths[-1], "/".join(["M"] * depth))
        self.assertEqual(kelm_tools.walk(tree)[-1], (paths[-1], depth, 1, 0))


if __name__ == "__main__":
    unittest.main()
