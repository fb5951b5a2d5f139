"""copy.copy and copy.deepcopy copy the tree; every pickle protocol refuses.

A node has exactly one owner, so a copy that shared it cannot exist: both
copy functions give a new KelmModule with a deep copy of the tree.  Pickling
would store an empty object and lose the tree, so it is refused with a
message that says how to save one.  Whatever goes through the
interpreter's generic copy and pickle machinery belongs here.
"""
import copy
import io
import os
import pickle
import shutil
import tempfile
import unittest

import kelm_module
import kelm_testing
from kelm_test_util import (C_POINTERS, NOT_INITIALISED, OTHER, PICKLE_REFUSED, PY2, STAGE,
                            empty_wrapper, live_nodes_change)

# The picklers: 2.7's pure-Python pickle and its C cPickle; Python 3's
# pickle, which is C, and its pure-Python fallback.
if PY2:
    import cPickle
    PICKLERS = (pickle, cPickle)
else:
    PICKLERS = (pickle, type("PurePythonPickle", (), {
        "__name__": "pickle (pure Python)", "Pickler": pickle._Pickler,
        "dumps": staticmethod(lambda obj, protocol: pickle._dumps(obj, protocol))}))

KelmModule = kelm_module.KelmModule
STAGE_NODES = 4


class Copying(unittest.TestCase):
    def test_copy_and_deepcopy_give_an_independent_tree(self):
        module = KelmModule(STAGE)
        before = str(module)
        for way in (copy.copy, copy.deepcopy):
            with live_nodes_change(self, 0):
                with live_nodes_change(self, STAGE_NODES):
                    copied = way(module)
                self.assertIs(type(copied), KelmModule)
                self.assertIsNot(copied, module)
                self.assertEqual(str(copied), before)
                self.assertEqual(kelm_testing.get_node(copied), ("Stage", True))
                copied.set_property("Length", "double", 1.0)
                copied.set_children([])
                module.set_property("Material", "string", "Lead")
                self.assertEqual(copied.get_property("Material", "string"), "G4_Galactic")
                module.set_property("Material", "string", "G4_Galactic")
                self.assertEqual(str(module), before)
                del copied

    def test_deepcopy_of_containers_copies_each_tree_once(self):
        module, other = KelmModule(STAGE), KelmModule(OTHER)
        with live_nodes_change(self, STAGE_NODES + 1):
            copied = copy.deepcopy([module, {"same": module, "other": other}, (module,)])
        first, mapping, (third,) = copied
        self.assertIs(mapping["same"], first)
        self.assertIs(third, first)
        self.assertIsNot(first, module)
        self.assertEqual([str(first), str(mapping["other"])], [str(module), str(other)])

    def test_a_child_copies_without_its_parent(self):
        child = KelmModule(STAGE).get_children()[0]
        copied = copy.copy(child)
        self.assertEqual(str(copied), str(child))
        self.assertEqual(kelm_testing.get_node(copied), ("Tracker", True))

    def test_an_empty_wrapper_copies_to_an_empty_wrapper(self):
        for way in (copy.copy, copy.deepcopy):
            with live_nodes_change(self, 0):
                copied = way(empty_wrapper())
                self.assertIs(type(copied), KelmModule)
                with self.assertRaises(TypeError) as caught:
                    str(copied)
                self.assertEqual(str(caught.exception), NOT_INITIALISED)


def dump_to_file(module, pickler, protocol):
    pickler.Pickler(io.BytesIO(), protocol).dump(module)


class Pickling(unittest.TestCase):
    def test_every_protocol_refuses_with_how_to_save(self):
        module = KelmModule(STAGE)
        before = str(module)
        with live_nodes_change(self, 0):
            for pickler in PICKLERS:
                for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
                    for what, dump in [
                            ("dumps", lambda m: pickler.dumps(m, protocol)),
                            ("in a list", lambda m: pickler.dumps([1, m], protocol)),
                            ("Pickler", lambda m: dump_to_file(m, pickler, protocol)),
                            ("empty wrapper", lambda m: pickler.dumps(empty_wrapper(), protocol))]:
                        with self.assertRaises(TypeError) as caught:
                            dump(module)
                        self.assertEqual(str(caught.exception), PICKLE_REFUSED,
                                         (pickler.__name__, protocol, what))
        self.assertEqual(str(module), before)

    def test_nothing_is_added_to_the_type_or_the_module(self):
        # The copy and pickle hooks live in the interpreter's registries.
        self.assertEqual(sorted(name for name in vars(KelmModule) if not name.startswith("__")),
                         ["get_children", "get_name", "get_property", "set_children",
                          "set_property"])
        self.assertFalse(set(vars(KelmModule)) & set(["__copy__", "__deepcopy__", "__reduce__",
                                                      "__reduce_ex__", "__getstate__"]))
        self.assertEqual(sorted(name for name in vars(kelm_module) if not name.startswith("__")),
                         sorted(C_POINTERS + ["KelmModule"]))


# Run in a subinterpreter of this process, where the extensions are
# already loaded: it imports one of them, copies, deep-copies and pickles a
# tree made with it and writes what happened into the file `out`.
IN_SUBINTERPRETER = """
import copy, pickle
import %(module)s
tree = %(make)s
results = []
for copier in (copy.copy, copy.deepcopy):
    try:
        made = copier(tree)
        results.append(str(made) == str(tree) and made is not tree)
    except Exception as error:
        results.append("%%s: %%s" %% (type(error).__name__, error))
try:
    pickle.dumps(tree)
    results.append("pickled")
except Exception as error:
    results.append("%%s: %%s" %% (type(error).__name__, error))
with open(%(out)r, "w") as out:
    out.write(repr(results))
"""


def run_in_subinterpreter(code):
    """Runs `code` in a new subinterpreter; its exit status, or None when
    this interpreter has no way to make one."""
    try:
        import _testcapi
        return _testcapi.run_in_subinterp(code)
    except (ImportError, AttributeError):
        pass
    try:
        import _xxsubinterpreters as interpreters
    except ImportError:
        return None
    interpreter = interpreters.create()
    try:
        interpreters.run_string(interpreter, code)
        return 0
    finally:
        interpreters.destroy(interpreter)


@unittest.skipIf(PY2, "Python 3 only: 2.7 extensions are initialised once per process")
class Subinterpreters(unittest.TestCase):
    """The copy and pickle registrations went to the first interpreter's
    copy and copyreg modules only: in a subinterpreter copy.copy said
    "cannot pickle" and pickling was refused without the message."""

    def test_copy_and_pickle_in_a_subinterpreter(self):
        # Initialised here first, as kelm_module is: a subinterpreter then
        # finds both loaded.
        import kelm_tools  # noqa: F401
        folder = tempfile.mkdtemp()
        try:
            # A subinterpreter that imports only kelm_tools makes trees too.
            for module, make in [("kelm_module", "kelm_module.KelmModule(%r)" % STAGE),
                                 ("kelm_tools", "kelm_tools.from_string(open(%r).read())" % STAGE)]:
                out = os.path.join(folder, module + ".txt")
                status = run_in_subinterpreter(IN_SUBINTERPRETER % {"module": module, "make": make, "out": out})
                if status is None:
                    self.skipTest("no way to make a subinterpreter")
                self.assertEqual(status, 0, module)
                with open(out) as results:
                    self.assertEqual(results.read(), repr([True, True, "TypeError: " + PICKLE_REFUSED]), module)
        finally:
            shutil.rmtree(folder)
        # This interpreter's registrations still work.
        module = KelmModule(STAGE)
        self.assertEqual(str(copy.deepcopy(module)), str(module))
        with self.assertRaises(TypeError) as caught:
            pickle.dumps(module)
        self.assertEqual(str(caught.exception), PICKLE_REFUSED)


if __name__ == "__main__":
    unittest.main()
