"""What only Python 3 has: texts as str (decoded from UTF-8 with
surrogateescape) or bytes, bytes that are not UTF-8, os.PathLike file
names, and the C-level entry points as named capsules.  Everything that
both interpreters share is in the suite of its subject; under 2.7 this
suite is skipped."""
import ctypes
import os
import shutil
import tempfile
import unittest

import kelm_module
from kelm_test_util import (C_POINTERS, OTHER, PY2, STAGE, UNKNOWN_TYPE, PathLike, as_bytes, as_text,
                            live_nodes_change, reread)

KelmModule = kelm_module.KelmModule

# Bytes that are not UTF-8: a lone continuation byte, a lead byte without
# its continuation, 0xff; and valid UTF-8 beside them.
RAW_NAME = b"Det\xff\x80 \xc2\xb5m"
RAW_VALUE = b"\xe2\x82 \xfe caf\xc3\xa9"


@unittest.skipIf(PY2, "Python 3 only: 2.7 takes and gives byte strings")
class Text(unittest.TestCase):
    def test_undecodable_bytes_round_trip_through_str(self):
        module = KelmModule(STAGE)
        module.set_property(RAW_NAME, "string", RAW_VALUE)
        name, value = as_text(RAW_NAME), as_text(RAW_VALUE)
        self.assertEqual(module.get_property(name, "string"), value)
        self.assertEqual(as_bytes(module.get_property(RAW_NAME, b"string")), RAW_VALUE)
        # What is handed out goes back in as the same bytes.
        module.set_property(name, "string", module.get_property(name, "string") + "!")
        self.assertEqual(module.get_property(RAW_NAME, "string"), value + "!")
        # Through the dump and a file, names of modules included.
        module.set_children([reread(module)])
        again = reread(module)
        self.assertEqual(str(again), str(module))
        self.assertEqual(again.get_children()[0].get_property(name, "string"), value + "!")

    def test_module_names_and_dumps_keep_their_bytes(self):
        folder = tempfile.mkdtemp()
        try:
            path = os.path.join(folder, "raw.module")
            with open(path, "wb") as out:
                out.write(b'module "' + RAW_NAME + b'" {\n    string S = "' + RAW_VALUE + b'"\n}\n')
            module = KelmModule(path)
        finally:
            shutil.rmtree(folder)
        self.assertEqual(module.get_name(), as_text(RAW_NAME))
        self.assertEqual(module.get_property("S", "string"), as_text(RAW_VALUE))
        self.assertEqual(as_bytes(str(module)).count(RAW_NAME), 1)

    def test_str_and_bytes_store_the_same_bytes(self):
        module = KelmModule(STAGE)
        module.set_property("\u00b5-metal", "string", "\u4e2d")
        self.assertEqual(module.get_property(b"\xc2\xb5-metal", b"STRING"), "\u4e2d")
        module.set_property(b"\xc2\xb5-metal", b"string", b"\xe4\xb8\xad\xe6\x96\x87")
        self.assertEqual(module.get_property("\u00b5-metal", "string"), "\u4e2d\u6587")
        self.assertEqual(str(module).count("\u00b5-metal"), 1)
        for kind, value in [("int", 3), ("double", 2.5), ("bool", 1),
                            ("hep3vector", {"x": 1.0, "y": 2.0, "z": 3.0})]:
            module.set_property(b"B", kind.encode(), value)
            self.assertEqual(module.get_property("B", kind), value)

    def test_messages_quote_bytes_as_texts_are_given(self):
        module = KelmModule(STAGE)
        with self.assertRaises(TypeError) as caught:
            module.get_property("Length", b"\xffDOUBLE")
        self.assertEqual(str(caught.exception), UNKNOWN_TYPE % "\udcffdouble")
        with self.assertRaises(KeyError) as caught:
            module.get_property(RAW_NAME, "double")
        self.assertIn("'%s'" % as_text(RAW_NAME), caught.exception.args[0])

    def test_texts_that_cannot_become_bytes_change_nothing(self):
        module = KelmModule(STAGE)
        before = str(module)
        # A surrogate that no byte was escaped to: high, or the escape of an
        # ASCII byte, which surrogateescape never makes.
        for bad in ["\ud800", "x\udc41", "\udfff"]:
            for call in [lambda: module.set_property(bad, "string", "v"),
                         lambda: module.set_property("N", bad, "v"),
                         lambda: module.set_property("N", "string", bad),
                         lambda: module.get_property(bad, "string"),
                         lambda: KelmModule(bad)]:
                with self.assertRaises(UnicodeEncodeError):
                    call()
                self.assertEqual(str(module), before)

    def test_other_types_are_refused_by_argument(self):
        module = KelmModule(STAGE)
        cases = [
            (lambda: module.get_property(bytearray(b"Length"), "double"), TypeError,
             "argument 'name' must be str or bytes, not bytearray"),
            (lambda: module.set_property("N", memoryview(b"int"), 1), TypeError,
             "argument 'type' must be str or bytes, not memoryview"),
            (lambda: module.set_property("N", "string", 5), TypeError,
             "argument 'value' must be str or bytes, not int"),
            (lambda: module.get_property(b"Length\0", "double"), ValueError, "embedded null byte"),
            (lambda: module.get_property("Length\0", "double"), ValueError, "embedded null character"),
        ]
        for call, error, message in cases:
            with self.assertRaises(error) as caught:
                call()
            self.assertEqual(str(caught.exception), message)


@unittest.skipIf(PY2, "Python 3 only: os.PathLike")
class FileNames(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_str_bytes_and_path_like_name_the_same_file(self):
        import pathlib
        expected = str(KelmModule(STAGE))
        for name in [STAGE, os.fsencode(STAGE), pathlib.Path(STAGE), PathLike(STAGE),
                     PathLike(os.fsencode(STAGE))]:
            self.assertEqual(str(KelmModule(name)), expected, repr(name))
            self.assertEqual(str(KelmModule(file_name=name)), expected, repr(name))

    def test_undecodable_file_names(self):
        raw = os.path.join(os.fsencode(self.folder), b"geo\xff.module")
        shutil.copy(os.fsencode(OTHER), raw)
        for name in [raw, os.fsdecode(raw), PathLike(raw)]:
            self.assertEqual(KelmModule(name).get_name(), "Other")
        with self.assertRaises(ValueError) as caught:
            KelmModule(raw + b".missing")
        self.assertIn(os.fsdecode(raw), str(caught.exception))

    def test_path_like_errors_are_the_interpreter_s(self):
        with live_nodes_change(self, 0):
            for name, error in [(PathLike(3), TypeError), (PathLike(STAGE + "\0"), ValueError),
                                (bytearray(os.fsencode(STAGE)), TypeError)]:
                self.assertRaises(error, KelmModule, name)


@unittest.skipIf(PY2, "Python 3 only: 2.7 publishes nameless CObjects")
class Capsules(unittest.TestCase):
    def test_named_capsules_that_capsule_import_finds(self):
        api = ctypes.pythonapi
        api.PyCapsule_GetName.restype = ctypes.c_char_p
        api.PyCapsule_GetName.argtypes = [ctypes.py_object]
        api.PyCapsule_GetPointer.restype = ctypes.c_void_p
        api.PyCapsule_GetPointer.argtypes = [ctypes.py_object, ctypes.c_char_p]
        api.PyCapsule_Import.restype = ctypes.c_void_p
        api.PyCapsule_Import.argtypes = [ctypes.c_char_p, ctypes.c_int]
        addresses = set()
        for attribute in C_POINTERS:
            full = ("kelm_module." + attribute).encode()
            capsule = getattr(kelm_module, attribute)
            self.assertEqual(api.PyCapsule_GetName(capsule), full)
            address = api.PyCapsule_GetPointer(capsule, full)
            self.assertTrue(address)
            self.assertEqual(api.PyCapsule_Import(full, 0), address)
            addresses.add(address)
        self.assertEqual(len(addresses), 3)


if __name__ == "__main__":
    unittest.main()
