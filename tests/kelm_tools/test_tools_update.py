"""update: a changed tree written back into its module files, only the text
of what changed; the unified diffs it returns, as diff -u writes them; dry
runs; and its errors, which leave every file as it was.  The rules of the
edits themselves are tested in C++ (TreeUpdateTest); here what scripts
see."""
import contextlib
import errno
import os
import shutil
import subprocess
import tempfile
import unittest

import kelm_module
import kelm_tools
from kelm_test_util import PY2, Boom, PathLike, Subclass, as_bytes, empty_wrapper
from test_tools_files import FileSizeLimit
from tools_test_util import raises

KelmModule = kelm_module.KelmModule

TOP = (b"# A stage, written by hand\n"
       b"module Stage {\n"
       b"    constant Pitch = 55*um\n"
       b"    double   Length = 1.2*m        # the full length\n"
       b"    string   Name   = \"caf\xc3\xa9 \xff\"   # not all UTF-8\n"
       b"    include \"tracker.module\"\n"
       b"}\n")
TRACKER = b"module Tracker {\n\tdouble Thickness = 320*um\n}"


@contextlib.contextmanager
def geometry(top=TOP, tracker=TRACKER):
    """A folder with the stage and its tracker; yields the stage's path."""
    where = tempfile.mkdtemp()
    try:
        for name, text in (("stage.module", top), ("tracker.module", tracker)):
            with open(os.path.join(where, name), "wb") as out:
                out.write(text)
        yield os.path.join(where, "stage.module")
    finally:
        shutil.rmtree(where)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def real_diff(name, before, after):
    """What diff -u writes for the two texts, labelled a/name and b/name."""
    where = tempfile.mkdtemp()
    try:
        paths = [os.path.join(where, side) for side in ("a", "b")]
        for path, text in zip(paths, (before, after)):
            with open(path, "wb") as out:
                out.write(text)
        process = subprocess.Popen(["diff", "-u", "--label", "a/" + name, "--label", "b/" + name] + paths,
                                   stdout=subprocess.PIPE)
        return process.communicate()[0]
    finally:
        shutil.rmtree(where)


class Update(unittest.TestCase):
    def edited(self, path):
        tree = KelmModule(path)
        kelm_tools.set(tree, "", "Length", "double", 1250.0)
        kelm_tools.set(tree, "Tracker", "Thickness", "double", 0.3)
        return tree

    def test_writes_the_text_of_what_changed_into_each_file(self):
        with geometry() as stage:
            tracker = os.path.join(os.path.dirname(stage), "tracker.module")
            tree = self.edited(stage)
            result = kelm_tools.update(stage, tree)
            new_top = TOP.replace(b"1.2*m", b"1.25*m")
            new_tracker = TRACKER.replace(b"320*um", b"300*um")
            self.assertEqual((read(stage), read(tracker)), (new_top, new_tracker))
            self.assertEqual([name for name, _ in result], [stage, tracker])
            for (name, diff), before, after in zip(result, (TOP, TRACKER), (new_top, new_tracker)):
                self.assertEqual(as_bytes(diff), real_diff(name, before, after))
            self.assertEqual(kelm_tools.diff(KelmModule(stage), tree), [])
            # The files read as the tree now: nothing to do.
            self.assertEqual(kelm_tools.update(stage, tree), [])
            self.assertEqual(read(stage), new_top)

    def test_a_dry_run_writes_nothing(self):
        with geometry() as stage:
            tree = self.edited(stage)
            written = os.path.getmtime(stage)
            for dry in (True, 1, [0], "yes"):
                result = kelm_tools.update(stage, tree, dry)
                self.assertEqual(len(result), 2)
                self.assertEqual(read(stage), TOP)
            self.assertEqual(kelm_tools.update(file_name=stage, root=tree, dry_run=True), result)
            self.assertEqual(os.path.getmtime(stage), written)
            self.assertEqual(kelm_tools.update(stage, tree, dry_run=False), result)
            self.assertNotEqual(read(stage), TOP)

    def test_the_tree_is_taken_after_the_truth_of_dry_run(self):
        # Python code run by the call (here dry_run's truth) may give the
        # root another tree: the update writes the tree it holds then.
        with geometry() as stage:
            tree = KelmModule(stage)
            edited = self.edited(stage)
            with tempfile.NamedTemporaryFile(suffix=".module", delete=False) as out:
                out.write(as_bytes(str(edited)))

            class Truth(object):
                def __bool__(self):
                    tree.__init__(out.name)
                    return False
                __nonzero__ = __bool__
            try:
                self.assertEqual(len(kelm_tools.update(stage, tree, Truth())), 2)
            finally:
                os.remove(out.name)
            self.assertEqual(kelm_tools.diff(KelmModule(stage), edited), [])

    def test_file_names(self):
        with geometry() as stage:
            tree = self.edited(stage)
            here = os.getcwd()
            os.chdir(os.path.dirname(stage))
            try:
                # The names in the result are those the reader found.
                names = [name for name, _ in kelm_tools.update("stage.module", tree, True)]
                self.assertEqual(names, ["stage.module", "tracker.module"])
                if not PY2:
                    for given in (b"stage.module", PathLike("stage.module"), PathLike(b"stage.module")):
                        self.assertEqual(len(kelm_tools.update(given, tree, True)), 2)
            finally:
                os.chdir(here)

    def test_errors_change_no_file(self):
        with geometry() as stage:
            tree = self.edited(stage)
            for bad in (5, None, empty_wrapper(), Subclass(stage)):
                self.assertRaises(TypeError, kelm_tools.update, stage, bad)
            self.assertRaises(TypeError, kelm_tools.update, 5, tree)
            self.assertRaises(TypeError, kelm_tools.update, stage)

            class Truth(object):
                def __bool__(self):
                    raise Boom("__bool__")
                __nonzero__ = __bool__
            self.assertRaises(Boom, kelm_tools.update, stage, tree, Truth())
            # A file that does not read: the reader's ValueError.
            for name in (os.path.join(os.path.dirname(stage), "none.module"), stage + "x"):
                with self.assertRaises(ValueError) as reading:
                    KelmModule(name)
                raises(self, ValueError, reading.exception.args[0], kelm_tools.update, name, tree)
            self.assertEqual(read(stage), TOP)

    def test_a_change_in_a_file_included_twice_is_refused(self):
        top = TOP.replace(b'    include "tracker.module"\n',
                          b'    include "tracker.module"\n    include "tracker.module"\n')
        with geometry(top=top) as stage:
            tree = KelmModule(stage)
            kelm_tools.set(tree, "Tracker[1]", "Thickness", "double", 0.3)
            error = raises(self, ValueError, None, kelm_tools.update, stage, tree)
            tracker = os.path.join(os.path.dirname(stage), "tracker.module")
            self.assertEqual(error.args[0],
                             "cannot update '%s': the change \"~ Tracker[1]: double Thickness 0.32000000000000001 "
                             "-> 0.29999999999999999\" would be written in '%s', which the read includes 2 times "
                             "(at %s:6:5, %s:7:5), and writing it would change every copy; nothing was written"
                             % (stage, tracker, stage, stage))
            self.assertEqual(read(stage), top)

    def test_a_file_that_cannot_be_written_is_the_error_of_save(self):
        large = TOP.replace(b"}\n", b"    string Text = \"%s\"\n}\n" % (b"x" * 8192))
        with geometry(top=large) as stage:
            tree = self.edited(stage)
            with FileSizeLimit(4096):
                error = raises(self, IOError, None, kelm_tools.update, stage, tree)
            self.assertEqual((error.errno, error.filename), (errno.EFBIG, stage))
            # Neither file was replaced, though the tracker alone fitted.
            tracker = os.path.join(os.path.dirname(stage), "tracker.module")
            self.assertEqual((read(stage), read(tracker)), (large, TRACKER))
            self.assertEqual(sorted(os.listdir(os.path.dirname(stage))), ["stage.module", "tracker.module"])


if __name__ == "__main__":
    unittest.main()
