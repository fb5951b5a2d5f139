"""What kelm_module's shared object exports to the dynamic linker: the
functions and data that other code may link against, and nothing else.
The two builds differ only in the initialiser's name and the file's."""
import os
import subprocess
import sysconfig
import unittest

import kelm_module
from kelm_test_util import PY2

INIT = "initkelm_module" if PY2 else "PyInit_kelm_module"
FILE_NAME = "kelm_module" + ((sysconfig.get_config_var("EXT_SUFFIX") or ".so") if not PY2 else ".so")

EXPORTED = set([
    INIT,
    "VARN::PyKelmModule::get_name(_object*, _object*, _object*)",
    "VARN::PyKelmModule::hep3vector_to_dict(CLHEP::Hep3Vector)",
    "VARN::PyKelmModule::set_property_hep3vector_one(_object*, "
    "std::__cxx11::basic_string<char, std::char_traits<char>, "
    "std::allocator<char> >, double*)",
    "VARN::PyKelmModule::will_circle(VARN::KelmModule const*, "
    "VARN::KelmModule const*)",
    "VARN::PyKelmModule::module_docstring",
    "VARN::PyKelmModule::class_docstring",
    "VARN::PyKelmModule::class_docstring_str[abi:cxx11]",
    "VARN::PyKelmModule::get_name_docstring[abi:cxx11]",
    "VARN::PyKelmModule::get_property_docstring[abi:cxx11]",
    "VARN::PyKelmModule::set_property_docstring[abi:cxx11]",
    "VARN::PyKelmModule::get_children_docstring[abi:cxx11]",
    "VARN::PyKelmModule::set_children_docstring[abi:cxx11]",
    "VARN::PyKelmModule::get_global_position_docstring[abi:cxx11]",
    "VARN::PyKelmModule::get_global_rotation_docstring[abi:cxx11]",
])


def defined_dynamic_symbols(path):
    output = subprocess.check_output(
        ["nm", "-D", "--defined-only", "-C", path]).decode()
    names = {}
    for line in output.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3:
            names[parts[2]] = parts[1]
    return names


class Exports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.path = kelm_module.__file__
        cls.symbols = defined_dynamic_symbols(cls.path)

    def test_shared_object_name(self):
        self.assertEqual(os.path.basename(self.path), FILE_NAME)

    def test_exactly_the_documented_names_are_exported(self):
        self.assertEqual(set(self.symbols), EXPORTED)

    def test_init_has_c_linkage(self):
        self.assertEqual(self.symbols[INIT], "T")
        raw = subprocess.check_output(["nm", "-D", "--defined-only",
                                       self.path]).decode()
        self.assertIn(" T %s\n" % INIT, raw)

    def test_slots_methods_and_entry_points_are_local(self):
        output = subprocess.check_output(["nm", "-C", self.path]).decode()
        for name in ["_alloc", "_init", "_free", "_str", "get_property",
                     "set_property", "get_children", "set_children",
                     "C_API::create_empty_module", "C_API::get_kelm_module",
                     "C_API::set_kelm_module"]:
            qualified = "VARN::PyKelmModule::" + name + "("
            kinds = [line.split(" ")[1] for line in output.splitlines()
                     if qualified in line]
            self.assertTrue(kinds, name + " not in the symbol table")
            self.assertTrue(all(kind.islower() for kind in kinds), name)


if __name__ == "__main__":
    unittest.main()
