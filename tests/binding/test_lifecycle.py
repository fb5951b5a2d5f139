"""Making, re-initialising and dropping wrappers, C subtypes and the
resolve rule: a wrapper's node from __init__ to deallocation.  Copies of a
wrapper are in test_copy_and_pickle.py."""
import os
import unittest

import kelm_module
import kelm_testing
from kelm_test_util import (NOT_INITIALISED, NOT_RESOLVED, OTHER, STAGE, ZERO_BYTE_ERROR,
                            Subclass, empty_wrapper, live_nodes_change)

KelmModule = kelm_module.KelmModule
STAGE_NODES = 4  # Stage, Tracker, Plane0 and Calorimeter


class Construction(unittest.TestCase):
    def test_positional_and_keyword_forms_agree(self):
        self.assertEqual(str(KelmModule(STAGE)),
                         str(KelmModule(file_name=STAGE)))

    def test_argument_errors_come_from_the_parser(self):
        cases = [
            ((), {}),
            ((1,), {}),
            ((None,), {}),
            ((STAGE, STAGE), {}),
            ((), {"filename": STAGE}),
            ((STAGE,), {"file_name": STAGE}),
        ]
        for args, kwds in cases:
            with self.assertRaises(TypeError) as caught:
                KelmModule(*args, **kwds)
            self.assertNotIn(NOT_INITIALISED, str(caught.exception))
        # A zero byte: TypeError on 2.7, ValueError on Python 3, as open() has it.
        self.assertRaises(ZERO_BYTE_ERROR, KelmModule, "stage\0.module")

    def test_missing_file_is_value_error_naming_it(self):
        with self.assertRaises(ValueError) as caught:
            KelmModule("no-such-geometry.module")
        self.assertIn("no-such-geometry.module", str(caught.exception))

    def test_relative_name_found_below_kelmfiles(self):
        root = os.path.dirname(os.path.dirname(STAGE))
        saved = os.environ.get("KELMFILES")
        configurations = os.path.join(root, "data", "Models", "Configurations")
        self.assertTrue(os.path.isdir(configurations))
        os.environ["KELMFILES"] = os.path.join(root, "data")
        try:
            module = KelmModule("beamline.module")
            self.assertEqual(module.get_name(), "Beamline")
        finally:
            if saved is None:
                del os.environ["KELMFILES"]
            else:
                os.environ["KELMFILES"] = saved

    def test_failed_construction_keeps_no_node(self):
        with live_nodes_change(self, 0):
            for _ in range(20):
                self.assertRaises(ValueError, KelmModule, "missing.module")


class Reinitialisation(unittest.TestCase):
    def test_reinit_replaces_and_deletes_former_node(self):
        module = KelmModule(STAGE)
        with live_nodes_change(self, 1 - STAGE_NODES):
            module.__init__(OTHER)  # Other is a single node
            self.assertEqual(module.get_name(), "Other")

    def test_failed_reinit_leaves_wrapper_empty(self):
        for bad in [("missing.module",), (), (42,)]:
            module = KelmModule(STAGE)
            with live_nodes_change(self, -STAGE_NODES):
                self.assertRaises((TypeError, ValueError), module.__init__, *bad)
            with self.assertRaises(TypeError) as caught:
                module.get_name()
            self.assertEqual(str(caught.exception), NOT_INITIALISED)

    def test_empty_wrapper_can_be_initialised(self):
        module = empty_wrapper()
        module.__init__(STAGE)
        self.assertEqual(module.get_name(), "Stage")


class Deallocation(unittest.TestCase):
    def test_dropping_a_wrapper_deletes_its_tree(self):
        with live_nodes_change(self, 0):
            module = KelmModule(STAGE)
            self.assertEqual(len(module.get_children()), 2)
            del module

    def test_empty_wrappers_release_only_their_record(self):
        with live_nodes_change(self, 0):
            for _ in range(1000):
                empty_wrapper()
            for items in (0, 1, 7):
                module = kelm_testing.alloc_with_items(KelmModule, items)
                self.assertIs(type(module), KelmModule)
                self.assertRaises(TypeError, module.get_name)

    def test_borrowed_node_stays_in_its_tree(self):
        module = KelmModule(OTHER)
        kelm_testing.adopt(module)
        with live_nodes_change(self, 0):
            del module
        self.assertEqual(kelm_testing.stash_size(), 1)
        with live_nodes_change(self, -2):
            kelm_testing.stash_clear()

    def test_subclass_instances_come_and_go(self):
        with live_nodes_change(self, 0):
            for _ in range(500):
                Subclass.__new__(Subclass)
                child = Subclass(STAGE)
                child.note = "subclass instances have a dict"
                del child
            self.assertRaises(TypeError, Subclass)
            self.assertRaises(ValueError, Subclass, "missing.module")


class CSubtype(unittest.TestCase):
    """A C subtype with fields of its own that inherits the allocator."""

    def test_record_has_the_subtype_size_and_starts_zeroed(self):
        Extended = kelm_testing.Extended
        with live_nodes_change(self, 0):
            for make in (lambda: Extended.__new__(Extended), lambda: Extended(STAGE),
                         lambda: kelm_testing.alloc_with_items(Extended, 3)):
                instance = make()
                self.assertIs(type(instance), Extended)
                self.assertEqual(instance.fields(), (0, "\0" * 40))
                instance.set_fields(-7, "x" * 40)
                self.assertEqual(instance.fields(), (-7, "x" * 40))
                del instance

    def test_its_node_is_kept_and_deleted_as_a_wrapper_does(self):
        instance = kelm_testing.Extended(STAGE)
        with self.assertRaises(TypeError) as caught:
            kelm_testing.get_node(instance)
        self.assertEqual(str(caught.exception), NOT_RESOLVED)
        with live_nodes_change(self, -STAGE_NODES):
            del instance


class ResolveRule(unittest.TestCase):
    """Through the C-level get_kelm_module, and through methods."""

    def test_wrapper_of_exactly_the_type_yields_its_node(self):
        self.assertEqual(kelm_testing.get_node(KelmModule(STAGE)),
                         ("Stage", True))

    def test_empty_wrapper_yields_null_without_exception(self):
        self.assertIsNone(kelm_testing.get_node(empty_wrapper()))

    def test_other_objects_are_refused(self):
        for obj in [Subclass(STAGE), 3, None, "Stage", [KelmModule(STAGE)]]:
            with self.assertRaises(TypeError) as caught:
                kelm_testing.get_node(obj)
            self.assertEqual(str(caught.exception), NOT_RESOLVED)

    def test_methods_refuse_subclass_instances(self):
        module = Subclass(STAGE)
        with self.assertRaises(TypeError) as caught:
            module.get_name()
        self.assertEqual(str(caught.exception), NOT_RESOLVED)


if __name__ == "__main__":
    unittest.main()
