"""The C-level entry points, driven from C++ by the test extension as a
client extension drives them: what each of the three does with good and
bad objects and nodes.  The wrappers get_children makes through them are
in test_children.py."""
import sys
import unittest

import kelm_module
import kelm_testing
from kelm_test_util import (C_POINTERS, NOT_INITIALISED, NOT_RESOLVED, OTHER, PY2, STAGE,
                            Subclass, empty_wrapper, live_nodes_change)

KelmModule = kelm_module.KelmModule


class CreateEmptyModule(unittest.TestCase):
    def test_empty_wrapper_of_exactly_the_type(self):
        module = kelm_testing.create_empty()
        self.assertIs(type(module), KelmModule)
        self.assertEqual(sys.getrefcount(module), 2)
        self.assertIsNone(kelm_testing.get_node(module))
        with self.assertRaises(TypeError) as caught:
            module.get_name()
        self.assertEqual(str(caught.exception), NOT_INITIALISED)


class ImportHelper(unittest.TestCase):
    """import_kelm_module() from PyKelmModule.h, as a client calls it."""

    def test_finds_the_published_functions(self):
        self.assertIs(kelm_testing.import_api(), True)

    def test_clear_errors_for_missing_or_foreign_attributes(self):
        name = C_POINTERS[1]
        published = getattr(kelm_module, name)
        # (what replaces the attribute, error, message); None removes it.
        cases = [
            (None, AttributeError, "kelm_module has no attribute %s" % name),
            (3, TypeError, "kelm_module.%s is not a C pointer object" % name),
            # The pointer object of another attribute: on Python 3 a capsule
            # under another name; 2.7's C pointer objects carry no name.
            (getattr(kelm_module, C_POINTERS[0]), TypeError,
             None if PY2 else "kelm_module.%s is not a C pointer object" % name),
        ]
        try:
            for replacement, error, message in cases:
                if replacement is None:
                    delattr(kelm_module, name)
                else:
                    setattr(kelm_module, name, replacement)
                if message is None:
                    self.assertIs(kelm_testing.import_api(), False)
                    continue
                with self.assertRaises(error) as caught:
                    kelm_testing.import_api()
                self.assertEqual(str(caught.exception), message)
        finally:
            setattr(kelm_module, name, published)
        self.assertIs(kelm_testing.import_api(), True)


class SetKelmModule(unittest.TestCase):
    def test_fresh_root_is_owned_and_deleted_with_the_wrapper(self):
        with live_nodes_change(self, 0):
            module = kelm_testing.create_empty()
            with live_nodes_change(self, 1):
                self.assertEqual(kelm_testing.set_fresh(module, "Fresh"), 1)
            self.assertEqual(kelm_testing.get_node(module), ("Fresh", True))
            self.assertEqual(module.get_name(), "Fresh")
            del module

    def test_stale_parent_link_is_cleared(self):
        with live_nodes_change(self, 0):
            module = kelm_testing.create_empty()
            self.assertEqual(kelm_testing.set_stale_child(module), (1, True))
            self.assertEqual(module.get_name(), "stale child")
            del module

    def test_second_node_replaces_and_deletes_the_first(self):
        module = kelm_testing.create_empty()
        kelm_testing.set_fresh(module, "First")
        with live_nodes_change(self, 0):
            self.assertEqual(kelm_testing.set_fresh(module, "Second"), 1)
        self.assertEqual(module.get_name(), "Second")

    def test_same_node_deletes_nothing(self):
        module = KelmModule(STAGE)
        with live_nodes_change(self, 0):
            self.assertEqual(kelm_testing.set_same(module), 1)
        self.assertEqual(module.get_name(), "Stage")
        self.assertEqual(len(module.get_children()), 2)

    def test_null_node_empties_without_deleting(self):
        module = KelmModule(OTHER)
        with live_nodes_change(self, 0):
            self.assertEqual(kelm_testing.set_null(module), 1)
        self.assertIsNone(kelm_testing.get_node(module))
        self.assertEqual(kelm_testing.stash_size(), 1)
        with live_nodes_change(self, 0):
            del module
        with live_nodes_change(self, -1):
            kelm_testing.stash_clear()
        empty = empty_wrapper()
        self.assertEqual(kelm_testing.set_null(empty), 1)
        self.assertEqual(kelm_testing.stash_size(), 0)

    def test_refused_objects(self):
        with live_nodes_change(self, 0):
            for obj in [[], None, 7, Subclass(STAGE), Subclass.__new__(Subclass)]:
                result, parent_kept, error, message = kelm_testing.set_refused(obj)
                self.assertEqual((result, parent_kept), (0, True), obj)
                self.assertIs(error, TypeError)
                self.assertEqual(message, NOT_RESOLVED)

    def test_refused_handover_leaves_the_subclass_instance(self):
        module = Subclass(STAGE)
        with live_nodes_change(self, 0):
            with self.assertRaises(TypeError) as caught:
                kelm_testing.set_fresh(module, "Intruder")
        self.assertEqual(str(caught.exception), NOT_RESOLVED)
        with self.assertRaises(TypeError) as caught:
            module.get_name()
        self.assertEqual(str(caught.exception), NOT_RESOLVED)


if __name__ == "__main__":
    unittest.main()
