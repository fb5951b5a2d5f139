"""get_children and set_children: copies out, copies in, the null entry a
C client can leave, will_circle, and chains built through the API deeper
than files allow.  Hostile arguments are in test_hostile_arguments.py."""
import gc
import os
import shutil
import sys
import tempfile
import unittest

import kelm_module
import kelm_testing
from kelm_test_util import (NOT_A_LIST, NOT_A_MODULE, NOT_INITIALISED, NOT_RESOLVED,
                            NO_CHILD, OTHER, STAGE, Subclass, empty_wrapper,
                            live_nodes_change)

KelmModule = kelm_module.KelmModule


def names(module):
    return [child.get_name() for child in module.get_children()]


class ListSubclass(list):
    pass


class GetChildren(unittest.TestCase):
    def test_children_in_order_as_parentless_copies(self):
        module = KelmModule(STAGE)
        children = module.get_children()
        self.assertEqual([c.get_name() for c in children], ["Tracker", "Calorimeter"])
        for child in children:
            self.assertIs(type(child), KelmModule)
            self.assertEqual(kelm_testing.get_node(child)[1], True)
        self.assertEqual(names(children[0]), ["Plane0"])

    def test_arguments_are_ignored(self):
        module = KelmModule(STAGE)
        self.assertEqual(names(module), ["Tracker", "Calorimeter"])
        got = module.get_children(1, "two", three=3)
        self.assertEqual([c.get_name() for c in got], ["Tracker", "Calorimeter"])

    def test_no_children_gives_empty_list(self):
        self.assertEqual(KelmModule(OTHER).get_children(), [])

    def test_each_call_copies_afresh(self):
        module = KelmModule(STAGE)
        first, second = module.get_children()[0], module.get_children()[0]
        self.assertIsNot(first, second)
        first.set_property("Planes", "int", 1)
        self.assertEqual(second.get_property("Planes", "int"), 5)
        self.assertEqual(module.get_children()[0].get_property("Planes", "int"), 5)

    def test_copies_die_with_their_wrappers(self):
        module = KelmModule(STAGE)
        with live_nodes_change(self, 0):
            children = module.get_children()
            self.assertEqual(sys.getrefcount(children), 2)
            self.assertEqual(sys.getrefcount(children[0]), 2)
            del children
        with live_nodes_change(self, 3):
            kept = module.get_children()
        del kept

    def test_null_daughter_entry_releases_what_was_made(self):
        module = KelmModule(STAGE)
        with live_nodes_change(self, 0):
            with self.assertRaises(RuntimeError) as caught:
                kelm_testing.get_children_past_null(module)
        self.assertEqual(str(caught.exception), NO_CHILD)
        self.assertEqual(names(module), ["Tracker", "Calorimeter"])

    def test_uninitialised_receivers(self):
        with self.assertRaises(TypeError) as caught:
            empty_wrapper().get_children()
        self.assertEqual(str(caught.exception), NOT_INITIALISED)
        with self.assertRaises(TypeError) as caught:
            Subclass(STAGE).get_children()
        self.assertEqual(str(caught.exception), NOT_RESOLVED)


class SetChildren(unittest.TestCase):
    def test_replaces_children_with_copies(self):
        module, other = KelmModule(STAGE), KelmModule(OTHER)
        tracker = module.get_children()[0]
        module.set_children([other, tracker])
        self.assertEqual(names(module), ["Other", "Tracker"])
        other.set_property("Length", "double", 99.0)
        self.assertEqual(module.get_children()[0].get_property("Length", "double"), 10.0)
        self.assertEqual(other.get_name(), "Other")

    def test_keyword_and_subclass_of_list(self):
        module, a, b = KelmModule(STAGE), KelmModule(OTHER), KelmModule(STAGE)
        self.assertIsNone(module.set_children(children=[a, b]))
        self.assertEqual(names(module), ["Other", "Stage"])
        module.set_children(ListSubclass([b]))
        self.assertEqual(names(module), ["Stage"])

    def test_empty_list_deletes_all_children(self):
        module = KelmModule(STAGE)
        with live_nodes_change(self, -3):
            module.set_children([])
        self.assertEqual(module.get_children(), [])

    def test_same_wrapper_twice_gives_independent_children(self):
        module, other = KelmModule(STAGE), KelmModule(OTHER)
        module.set_children([other, other])
        first, second = module.get_children()
        self.assertEqual(str(first), str(second))
        module.set_children([module.get_children()[0]])
        self.assertEqual(names(module), ["Other"])

    def test_receiver_in_its_own_list(self):
        module = KelmModule(STAGE)
        before = str(module)
        module.set_children([module])
        (only,) = module.get_children()
        self.assertEqual(str(only), before)
        self.assertEqual(names(only), ["Tracker", "Calorimeter"])
        self.assertEqual(names(module), ["Stage"])

    def test_passing_back_get_children(self):
        module = KelmModule(STAGE)
        before = str(module)
        children = module.get_children()
        texts = [str(c) for c in children]
        with live_nodes_change(self, 0):
            module.set_children(children)
        self.assertEqual(str(module), before)
        self.assertEqual([str(c) for c in children], texts)

    def test_bad_items_leave_every_former_child(self):
        module, other = KelmModule(STAGE), KelmModule(OTHER)
        before = str(module)
        for bad in [3, "Other", None, Subclass(STAGE), empty_wrapper(), [other]]:
            with live_nodes_change(self, 0):
                with self.assertRaises(TypeError) as caught:
                    module.set_children([other, bad, other])
            self.assertEqual(str(caught.exception), NOT_A_MODULE)
            self.assertEqual(str(module), before)

    def test_argument_errors(self):
        module, other = KelmModule(STAGE), KelmModule(OTHER)
        before = str(module)
        for args, kwds, message in [
                (((other,),), {}, NOT_A_LIST),
                ((None,), {}, NOT_A_LIST),
                ((other,), {}, NOT_A_LIST),
                ((), {}, None),
                (([], []), {}, None),
                ((), {"kids": []}, None)]:
            with self.assertRaises(TypeError) as caught:
                module.set_children(*args, **kwds)
            if message:
                self.assertEqual(str(caught.exception), message)
            self.assertEqual(str(module), before)

    def test_uninitialised_receiver_even_with_wrong_arguments(self):
        for args in [([KelmModule(OTHER)],), (), (1, 2), ("not a list",)]:
            with self.assertRaises(TypeError) as caught:
                empty_wrapper().set_children(*args)
            self.assertEqual(str(caught.exception), NOT_INITIALISED)
            with self.assertRaises(TypeError) as caught:
                Subclass(STAGE).set_children(*args)
            self.assertEqual(str(caught.exception), NOT_RESOLVED)

    def test_references_and_nodes_balance(self):
        module, other = KelmModule(STAGE), KelmModule(OTHER)
        children = [other, other]
        watched = [None, other, children]
        before = [sys.getrefcount(obj) for obj in watched]
        with live_nodes_change(self, -1):  # three former children, two copies
            for _ in range(1000):
                module.set_children(children)
        self.assertEqual([sys.getrefcount(obj) for obj in watched], before)


class WillCircle(unittest.TestCase):
    def test_ancestor_test(self):
        path = kelm_module.__file__
        self.assertEqual(kelm_testing.will_circle_cases(path), {
            "self": True, "parent": True, "ancestor": True,
            "child": False, "null_first": False, "null_second": False})


class ApiTreesHaveNoDepthLimit(unittest.TestCase):
    MAX_NESTING = 1000  # ReadLimits::maxNesting, the default depth limit for files

    def test_chain_deeper_than_files_allow(self):
        # Built from the leaf up, each level copying the chain below it.
        depth = self.MAX_NESTING + 500
        chain = KelmModule(OTHER)
        at_limit = None
        for level in range(2, depth + 1):
            parent = KelmModule(OTHER)
            parent.set_property("Level", "int", level)
            parent.set_children([chain])
            chain = parent
            if level == self.MAX_NESTING:
                at_limit = str(chain)
        gc.collect()
        nodes = kelm_testing.live_nodes()
        text = str(chain)
        self.assertEqual(text.count("module Other {"), depth)
        self.assertEqual(text.count("}"), depth)
        (child,) = chain.get_children()
        self.assertEqual(child.get_property("Level", "int"), depth - 1)
        self.assertEqual(str(child).count("module Other {"), depth - 1)
        self.assertEqual(kelm_testing.live_nodes(), nodes + depth - 1)
        del child

        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, "chain.module")
            with open(path, "w") as out:
                out.write(at_limit)
            self.assertEqual(str(KelmModule(path)), at_limit)
            with open(path, "w") as out:
                out.write(text)
            with self.assertRaises(ValueError) as caught:
                KelmModule(path)
            self.assertIn("modules nested deeper than %d levels" % self.MAX_NESTING,
                          str(caught.exception))
        finally:
            shutil.rmtree(folder)
        del chain, parent
        gc.collect()
        self.assertEqual(kelm_testing.live_nodes(), nodes - depth)


if __name__ == "__main__":
    unittest.main()
