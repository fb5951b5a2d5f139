"""Trees from text, saved to files and compared: from_string reads as
KelmModule(file_name) reads a file, save writes the dump atomically and
reports failures as IOError with the errno and the file name, diff lists
the differences as tuples in document order.  The atomic save's every
failure step is tested in C++ (AtomicSaveTest); here what scripts see."""
import contextlib
import errno
import os
import resource
import shutil
import signal
import tempfile
import unittest

import kelm_module
import kelm_tools
from kelm_test_util import PY2, STAGE, ZERO_BYTE_ERROR, Boom, PathLike, as_bytes
from tools_test_util import dumps, fixture, raises

KelmModule = kelm_module.KelmModule


@contextlib.contextmanager
def folder():
    path = tempfile.mkdtemp()
    try:
        yield path
    finally:
        shutil.rmtree(path)


@contextlib.contextmanager
def working_directory(path):
    former = os.getcwd()
    os.chdir(path)
    try:
        yield
    finally:
        os.chdir(former)


def write(path, text):
    with open(path, "wb") as out:
        out.write(as_bytes(text))


def read(path):
    with open(path, "rb") as f:
        return f.read()


class FromString(unittest.TestCase):
    BAD_TEXTS = [
        "module A { double Length = 1.5x }",
        "module A { int N = 1\n int N = 2 }",
        "module A {",
        "modul A { }",
        'module A { include "no-such-part.module" }',
        "",
        # The text is the file's content, not a C string: a zero byte is
        # the file's error, with its place.
        "module A {\0 }",
        "module A { }\0",
    ]

    def test_reads_as_a_file_reads(self):
        with folder() as where:
            path = os.path.join(where, "stage.module")
            write(path, read(STAGE) if PY2 else read(STAGE).decode("utf-8"))
            self.assertEqual(str(kelm_tools.from_string(read(STAGE).decode("utf-8"))), str(KelmModule(STAGE)))
            for text in self.BAD_TEXTS:
                write(path, text)
                with self.assertRaises(ValueError) as from_file:
                    KelmModule(path)
                raises(self, ValueError, from_file.exception.args[0], kelm_tools.from_string, text, path)

    def test_default_file_name_and_includes_from_the_current_directory(self):
        with folder() as where:
            os.mkdir(os.path.join(where, "sub"))
            write(os.path.join(where, "part.module"), "module Part { int Here = 1 }")
            write(os.path.join(where, "sub", "part.module"), "module Part { int Here = 2 }")
            text = 'module Top { include "part.module" }'
            with working_directory(where):
                self.assertEqual(kelm_tools.get(kelm_tools.from_string(text), "Part", "Here", "int"), 1)
                # Beside the file named, as for a file of that name.
                top = kelm_tools.from_string(text, file_name=os.path.join("sub", "top.module"))
                self.assertEqual(kelm_tools.get(top, "Part", "Here", "int"), 2)
                raises(self, ValueError,
                       "<string>:1:7: expected a module name (a name or a quoted string), found end of file",
                       kelm_tools.from_string, "module")

    def test_text_arguments(self):
        self.assertEqual(kelm_tools.from_string(b"module Bytes { }").get_name(), "Bytes")
        raises(self, ValueError, "<string>:1:11: zero byte in the file; module files are text",
               kelm_tools.from_string, b"module A {\0 }")
        self.assertRaises(ZERO_BYTE_ERROR, kelm_tools.from_string, "module A { }", "a\0.module")
        self.assertRaises(TypeError, kelm_tools.from_string, 5)
        if not PY2:
            self.assertEqual(kelm_tools.from_string("module A { }", PathLike("x.module")).get_name(), "A")


class FileSizeLimit(object):
    """Lowers the size a file may grow to, so that a write fails part way,
    and ignores the signal that such a write would raise."""

    def __init__(self, size):
        self.size = size

    def __enter__(self):
        self.former = resource.getrlimit(resource.RLIMIT_FSIZE)
        self.handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (self.size, self.former[1]))

    def __exit__(self, *exc):
        resource.setrlimit(resource.RLIMIT_FSIZE, self.former)
        signal.signal(signal.SIGXFSZ, self.handler)


class Save(unittest.TestCase):
    def test_writes_the_dump(self):
        tree = fixture()
        with folder() as where:
            path = os.path.join(where, "tree.module")
            write(path, "module Old { }")
            os.chmod(path, 0o640)
            self.assertIsNone(kelm_tools.save(tree, path))
            self.assertEqual(read(path), as_bytes(str(tree)))
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o640)
            self.assertEqual(kelm_tools.diff(KelmModule(path), tree), [])
            self.assertEqual(os.listdir(where), ["tree.module"])
            if not PY2:
                kelm_tools.save(tree, PathLike(path.encode()))
                self.assertEqual(read(path), as_bytes(str(tree)))

    def test_names_as_long_as_a_file_name_can_be(self):
        # The temporary's name added about 20 bytes to the target's.
        tree = fixture()
        with folder() as where:
            path = os.path.join(where, "n" * (255 - len(".module")) + ".module")
            kelm_tools.save(tree, path)
            self.assertEqual(read(path), as_bytes(str(tree)))
            self.assertEqual(os.listdir(where), [os.path.basename(path)])

    def test_failures_are_io_errors_with_errno_and_file_name(self):
        tree = fixture()
        with folder() as where:
            missing = os.path.join(where, "no-folder", "tree.module")
            cases = [
                (missing, errno.ENOENT, "cannot save '%s': creating a temporary file in '%s': %s" %
                 (missing, os.path.dirname(missing), os.strerror(errno.ENOENT))),
                (where, errno.EISDIR, "cannot save '%s': it is a folder: %s" % (where, os.strerror(errno.EISDIR))),
                (os.devnull, errno.EINVAL, None),
                ("", errno.ENOENT, None),
            ]
            for path, number, message in cases:
                error = raises(self, IOError, None, kelm_tools.save, tree, path)
                self.assertEqual((error.errno, error.filename), (number, path))
                if message is not None:
                    self.assertEqual(error.strerror, message)
                if not PY2 and number == errno.ENOENT:
                    self.assertIsInstance(error, FileNotFoundError)  # noqa: F821 (Python 3's)
            self.assertEqual(os.listdir(where), [])

    def test_a_failed_write_leaves_the_former_file(self):
        tree = fixture()
        for _ in range(8):
            kelm_tools.append(tree, "", fixture())
        with folder() as where:
            path = os.path.join(where, "tree.module")
            write(path, "module Old { }")
            with FileSizeLimit(len(str(tree)) // 2):
                error = raises(self, IOError, None, kelm_tools.save, tree, path)
            self.assertEqual(error.errno, errno.EFBIG)
            self.assertIn("writing", error.strerror)
            self.assertEqual(read(path), b"module Old { }")
            self.assertEqual(os.listdir(where), ["tree.module"])


class Diff(unittest.TestCase):
    def test_trees_from_the_same_file_are_equal(self):
        self.assertEqual(kelm_tools.diff(KelmModule(STAGE), KelmModule(STAGE)), [])
        tree = fixture()
        self.assertEqual(kelm_tools.diff(tree, tree), [])

    def test_every_kind_of_difference_and_its_mirror(self):
        a, b = fixture(), fixture()
        kelm_tools.set(b, "Tracker/Layer[1]", "Thickness", "double", 0.45)
        kelm_tools.set(b, "Calorimeter/Readout", "Comment", "string", "new")
        kelm_tools.remove(b, "Tracker/\"Inner Box\"")
        kelm_tools.append(b, "Calorimeter", kelm_tools.from_string("module Cooling { }"))
        kelm_tools.set(b, "", "Length", "double", 1250)
        b_text = str(b).replace("module Detector", "module Telescope", 1)
        b = kelm_tools.from_string(b_text)
        b_before = dumps(a, b)
        forward = [
            ("root-renamed", "", None, None, "Detector", "Telescope"),
            ("property-changed", "", "double", "Length", "1200.0", "1250"),
            ("property-changed", "Tracker/Layer[1]", "double", "Thickness", "0.4", "0.45000000000000001"),
            ("module-removed", 'Tracker/"Inner Box"', None, None, None, None),
            ("property-added", "Calorimeter/Readout", "string", "Comment", None, "new"),
            ("module-added", "Calorimeter/Cooling", None, None, None, None),
        ]
        self.assertEqual(kelm_tools.diff(a, b), forward)
        mirrored = {"root-renamed": "root-renamed", "property-changed": "property-changed",
                    "module-removed": "module-added", "module-added": "module-removed",
                    "property-added": "property-removed"}
        self.assertEqual(kelm_tools.diff(b=a, a=b),
                         [(mirrored[c], p, t, n, new, old) for c, p, t, n, old, new in forward])
        self.assertEqual(dumps(a, b), b_before)

    def test_values_are_compared_and_texts_when_asked(self):
        a = kelm_tools.from_string("module A { double L = 1200 double Z = 0 int N = 007 bool B = 1"
                                   " hep3vector P = (0, 1, 2) }")
        b = kelm_tools.from_string("module A { double L = 1.2*m double Z = -0 int N = 7 bool B = true"
                                   " hep3vector P = (0.0, 1e0, +2) }")
        # The same doubles bit for bit, but for -0 against 0; the old and
        # new fields still show the stored texts.
        self.assertEqual(kelm_tools.diff(a, b), [("property-changed", "", "double", "Z", "0", "-0")])
        self.assertEqual(kelm_tools.diff(a, b, False), kelm_tools.diff(a, b))
        # As texts, every stored text that differs (1.2*m and 1200 are
        # both stored as 1200, true as 1).
        self.assertEqual(kelm_tools.diff(a, b, text=True), [
            ("property-changed", "", "int", "N", "007", "7"),
            ("property-changed", "", "double", "Z", "0", "-0"),
            ("property-changed", "", "hep3vector", "P", "(0,1,2)", "(0.0,1e0,+2)"),
        ])

        class Truth(object):
            def __bool__(self):
                raise Boom("__bool__")
            __nonzero__ = __bool__
        self.assertRaises(Boom, kelm_tools.diff, a, b, Truth())


if __name__ == "__main__":
    unittest.main()
