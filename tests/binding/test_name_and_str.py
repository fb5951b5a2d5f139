"""get_name, str and repr: a node's name and its printable form.  The dump
format itself is the library's (tests/module_tree/WriterTest.cpp)."""
import unittest

import kelm_module
from kelm_test_util import (NOT_INITIALISED, NOT_RESOLVED, STAGE, Subclass,
                            data, empty_wrapper, reread)

KelmModule = kelm_module.KelmModule


class Name(unittest.TestCase):
    def test_arguments_of_any_kind_are_ignored(self):
        module = KelmModule(STAGE)
        calls = [((), {}), ((1, None, "x"), {}), ((), {"name": 3}),
                 (([],), {"anything": object()})]
        for args, kwds in calls:
            self.assertEqual(module.get_name(*args, **kwds), "Stage")

    def test_empty_name(self):
        self.assertEqual(KelmModule(data("unnamed.module")).get_name(), "")

    def test_children_have_their_names(self):
        names = [child.get_name() for child in KelmModule(STAGE).get_children()]
        self.assertEqual(names, ["Tracker", "Calorimeter"])


class PrintableForm(unittest.TestCase):
    def test_str_and_repr_are_the_dump(self):
        module = KelmModule(STAGE)
        text = str(module)
        self.assertEqual(repr(module), text)
        self.assertEqual(str(module), text)  # repeated calls agree
        for fragment in ["Stage", "Tracker", "Plane0", "Calorimeter",
                         "G4_Galactic", "1234.5", "(0,1,-250)"]:
            self.assertIn(fragment, text)

    def test_dump_reads_back_as_the_same_tree(self):
        module = KelmModule(STAGE)
        again = reread(module)
        self.assertEqual(str(again), str(module))
        self.assertEqual(again.get_property("Position", "hep3vector"),
                         {"x": 0.0, "y": 1.0, "z": -250.0})


class Uninitialised(unittest.TestCase):
    def test_empty_wrapper(self):
        module = empty_wrapper()
        for call in (module.get_name, lambda: str(module), lambda: repr(module)):
            with self.assertRaises(TypeError) as caught:
                call()
            self.assertEqual(str(caught.exception), NOT_INITIALISED)

    def test_subclass_instance(self):
        module = Subclass(STAGE)
        with self.assertRaises(TypeError) as caught:
            module.get_name()
        self.assertEqual(str(caught.exception), NOT_RESOLVED)
        for call in (str, repr):
            with self.assertRaises(TypeError) as caught:
                call(module)
            self.assertEqual(str(caught.exception), NOT_INITIALISED)


if __name__ == "__main__":
    unittest.main()
