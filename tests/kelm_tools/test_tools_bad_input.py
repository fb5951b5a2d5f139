"""Bad input of every kind, for every function, as one table: path syntax,
unknown steps, indexes out of range, quoting, a root given as its own
child, objects that are no (initialised) KelmModule, wrong argument
types, bad type names and values, hostile subclasses.  Each call raises
the exception given, and every tree it was handed stays as it was, with no
node made or lost."""
import os
import re
import shutil
import tempfile
import unittest

import kelm_tools
from kelm_test_util import (NOT_INITIALISED, NOT_RESOLVED, UNENCODABLE, UNKNOWN_TYPE, ZERO_BYTE_ERROR, Boom,
                            HostileDict, HostileList, HostileStr, Raising, Subclass, STAGE, clear_exception,
                            empty_wrapper, live_nodes_change)
from tools_test_util import dumps, fixture, raises

BAD_PATH = "bad path '%s' at column %d: %s"
NOT_BARE = "cannot appear in a bare name; write the name quoted, with the escapes of module files, as in \"Inner Box\""


class Trees(object):
    """The trees of one row: `t` (the fixture), `other` (another tree),
    an empty wrapper and a subclass instance."""

    def __init__(self, folder):
        self.t, self.other = fixture(), fixture()
        kelm_tools.set(self.other, "", "Other", "int", 1)
        self.empty = empty_wrapper()
        self.subclass = Subclass(STAGE)
        self.file = os.path.join(folder, "saved.module")

    def dumps(self):
        return dumps(self.t, self.other)


def get(path):
    return lambda x: (kelm_tools.get, (x.t, path, "Planes", "int"), {})


# (what, (function, args, kwargs) for the trees, exception, message or None)
CASES = [
    # Path syntax.
    ("leading /", get("/Tracker"), ValueError, BAD_PATH % (
        "/Tracker", 1, "a path does not start with '/': the empty path is the root, and the first step names "
        "one of its daughters")),
    ("trailing /", get("Tracker/"), ValueError, BAD_PATH % ("Tracker/", 9, "a path does not end with '/'")),
    ("empty step", get("Tracker//Layer"), ValueError, BAD_PATH % (
        "Tracker//Layer", 9, "empty step between two '/'; a module with an empty name is written \"\"")),
    ("blank in a bare name", get("Tracker/Inner Box"), ValueError, BAD_PATH % (
        "Tracker/Inner Box", 14, "a blank " + NOT_BARE)),
    ("index not a number", get("Tracker/Layer[x]"), ValueError, BAD_PATH % (
        "Tracker/Layer[x]", 15, "expected a decimal index after '[', found 'x'")),
    ("negative index", get("Tracker/Layer[-1]"), ValueError, None),
    ("index not closed", get("Tracker/Layer[1"), ValueError, BAD_PATH % (
        "Tracker/Layer[1", 14, "'[' without a closing ']' after the index")),
    ("index too large", get("Tracker/Layer[99999999999999999999999]"), ValueError, None),
    ("unterminated quote", get('"Inner Box'), ValueError, BAD_PATH % (
        '"Inner Box', 1, "unterminated quoted name: no closing '\"'")),
    ("unknown escape", get('"a\\qb"'), ValueError, None),
    ("bad hex escape", get('"a\\x4"'), ValueError, None),
    ("text after a quoted step", get('"Tracker"x'), ValueError, None),
    # Steps that name no module, indexes out of range, quoting.
    ("unknown step", get("Tracker/Layer9"), KeyError,
     "no module 'Tracker/Layer9': 'Tracker' has no daughter Layer9 (step 2 of 2); its daughters are named "
     "Layer, \"Inner Box\""),
    ("unknown first step", get("Trackers"), KeyError, None),
    ("index out of range", get("Tracker/Layer[3]"), KeyError,
     "no module 'Tracker/Layer[3]': 'Tracker' has no daughter Layer[3] (step 2 of 2); it has 3 daughters "
     "named Layer"),
    ("below a module without daughters", get("Calorimeter/Readout/Deeper"), KeyError, None),
    ("a quoted / is part of the name", get('"Tracker/Layer"'), KeyError, None),
    ("no case folding", get("tracker"), KeyError, None),
    ("every function checks its path", lambda x: (kelm_tools.copy, (x.t, "Nowhere"), {}), KeyError, None),
    ("set", lambda x: (kelm_tools.set, (x.t, "Nowhere", "N", "int", 1), {}), KeyError, None),
    ("replace", lambda x: (kelm_tools.replace, (x.t, "Nowhere", x.other), {}), KeyError, None),
    ("append", lambda x: (kelm_tools.append, (x.t, "Tracker/Nowhere", x.other), {}), KeyError, None),
    ("remove", lambda x: (kelm_tools.remove, (x.t, "Tracker/Layer[3]"), {}), KeyError, None),
    ("remove, bad path", lambda x: (kelm_tools.remove, (x.t, "Tracker/"), {}), ValueError, None),
    # A root as its own child, and the root itself.
    ("replace with the tree itself", lambda x: (kelm_tools.replace, (x.t, "Tracker", x.t), {}), ValueError,
     "the module given is 'Tracker' or one of its ancestors; a tree cannot be put inside itself"),
    ("append the tree to itself", lambda x: (kelm_tools.append, (x.t, "Calorimeter/Readout", x.t), {}),
     ValueError, None),
    ("append the root to itself", lambda x: (kelm_tools.append, (x.t, "", x.t), {}), ValueError,
     "the module given is the root or one of its ancestors; a tree cannot be put inside itself"),
    ("replace the root", lambda x: (kelm_tools.replace, (x.t, "", x.other), {}), ValueError,
     "the empty path names the root, which cannot be replaced"),
    ("remove the root", lambda x: (kelm_tools.remove, (x.t, ""), {}), ValueError,
     "the empty path names the root, which cannot be removed"),
    # Objects that are no KelmModule, or an empty one, wherever a tree goes.
    ("get from a number", lambda x: (kelm_tools.get, (5, "", "N", "int"), {}), TypeError, NOT_RESOLVED),
    ("get from an empty module", lambda x: (kelm_tools.get, (x.empty, "", "N", "int"), {}), TypeError,
     NOT_INITIALISED),
    ("set on a subclass", lambda x: (kelm_tools.set, (x.subclass, "", "N", "int", 1), {}), TypeError, NOT_RESOLVED),
    ("copy from a list", lambda x: (kelm_tools.copy, (HostileList(), ""), {}), TypeError, NOT_RESOLVED),
    ("replace with a number", lambda x: (kelm_tools.replace, (x.t, "Tracker", 5), {}), TypeError, NOT_RESOLVED),
    ("append an empty module", lambda x: (kelm_tools.append, (x.t, "", x.empty), {}), TypeError, NOT_INITIALISED),
    ("append a subclass", lambda x: (kelm_tools.append, (x.t, "", x.subclass), {}), TypeError, NOT_RESOLVED),
    ("remove from None", lambda x: (kelm_tools.remove, (None, "Tracker"), {}), TypeError, NOT_RESOLVED),
    ("paths of a dict", lambda x: (kelm_tools.paths, (HostileDict(),), {}), TypeError, NOT_RESOLVED),
    ("walk of an empty module", lambda x: (kelm_tools.walk, (x.empty,), {}), TypeError, NOT_INITIALISED),
    ("diff with a string", lambda x: (kelm_tools.diff, (x.t, "x"), {}), TypeError, NOT_RESOLVED),
    ("diff of an empty module", lambda x: (kelm_tools.diff, (x.empty, x.t), {}), TypeError, NOT_INITIALISED),
    ("save a subclass", lambda x: (kelm_tools.save, (x.subclass, x.file), {}), TypeError, NOT_RESOLVED),
    ("to_dict of an empty module", lambda x: (kelm_tools.to_dict, (x.empty,), {}), TypeError, NOT_INITIALISED),
    ("update of a subclass", lambda x: (kelm_tools.update, (STAGE, x.subclass), {}), TypeError, NOT_RESOLVED),
    ("update of an empty module", lambda x: (kelm_tools.update, (STAGE, x.empty, True), {}), TypeError,
     NOT_INITIALISED),
    ("properties of a subclass", lambda x: (kelm_tools.properties, (x.subclass, ""), {}), TypeError, NOT_RESOLVED),
    ("properties of an empty module", lambda x: (kelm_tools.properties, (x.empty, ""), {}), TypeError,
     NOT_INITIALISED),
    ("properties, bad path", lambda x: (kelm_tools.properties, (x.t, "Tracker/"), {}), ValueError, None),
    ("properties, no such module", lambda x: (kelm_tools.properties, (x.t, "Tracker/Layer[3]"), {}), KeyError,
     None),
    ("properties, path not a string", lambda x: (kelm_tools.properties, (x.t, 0), {}), TypeError, None),
    ("evaluate a number", lambda x: (kelm_tools.evaluate, (12,), {}), TypeError, None),
    ("evaluate a bad text", lambda x: (kelm_tools.evaluate, ("12*cmm",), {}), ValueError, None),
    ("evaluate a hostile str", lambda x: (kelm_tools.evaluate, (HostileStr("1 +"),), {}), ValueError, None),
    ("evaluate, unencodable", lambda x: (kelm_tools.evaluate, (UNENCODABLE,), {}), UnicodeEncodeError, None),
    # Arguments: missing, extra, unknown keywords, wrong types.
    ("get, too few", lambda x: (kelm_tools.get, (x.t, ""), {}), TypeError, None),
    ("get, too many", lambda x: (kelm_tools.get, (x.t, "", "N", "int", 1), {}), TypeError, None),
    ("set, unknown keyword", lambda x: (kelm_tools.set, (x.t, "", "N", "int"), {"valeu": 1}), TypeError, None),
    ("path not a string", lambda x: (kelm_tools.get, (x.t, 5, "N", "int"), {}), TypeError, None),
    ("path a list", lambda x: (kelm_tools.remove, (x.t, ["Tracker"]), {}), TypeError, None),
    ("path with a zero byte", get("Tracker\0"), ZERO_BYTE_ERROR, None),
    ("path not encodable", get(UNENCODABLE), UnicodeEncodeError, None),
    ("paths, no argument", lambda x: (kelm_tools.paths, (), {}), TypeError, None),
    ("from_string of a number", lambda x: (kelm_tools.from_string, (5,), {}), TypeError, None),
    ("from_string, file name a number", lambda x: (kelm_tools.from_string, ("module A { }", 5), {}), TypeError,
     None),
    ("from_string of a bad text", lambda x: (kelm_tools.from_string, ("module A { int N = x }",), {}),
     ValueError, None),
    ("save to a number", lambda x: (kelm_tools.save, (x.t, 5), {}), TypeError, None),
    ("update of a number as a file", lambda x: (kelm_tools.update, (5, x.t), {}), TypeError, None),
    ("update, unknown keyword", lambda x: (kelm_tools.update, (STAGE, x.t), {"dry": True}), TypeError, None),
    ("update of a missing file", lambda x: (kelm_tools.update, (x.file, x.t), {}), ValueError, None),
    ("save into a missing folder", lambda x: (kelm_tools.save, (x.t, os.path.join(x.file, "x", "y")), {}),
     IOError, None),
    ("from_dict of a list subclass", lambda x: (kelm_tools.from_dict, (HostileList(),), {}), TypeError,
     "(root): expected a dict, not HostileList"),
    ("from_dict, no argument", lambda x: (kelm_tools.from_dict, (), {}), TypeError, None),
    # Type names and values.
    ("unknown type", lambda x: (kelm_tools.get, (x.t, "Tracker", "Planes", "float"), {}), TypeError,
     UNKNOWN_TYPE % "float"),
    ("set, unknown type", lambda x: (kelm_tools.set, (x.t, "Tracker", "Planes", "INTEGER", 1), {}), TypeError,
     UNKNOWN_TYPE % "integer"),
    ("missing property", lambda x: (kelm_tools.get, (x.t, "Tracker", "Planes", "double"), {}), KeyError, None),
    ("set int from a string", lambda x: (kelm_tools.set, (x.t, "Tracker", "Planes", "int", "3"), {}), TypeError,
     None),
    ("set double from a raising __float__", lambda x: (kelm_tools.set, (x.t, "", "Length", "double", Raising()), {}),
     Boom, None),
    ("set vector from a hostile dict without z",
     lambda x: (kelm_tools.set, (x.t, "", "P", "hep3vector", HostileDict(x=1.0, y=2.0)), {}), KeyError, None),
    ("set string from a hostile list",
     lambda x: (kelm_tools.set, (x.t, "", "S", "string", HostileList(["a"])), {}), TypeError, None),
    ("hostile str, bad path", get(HostileStr("Tracker/")), ValueError, None),
]


class BadInput(unittest.TestCase):
    def test_every_case_raises_and_changes_nothing(self):
        folder = tempfile.mkdtemp()
        try:
            for what, call, error, message in CASES:
                trees = Trees(folder)
                before = trees.dumps()
                function, args, kwds = call(trees)
                with live_nodes_change(self, 0):
                    try:
                        raises(self, error, message, function, *args, **kwds)
                    except AssertionError as failure:
                        self.fail("%s: %s" % (what, failure))
                    finally:
                        clear_exception()
                self.assertEqual(trees.dumps(), before, what)
                self.assertEqual(os.listdir(folder), [], what)
                del trees, function, args, kwds
        finally:
            shutil.rmtree(folder)

    def test_each_docstring_says_what_the_function_returns_and_raises(self):
        """Every function's docstring starts with its call and what it
        returns, and names every exception the table sees it raise (or a
        base of it): the script's own exceptions (Boom) pass through."""
        functions = [name for name in dir(kelm_tools) if callable(getattr(kelm_tools, name))]
        self.assertIn("evaluate", functions)
        for name in functions:
            doc = getattr(kelm_tools, name).__doc__ or ""
            self.assertTrue(re.match(r"%s\(.*\) -> \S" % name, doc), "%s: %r" % (name, doc[:60]))
            self.assertIn("\n\nRaises ", doc, name)
        for what, call, error, _ in CASES:
            if error is Boom:
                continue
            function = call(Trees(tempfile.gettempdir()))[0]
            names = [cls.__name__ for cls in error.__mro__ if cls not in (Exception, BaseException, object)]
            raises_part = function.__doc__.split("\n\nRaises ", 1)[1]
            self.assertTrue(any(n in raises_part for n in names), "%s: %s does not name %s" % (
                what, function.__name__, error.__name__))


if __name__ == "__main__":
    unittest.main()
