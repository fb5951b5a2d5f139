"""Running out of memory is an exception, never a crash.

A child interpreter builds what it needs, lowers its own address-space
limit to a little above what it uses, and then asks for more than fits:
each request must fail with MemoryError, never with the error of a bad
file or a missing property, change nothing, and leave the process able to
go on.  Every test that needs memory to run out
belongs here.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from kelm_test_util import OTHER

HEADROOM = 32 << 20          # bytes the child may still map once limited
BIG_STRING = 96 << 20        # one string property, well past the headroom
MANY_PROPERTIES = 500000     # about 8 MB of file, several times that as maps
WIDE = 200000                # children of one node: ~90 MB once copied out

CHILD = r"""
import gc, resource, sys
import kelm_module, kelm_testing, kelm_tools
from kelm_test_util import clear_exception
KelmModule = kelm_module.KelmModule
small, big_string, many_properties, headroom, wide_count = sys.argv[1:]

def report(*words):
    sys.stdout.write(" ".join(str(w) for w in words) + "\n")
    sys.stdout.flush()

def mapped():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize")

# Everything the attempts need is built before the limit.
wide = KelmModule(small)
wide.set_children([KelmModule(small)] * int(wide_count))
wide_text = str(wide)
source = KelmModule(small)
huge_list = [source] * int(wide_count)
# Its one string property is larger than what is left once limited.
big = KelmModule(big_string)
gc.collect()
nodes = kelm_testing.live_nodes()

soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped() + int(headroom), hard))
report("limited")

def attempt(what, call):
    try:
        call()
    except Exception as error:
        report(what, type(error).__name__)
    else:
        report(what, "succeeded")
    clear_exception()
    gc.collect()
    report(what, "nodes", kelm_testing.live_nodes() - nodes)

attempt("big-string", lambda: KelmModule(big_string))
attempt("many-properties", lambda: KelmModule(many_properties))
attempt("get-children", wide.get_children)
attempt("set-children", lambda: wide.set_children(huge_list))
attempt("new-children", lambda: KelmModule(small).set_children(huge_list))
# Read as "no such property", a KeyError let a script fall back to a
# default value.
attempt("get-property", lambda: big.get_property("Text", "string"))
attempt("tools-get", lambda: kelm_tools.get(big, "", "Text", "string"))

# Still working, still under the limit.
report("name", KelmModule(small).get_name())
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
report("unchanged", str(wide) == wide_text)
report("copies", len(wide.get_children()))
"""


VECTOR_CHILD = r"""
import resource, sys
import kelm_module, kelm_testing
headroom, = sys.argv[1:]

def mapped():
    for line in open("/proc/self/status"):
        if line.startswith("VmSize:"):
            return int(line.split()[1]) * 1024
    raise RuntimeError("no VmSize")

vector = {"x": "not a number"}
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (mapped() + int(headroom), hard))
starved = kelm_testing.hep3vector_one(kelm_module.__file__, vector, "x", True)
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
# With memory, the documented TypeError.
fed = kelm_testing.hep3vector_one(kelm_module.__file__, vector, "x", False)
for result, error in (starved, fed):
    print("%s %s" % (result, error.__name__))
"""


def under_address_sanitizer():
    return "libasan" in os.environ.get("LD_PRELOAD", "") or "ASAN_OPTIONS" in os.environ


@unittest.skipIf(under_address_sanitizer(),
                 "AddressSanitizer reserves more address space than any limit allows")
class MemoryExhaustion(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelm-memory-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def write(self, name, pieces):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as out:
            for piece in pieces:
                out.write(piece.encode())
        return path

    def test_requests_that_do_not_fit_fail_cleanly(self):
        chunk = "x" * (1 << 20)
        big_string = self.write("big-string.module", [
            "module Big {\n    string Text = \""] +
            [chunk] * (BIG_STRING >> 20) + ["\"\n}\n"])
        lines = "".join("    int P%07d = %d\n" % (i, i) for i in range(MANY_PROPERTIES))
        many_properties = self.write("many.module", ["module Many {\n", lines, "}\n"])
        del lines

        child = subprocess.Popen(
            [sys.executable, "-c", CHILD, OTHER, big_string, many_properties,
             str(HEADROOM), str(WIDE)],
            stdin=open(os.devnull), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        out, err = out.decode(), err.decode()
        context = "exit code %d\nstdout:\n%s\nstderr:\n%s" % (child.returncode, out, err)
        self.assertEqual(child.returncode, 0, context)
        self.assertEqual(err, "", context)

        lines = out.splitlines()
        attempts = ["big-string", "many-properties", "get-children",
                    "set-children", "new-children", "get-property", "tools-get"]
        self.assertEqual(len(lines), 1 + 2 * len(attempts) + 3, context)
        self.assertEqual(lines[0], "limited", context)
        for i, what in enumerate(attempts):
            outcome, nodes = lines[1 + 2 * i], lines[2 + 2 * i]
            self.assertEqual(outcome, what + " MemoryError", context)
            self.assertEqual(nodes, what + " nodes 0", context)
        self.assertEqual(lines[-3:], ["name Other", "unchanged True",
                                      "copies %d" % WIDE], context)

    def test_exported_vector_reader_reports_memory_exhaustion(self):
        # set_property_hep3vector_one is called by other code outside any
        # method; out of memory while it builds its message, it let
        # std::bad_alloc out and the interpreter died.
        child = subprocess.Popen(
            [sys.executable, "-c", VECTOR_CHILD, str(HEADROOM)],
            stdin=open(os.devnull), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = child.communicate()
        out, err = out.decode(), err.decode()
        context = "exit code %d\nstdout:\n%s\nstderr:\n%s" % (child.returncode, out, err)
        self.assertEqual(child.returncode, 0, context)
        self.assertEqual(out.splitlines(), ["False MemoryError", "False TypeError"], context)


if __name__ == "__main__":
    unittest.main()
