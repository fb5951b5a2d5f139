# -*- coding: utf-8 -*-
"""get_property and set_property: type names, the values of each type and
their round trip, store semantics, locales and the documented failures.
Hostile arguments are in test_hostile_arguments.py."""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import kelm_module
from kelm_test_util import (UNENCODABLE, INTEGER_TYPES, NOT_A_DICT, NOT_A_NUMBER, NOT_INITIALISED, NO_XYZ, PY2,
                            UNKNOWN_TYPE, STAGE, ZERO_BYTE_ERROR, Subclass, as_text, by_interpreter,
                            clear_exception, empty_wrapper, live_nodes_change, reread)

KelmModule = kelm_module.KelmModule
INT_MAX = 2 ** 31 - 1
INT_MIN = -2 ** 31


def bits(value):
    return struct.pack("<d", value)


def vector(x, y, z):
    return {"x": x, "y": y, "z": z}


class DictSubclass(dict):
    pass


class RoundTrip(unittest.TestCase):
    # (type name, value stored, value read back)
    CASES = [
        ("bool", True, 1), ("bool", False, 0), ("boolean", 1, 1),
        ("bool", 2, 1), ("bool", -1, 1), ("bool", 0, 0), ("BOOL", INTEGER_TYPES[-1](7), 1),
        ("int", 0, 0), ("int", INT_MAX, INT_MAX), ("int", INT_MIN, INT_MIN),
        ("int", -42, -42), ("INT", True, 1),
        ("string", "", ""), ("string", "G4_Galactic", "G4_Galactic"),
        ("string", ' with "quotes", \\ and  blanks ', ' with "quotes", \\ and  blanks '),
        ("string", "line\nbreak\ttab", "line\nbreak\ttab"),
        ("string", "μ-metal 中", "μ-metal 中"), ("String", u"ascii", "ascii"),
        ("double", 1234.5, 1234.5), ("double", 0.1, 0.1), ("double", -0.0, -0.0),
        ("double", float("inf"), float("inf")), ("double", float("-inf"), float("-inf")),
        ("double", 5e-324, 5e-324), ("double", sys.float_info.max, sys.float_info.max),
        ("double", 1.0 / 3, 1.0 / 3), ("double", 3, 3.0), ("Double", 2 ** 70, float(2 ** 70)),
        ("hep3vector", vector(0.0, 1.0, -250.0), vector(0.0, 1.0, -250.0)),
        ("hep3vector", vector(0.0, 0.0, 0.0), vector(0.0, 0.0, 0.0)),
        ("Hep3Vector", vector(0.1, -0.0, float("inf")), vector(0.1, -0.0, float("inf"))),
        ("HEP3VECTOR", vector(1, INTEGER_TYPES[-1](2), 3.5), vector(1.0, 2.0, 3.5)),
        ("hep3vector", DictSubclass(x=1.0, y=2.0, z=3.0, t=4.0), vector(1.0, 2.0, 3.0)),
    ]

    def test_values_come_back_exactly(self):
        module = KelmModule(STAGE)
        for type_name, value, expected in self.CASES:
            self.assertIsNone(module.set_property("P", type_name, value))
            got = module.get_property("P", type_name)
            self.assertIs(type(got), type(expected), (type_name, value))
            if isinstance(expected, float):
                self.assertEqual(bits(got), bits(expected), (type_name, value))
            elif isinstance(expected, dict):
                self.assertEqual(sorted(got), ["x", "y", "z"])
                for key in "xyz":
                    self.assertIs(type(got[key]), float)
                    self.assertEqual(bits(got[key]), bits(expected[key]),
                                     (type_name, value, key))
            else:
                self.assertEqual(got, expected, (type_name, value))

    # (bits stored, bits read back): a NaN keeps its sign, not its payload.
    NANS = [
        (0x7ff8000000000000, 0x7ff8000000000000),  # the default quiet NaN
        (0xfff8000000000000, 0xfff8000000000000),  # ... with the sign bit
        (0x7ff8000000000123, 0x7ff8000000000000),  # quiet, with a payload
        (0xfff800000000abcd, 0xfff8000000000000),
        (0x7ff0000000000001, 0x7ff8000000000000),  # signalling
        (0xfff4000000000000, 0xfff8000000000000),
    ]

    def test_nan_keeps_its_sign_and_loses_its_payload(self):
        def nan(bits):
            return struct.unpack("<d", struct.pack("<Q", bits))[0]
        module = KelmModule(STAGE)
        for stored, expected in self.NANS:
            module.set_property("N", "double", nan(stored))
            module.set_property("V", "hep3vector", vector(0.0, nan(stored), 0.0))
            again = reread(module)
            got = [module.get_property("N", "double"), module.get_property("V", "hep3vector")["y"],
                   again.get_property("N", "double"), again.get_property("V", "hep3vector")["y"]]
            self.assertEqual([bits(value) for value in got], [bits(nan(expected))] * 4, hex(stored))

    def test_bool_is_an_int_never_a_script_bool(self):
        module = KelmModule(STAGE)
        self.assertIs(type(module.get_property("Active", "bool")), int)
        self.assertEqual(module.get_property("Active", "boolean"), 1)

    def test_keyword_forms(self):
        module = KelmModule(STAGE)
        module.set_property(value=12.5, type="DOUBLE", name="Length")
        self.assertEqual(module.get_property(type="double", name="Length"), 12.5)
        module.set_property("Length", type="double", value=1.5)
        self.assertEqual(module.get_property("Length", type="double"), 1.5)

    def test_dump_shows_stored_properties_and_reads_back(self):
        module = KelmModule(STAGE)
        module.set_property("Awkward name", "string", 'say "hi"\n')
        module.set_property("Offset", "hep3vector", vector(0.5, -0.0, 1e300))
        again = reread(module)
        self.assertEqual(str(again), str(module))
        self.assertEqual(again.get_property("Awkward name", "string"), 'say "hi"\n')
        self.assertEqual(again.get_property("Offset", "hep3vector"),
                         vector(0.5, -0.0, 1e300))


TURKISH = "tr_TR.ISO-8859-9"

# Run in a child interpreter under the Turkish locale: prints the repr of
# what each call gives, or of the exception it raises.
TURKISH_CHILD = r"""
import ctypes, locale, sys
import kelm_module
locale.setlocale(locale.LC_ALL, sys.argv[1])
module = kelm_module.KelmModule(sys.argv[2])
def outcome(call, *args):
    try:
        return call(*args)
    except TypeError as error:
        return str(error)
print(repr({
    # Proves the locale is in force: the C library lower-cases I to a
    # dotless i (0xfd) in it.
    "tolower(I)": ctypes.CDLL(None).tolower(ord("I")),
    "INT": outcome(module.get_property, "NumberOfLayers", "INT"),
    "BOOLEAN": outcome(module.get_property, "Active", "BOOLEAN"),
    "HEP3VECTOR": outcome(module.get_property, "Position", "HEP3VECTOR"),
    "STRING": outcome(module.get_property, "Material", "STRING"),
    "set INT": outcome(module.set_property, "NumberOfLayers", "INT", 7),
    "after set": outcome(module.get_property, "NumberOfLayers", "int"),
    "FLOAT I": outcome(module.get_property, "Length", "FLOAT I"),
    "non-ASCII": outcome(module.set_property, "Length", "\xc7IFT", 1.0),
}))
"""


class TurkishLocale(unittest.TestCase):
    """Type names are lower-cased in ASCII whatever the process's locale,
    where the C library would make "I" a dotless i in a Turkish one."""

    maxDiff = None

    def test_type_names_match_and_are_reported_as_in_the_c_locale(self):
        folder = tempfile.mkdtemp()
        try:
            try:
                build = subprocess.Popen(
                    ["localedef", "-i", "tr_TR", "-f", "ISO-8859-9", os.path.join(folder, TURKISH)],
                    stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
            except OSError as error:
                self.skipTest("cannot run localedef: %s" % error)
            messages = build.communicate()[0]
            # localedef exits 1 for mere warnings; what counts is the locale.
            if not os.path.isdir(os.path.join(folder, TURKISH)):
                self.skipTest("localedef could not make %s: %s" % (TURKISH, messages.strip()))
            environment = dict(os.environ, LOCPATH=folder)
            child = subprocess.Popen([sys.executable, "-c", TURKISH_CHILD, TURKISH, STAGE],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=environment)
            out, err = child.communicate()
            self.assertEqual(child.returncode, 0, err)
        finally:
            shutil.rmtree(folder)
        self.assertEqual(eval(out if PY2 else out.decode("utf-8")), {
            "tolower(I)": 0xfd,
            "INT": 12,
            "BOOLEAN": 1,
            "HEP3VECTOR": {"x": 0.0, "y": 1.0, "z": -250.0},
            "STRING": "G4_Galactic",
            "set INT": None,
            "after set": 7,
            "FLOAT I": UNKNOWN_TYPE % "float i",
            "non-ASCII": UNKNOWN_TYPE % "\xc7ift",
        })


class StoreSemantics(unittest.TestCase):
    def test_names_are_case_sensitive(self):
        module = KelmModule(STAGE)
        module.set_property("length", "double", 1.0)
        module.set_property("LENGTH", "double", 2.0)
        self.assertEqual(module.get_property("length", "double"), 1.0)
        self.assertEqual(module.get_property("LENGTH", "double"), 2.0)
        self.assertEqual(module.get_property("Length", "double"), 1234.5)

    def test_same_name_in_two_types_is_two_properties(self):
        module = KelmModule(STAGE)
        module.set_property("Count", "int", 3)
        module.set_property("Count", "double", 3.5)
        self.assertEqual(module.get_property("Count", "int"), 3)
        self.assertEqual(module.get_property("Count", "double"), 3.5)
        module.set_property("Count", "int", 4)
        self.assertEqual(module.get_property("Count", "int"), 4)
        self.assertEqual(str(module).count("Count"), 2)

    def test_store_on_a_child_copy_leaves_the_parent(self):
        module = KelmModule(STAGE)
        child = module.get_children()[0]
        child.set_property("Planes", "int", 99)
        self.assertEqual(module.get_children()[0].get_property("Planes", "int"), 5)


class Failures(unittest.TestCase):
    # (method, args, kwds, exception type, message or None for the interpreter's own)
    CASES = [
        ("get", ("Length", "float"), {}, TypeError, UNKNOWN_TYPE % "float"),
        ("get", ("Length", "Float"), {}, TypeError, UNKNOWN_TYPE % "float"),
        ("get", ("Length", " double"), {}, TypeError, UNKNOWN_TYPE % " double"),
        ("get", ("Length", "double "), {}, TypeError, UNKNOWN_TYPE % "double "),
        ("get", ("Length", ""), {}, TypeError, UNKNOWN_TYPE % ""),
        ("get", ("NoSuchProperty", "Vector"), {}, TypeError, UNKNOWN_TYPE % "vector"),
        ("get", ("Length",), {}, TypeError, None),
        ("get", ("Length", "double", "x"), {}, TypeError, None),
        ("get", ("Length", 3), {}, TypeError, None),
        ("get", (), {"name": "Length", "kind": "double"}, TypeError, None),
        ("set", ("Length", "float", 1.0), {}, TypeError, UNKNOWN_TYPE % "float"),
        ("set", ("Length", " Double", 1.0), {}, TypeError, UNKNOWN_TYPE % " double"),
        ("set", ("Length", "double"), {}, TypeError, None),
        ("set", ("Length", "double", 1.0, 2.0), {}, TypeError, None),
        ("set", (None, "double", 1.0), {}, TypeError, None),
        ("set", ("Length", "double", "1.5"), {}, TypeError, None),
        ("set", ("Length", "double", None), {}, TypeError, None),
        ("set", ("NumberOfLayers", "int", 1.5), {}, TypeError, None),
        ("set", ("NumberOfLayers", "int", 2 ** 31), {}, OverflowError, None),
        ("set", ("Active", "bool", "yes"), {}, TypeError, None),
        ("set", ("Material", "string", 5), {}, TypeError, None),
        ("set", ("Material", "string", "nul\0byte"), {}, ZERO_BYTE_ERROR, None),
        ("set", ("Material", "string", UNENCODABLE), {}, UnicodeEncodeError, None),
        ("set", ("Position", "hep3vector", [0, 1, 2]), {}, TypeError,
         NOT_A_DICT),
        ("set", ("Position", "hep3vector", None), {}, TypeError,
         NOT_A_DICT),
        ("set", ("Position", "hep3vector", {"x": "a", "z": 1.0}), {}, TypeError,
         NOT_A_NUMBER % "x"),
        ("set", ("Position", "hep3vector", {"y": 1.0, "z": "bad"}), {}, KeyError,
         NO_XYZ),
        ("set", ("Position", "hep3vector", {"x": 1.0, "y": 2.0}), {}, KeyError,
         NO_XYZ),
        ("set", ("Position", "hep3vector", {"x": 1.0, "y": 2.0, "z": None}), {},
         TypeError, NOT_A_NUMBER % "z"),
    ]

    def test_failures_raise_and_change_nothing(self):
        module = KelmModule(STAGE)
        before = str(module)
        for method, args, kwds, error, message in self.CASES:
            call = getattr(module, method + "_property")
            with self.assertRaises(error) as caught:
                call(*args, **kwds)
            if message is not None:
                self.assertEqual(caught.exception.args[0], message,
                                 (method, args))
            self.assertEqual(str(module), before, (method, args))

    def test_missing_property_is_key_error_with_the_library_text(self):
        module = KelmModule(STAGE)
        for name, type_name in [("NoSuch", "double"), ("Length", "int"),
                                ("length", "double"), ("Position", "bool"),
                                ("", "hep3vector"), ("material", "String")]:
            with self.assertRaises(KeyError) as caught:
                module.get_property(name, type_name)
            text = caught.exception.args[0]
            self.assertIn("'%s'" % name, text)
            self.assertIn("Stage", text)

    def test_uninitialised_whatever_the_arguments(self):
        for module in (empty_wrapper(), Subclass(STAGE)):
            for call, args in [(module.get_property, ("Length", "double")),
                               (module.get_property, ()),
                               (module.get_property, (1, 2, 3)),
                               (module.set_property, ("Length", "double", 1.0)),
                               (module.set_property, ()),
                               (module.set_property, ("L", "nonsense", None))]:
                with self.assertRaises(TypeError) as caught:
                    call(*args)
                self.assertEqual(str(caught.exception), NOT_INITIALISED)


class References(unittest.TestCase):
    def test_set_property_neither_keeps_nor_drops_references(self):
        module = KelmModule(STAGE)
        name, type_name = "Some name", "double"
        value = 12345.678
        vec = {"x": 1.5, "y": 2.5, "z": 3.5}
        watched = [None, name, type_name, value, vec, vec["x"]]

        def calls(rounds):
            for _ in range(rounds):
                module.set_property(name, type_name, value)
                module.set_property("V", "hep3vector", vec)
                try:
                    module.set_property(name, type_name, "not a number")
                except TypeError:
                    pass
            clear_exception()

        calls(10)  # warm up: first calls may create lasting objects
        before = [sys.getrefcount(obj) for obj in watched]
        calls(10000)
        self.assertEqual([sys.getrefcount(obj) for obj in watched], before)

    def test_returned_values_are_owned_by_the_caller(self):
        module = KelmModule(STAGE)
        module.set_property("Big", "int", 10 ** 6)
        module.set_property("Text", "string", "some text that is not interned")
        for name, type_name in [("Length", "double"), ("Big", "int"),
                                ("Text", "string"), ("Position", "hep3vector")]:
            value = module.get_property(name, type_name)
            self.assertEqual(sys.getrefcount(value), 2, type_name)
            if isinstance(value, dict):
                for key in value:
                    self.assertEqual(sys.getrefcount(value[key]), 2)
        # Once first: Python 3 keeps a reference to None in a cache the
        # first failing call fills.
        self.assertRaises(KeyError, module.get_property, "Nothing", "int")
        clear_exception()
        none_before = sys.getrefcount(None)
        for _ in range(1000):
            self.assertRaises(KeyError, module.get_property, "Nothing", "int")
        clear_exception()
        self.assertEqual(sys.getrefcount(None), none_before)

    def test_no_nodes_leak(self):
        with live_nodes_change(self, 0):
            module = KelmModule(STAGE)
            for i in range(100):
                module.set_property("P%d" % i, "string", "x" * i)
                module.get_property("P%d" % i, "string")
            del module


if __name__ == "__main__":
    unittest.main()
