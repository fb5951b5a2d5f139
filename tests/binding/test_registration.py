"""The module, its type, their docstrings and attributes: what an import
gives a script."""
import types
import unittest

import kelm_module
from kelm_test_util import C_POINTER_TYPE, C_POINTERS, Subclass

CLASS_DOC = (
    "KelmModule provides bindings for defining geometries.\n\n"
    "\n"
    "KelmModules are representations of the VARN geometry and.\n"
    "fields. They are structured as a tree; for now the tree is\n"
    "mono-directional. Each level of the tree holds properties that\n"
    "reflect the geometry objects at that level and child modules\n"
    "that can be used to access lower level geometry objects. \n"
    "\n"
    "See VARN documentation chapter \"How to Define a Geometry\".\n"
    "\n"
    "__init__(file_name)\n"
    "  Constructor for a new KelmModule.\n"
    "    - file_name (string) name of the file from which to read\n"
    "    the KelmModule file. Either a path relative to the current\n"
    "    directory or relative to the"
    "         ${KELMFILES}/Models/Configurations/\n"
    "    environment variable\n"
    "  Returns a KelmModule object\n")

METHOD_DOCS = {
    "get_name": (
        "Get the name of this KelmModule\n\n"
        "  Takes no arguments.\n"
        "Returns a python string containing the module name."),
    "get_property": (
        "Returns the value of a particular KelmModule property\n\n"
        "  - name (string) name of the property\n"
        "  - type (string) type of the property\n"
        "Returns a value of the appropriate type"),
    "set_property": (
        "Sets the value of a particular KelmModule property\n\n"
        "  - name (string) name of the property\n"
        "  - type (string) type of the property\n"
        "  - value (type) value to be set - should be convertible to\n"
        "    the appropriate type\n"
        "Returns None"),
    "get_children": (
        "Get child modules of this KelmModule\n\n"
        "  Takes no arguments.\n"
        "Returns a python list containing a deep copy of all child\n"
        "KelmModules."),
    "set_children": (
        "Set child modules of this KelmModule\n\n"
        "  - children (list) list of KelmModule objects. The existing\n"
        "  children will be replaced by deep copies of those in the\n"
        "  list. The parent module of the children is updated to this\n"
        "  KelmModule.\n"
        "Returns None."),
}



class Docstrings(unittest.TestCase):
    def test_module_docstring(self):
        self.assertEqual(
            kelm_module.__doc__,
            "kelm_module for geometry and field definitions including "
            "KelmModule class")

    def test_class_docstring(self):
        doc = kelm_module.KelmModule.__doc__
        self.assertEqual(doc, CLASS_DOC)
        self.assertIn("the         ${KELMFILES}", doc)
        self.assertTrue(doc.endswith("object\n"))

    def test_method_docstrings(self):
        for name, expected in sorted(METHOD_DOCS.items()):
            method = getattr(kelm_module.KelmModule, name)
            self.assertEqual(method.__doc__, expected, name)
            self.assertFalse(method.__doc__.endswith("\n"), name)


class Attributes(unittest.TestCase):
    def test_type_names(self):
        self.assertEqual(kelm_module.KelmModule.__name__, "KelmModule")
        self.assertEqual(kelm_module.KelmModule.__module__, "kelm_module")

    def test_methods_are_exactly_the_five(self):
        own = set(name for name in vars(kelm_module.KelmModule)
                  if not name.startswith("__"))
        self.assertEqual(own, set(METHOD_DOCS))
        for absent in ("get_global_position", "get_global_rotation"):
            self.assertFalse(hasattr(kelm_module.KelmModule, absent))

    def test_module_has_no_functions(self):
        public = set(name for name in dir(kelm_module)
                     if not name.startswith("__"))
        self.assertEqual(public, set(["KelmModule"] + C_POINTERS))
        for name in C_POINTERS:
            self.assertEqual(type(getattr(kelm_module, name)).__name__,
                             C_POINTER_TYPE)
        self.assertFalse(any(isinstance(value, types.BuiltinFunctionType)
                             for value in vars(kelm_module).values()))

    def test_type_can_be_subclassed(self):
        self.assertTrue(issubclass(Subclass, kelm_module.KelmModule))

    def test_instances_take_no_attributes(self):
        module = kelm_module.KelmModule.__new__(kelm_module.KelmModule)
        with self.assertRaises(AttributeError):
            module.colour = "red"


if __name__ == "__main__":
    unittest.main()
