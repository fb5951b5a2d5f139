"""The sanitizer run can fail.

Each case runs a child interpreter with exactly the environment the binding
suites get in the sanitizer tree (this process runs under the same
sanitized-python2 or sanitized-python3 wrapper and the child inherits it)
and checks its exit status and report.  Both interpreters run it.  The faults come from kelm_faulty, an
extension that exists only to commit them; the clean cases make sure the
harness does not fail everything, which would prove nothing either.
"""
import os
import subprocess
import sys
import unittest

PY2 = sys.version_info[0] == 2

SANITIZER_EXIT = int(os.environ["KELM_SANITIZER_EXITCODE"])
UNITTEST_FAILURE = 1


def run_child(source):
    child = subprocess.Popen([sys.executable, "-c", source],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out, err = child.communicate()
    return child.returncode, (out + err).decode("utf-8", "replace")


REFLEAK_CHILD = """
import unittest, kelm_faulty
from refleak import assert_no_growth
class Case(unittest.TestCase):
    def test(self):
        assert_no_growth(self, kelm_faulty.incref_none)
unittest.main(argv=["child"])
"""

# (what, child source, exit status, texts the report must hold)
CASES = [
    ("a leaked node",
     "import kelm_faulty; kelm_faulty.leak_node()",
     SANITIZER_EXIT,
     ["ERROR: LeakSanitizer: detected memory leaks", "leak_node", "kelm_faulty.cpp"]),
    ("a read of a deleted node",
     "import kelm_faulty; kelm_faulty.read_freed()",
     SANITIZER_EXIT,
     ["ERROR: AddressSanitizer: heap-use-after-free", "read_freed", "kelm_faulty.cpp"]),
    # Only the shim (2.7) or PYTHONMALLOC=malloc (3) makes a freed Python
    # object poisoned memory: without them the object's bytes stay inside a
    # live arena of the interpreter.
    ("a read of a freed Python object",
     # (n, not 100: Python 3 folds a constant 'x' * 100 into the code.)
     "import ctypes; n = 100; a = id('x' * n); ctypes.string_at(a, 8)",
     SANITIZER_EXIT,
     ["ERROR: AddressSanitizer: heap-use-after-free", "freed by thread T0 here",
      # Debian's python3 carries no symbols to name the freeing function.
      "string_repeat" if PY2 else "previously allocated by thread T0 here"]),
    ("a reference to None leaked on every call",
     REFLEAK_CHILD,
     UNITTEST_FAILURE,
     ["FAIL: test", "refcount of None grew by"]),
    ("clean calls into kelm_module",
     "import kelm_module, kelm_test_util\n"
     "m = kelm_module.KelmModule(kelm_test_util.STAGE)\n"
     "m.set_children(m.get_children()); str(m)",
     0, []),
]


class FaultsAreReported(unittest.TestCase):
    def test_each_case_ends_as_expected(self):
        for what, source, status, texts in CASES:
            code, report = run_child(source)
            self.assertEqual(code, status,
                             "%s: exit status %d, expected %d\n%s" % (what, code, status, report))
            for text in texts:
                self.assertIn(text, report, "%s: no %r in\n%s" % (what, text, report))

    @unittest.skipUnless(PY2, "Python 3 allocates objects with malloc itself (PYTHONMALLOC=malloc); "
                              "the read of a freed object above shows it")
    def test_interpreter_allocates_through_the_shim(self):
        # A preload that silently failed, or an interpreter that calls its
        # allocator directly, would leave Python objects invisible to the
        # sanitizer and make the clean runs above meaningless.
        env = dict(os.environ, LD_DEBUG="bindings")
        child = subprocess.Popen([sys.executable, "-c", "pass"], env=env,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        _, err = child.communicate()
        err = err.decode()
        self.assertEqual(child.returncode, 0, err[-2000:])
        for symbol in ["PyObject_Malloc", "PyObject_Realloc", "PyObject_Free"]:
            bindings = [line for line in err.splitlines()
                        if "libpython2.7" in line.partition("binding file ")[2].partition(" to ")[0]
                        and line.endswith("`%s'" % symbol)]
            self.assertTrue(bindings, "libpython never binds " + symbol)
            for line in bindings:
                self.assertIn("libkelm_pyobject_malloc_shim.so", line)


if __name__ == "__main__":
    unittest.main()
