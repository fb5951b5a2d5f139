"""Python code that runs in the middle of a kelm_tools call and changes the
tree the call was given.

Every route of the binding's reentrancy.py, in every function it can
reach, with a hook that re-initialises the root (another tree of the same
paths) or leaves it empty.  A function acts on the tree the root holds when
it touches it: a change made before that is seen (an edit lands in the new
tree, an empty root is reported as not initialised and nothing changes),
one made after it is not (a list taken before describes the tree as it
was).  The other trees stay as they were and no node leaks.
"""
import os
import shutil
import tempfile
import unittest

import kelm_module
import kelm_tools
import reentrancy
from kelm_test_util import RouteTable, as_bytes
from reentrancy import ALLOCATION, DOUBLE, INT, KEY, PATH, TEXT, keywords

KelmModule = kelm_module.KelmModule
HERE = os.path.dirname(os.path.abspath(__file__))
BEFORE = os.path.join(HERE, "data", "before.module")
AFTER = os.path.join(HERE, "data", "after.module")
MISSING = os.path.join(HERE, "data", "missing.module")


class Cell(object):
    """The objects of one call: the tree it is given (`receiver`, read from
    `source`), a bystander tree handed to the call, a file to save to and
    the trees the hook reads."""

    def __init__(self, folder, source):
        self.receiver = KelmModule(source)
        self.bystander = kelm_tools.from_string("module Bystander { int Kept = 1 }")
        self.file = os.path.join(folder, "saved.module")
        self.newcomers = []


def read_file(cell, result):
    with open(cell.file, "rb") as f:
        return result, f.read()


def holding_before(cell):
    """`cell.file`, written to hold the dump of BEFORE's tree, for update to
    compare the receiver with; written before the call, hooks unarmed."""
    with open(cell.file, "wb") as out:
        out.write(as_bytes(str(KelmModule(BEFORE))))
    return cell.file


def as_dumps(cell, result):
    if isinstance(result, KelmModule):
        return str(result)
    return result


# A call made with keywords allocates a copy of its keyword dict first.
BY_KEYWORD = (KEY, ALLOCATION)

# (what, kinds of step before the call touches the root's tree, kinds
#  after, (function, args, kwargs) for (route, cell), what to compare of
#  (cell, result), whether it fills an empty root: none does)
CALLS = [
    ("get", BY_KEYWORD + (TEXT,), (),
     lambda r, c: (kelm_tools.get, (), keywords(r, root=c.receiver, path=r.text("Tracker/Plane[1]"),
                                                name=r.text("Thickness"), type=r.text("double"))), as_dumps, False),
    # By position: the one allocation is the result's, after the read.
    ("get by position", (), (ALLOCATION,),
     lambda r, c: (kelm_tools.get, (c.receiver, "", "Position", "hep3vector"), None), as_dumps, False),
    ("set double", BY_KEYWORD + (TEXT, DOUBLE), (),
     lambda r, c: (kelm_tools.set, (), keywords(r, root=c.receiver, path=r.text("Tracker/Plane"), name=r.text("Gap"),
                                                type=r.text("double"), value=r.number(3))), as_dumps, False),
    ("set int", (TEXT, INT), (),
     lambda r, c: (kelm_tools.set, (c.receiver, r.text("Tracker"), "Planes", "int", r.number(40)), None),
     as_dumps, False),
    ("set hep3vector", (TEXT, KEY, DOUBLE), (),
     lambda r, c: (kelm_tools.set, (c.receiver, r.text("Calorimeter"), "P", "hep3vector",
                                    {r.key("x"): r.number(1), r.key("y"): r.number(2), "z": 3}), None),
     as_dumps, False),
    ("copy", BY_KEYWORD + (TEXT,), (),
     lambda r, c: (kelm_tools.copy, (), keywords(r, root=c.receiver, path=r.text("Tracker"))), as_dumps, False),
    ("replace", BY_KEYWORD + (TEXT,), (),
     lambda r, c: (kelm_tools.replace, (), keywords(r, root=c.receiver, path=r.text("Tracker/Plane[1]"),
                                                    module=c.bystander)), as_dumps, False),
    ("append", (TEXT,), (),
     lambda r, c: (kelm_tools.append, (c.receiver, r.text("Calorimeter"), c.bystander), None), as_dumps, False),
    ("remove", BY_KEYWORD + (TEXT,), (),
     lambda r, c: (kelm_tools.remove, (), keywords(r, root=c.receiver, path=r.text("Tracker/Plane"))), as_dumps, False),
    # The list is made first, the strings as the walk goes.
    ("paths", (ALLOCATION,), (), lambda r, c: (kelm_tools.paths, (c.receiver,), None), as_dumps, False),
    ("walk", (), (ALLOCATION,), lambda r, c: (kelm_tools.walk, (c.receiver,), None), as_dumps, False),
    ("diff", (), (ALLOCATION,), lambda r, c: (kelm_tools.diff, (c.bystander, c.receiver), None), as_dumps, False),
    ("to_dict", (), (ALLOCATION,), lambda r, c: (kelm_tools.to_dict, (c.receiver,), None), as_dumps, False),
    # A dry run: the diffs compared, every file left as it was.
    ("update", BY_KEYWORD + (TEXT, PATH), (ALLOCATION,),
     lambda r, c: (kelm_tools.update, (), keywords(r, file_name=r.path(holding_before(c)), root=c.receiver,
                                                   dry_run=True)), as_dumps, False),
    ("properties", BY_KEYWORD + (TEXT,), (),
     lambda r, c: (kelm_tools.properties, (), keywords(r, root=c.receiver, path=r.text("Tracker"))), as_dumps,
     False),
    # The copy of the properties is taken before the list and its tuples.
    ("properties by position", (), (ALLOCATION,),
     lambda r, c: (kelm_tools.properties, (c.receiver, ""), None), as_dumps, False),
    ("save", BY_KEYWORD + (TEXT, PATH), (),
     lambda r, c: (kelm_tools.save, (), keywords(r, root=c.receiver, file_name=r.path(c.file))), read_file, False),
]


class Reentrancy(RouteTable, unittest.TestCase):
    CALLS = CALLS
    BEFORE, AFTER, MISSING = BEFORE, AFTER, MISSING

    def setUp(self):
        self.folder = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.folder)

    def make_cell(self, source):
        return Cell(self.folder, source)

    def test_every_route_in_every_function_it_reaches(self):
        self.check_every_route()


class ConversionsChangeTheirOwnInput(unittest.TestCase):
    """from_dict reads a form that a conversion's Python code may change
    under it: what it reads is what the form held when it got there, and
    nothing dangles (the sanitizer tree sees to that)."""

    def test_a_conversion_empties_the_form(self):
        form = {"name": "A", "properties": {"double": {"L": None}}, "children": [{"name": "B"}, {"name": "C"}]}
        route = reentrancy.FloatHook(lambda: (form["children"].clear() if hasattr(list, "clear")
                                              else form["children"].__delitem__(slice(None)),
                                              form["properties"].clear(), form.clear()))
        form["properties"]["double"]["L"] = route.number(2.5)
        tree = route.run(kelm_tools.from_dict, (form,))
        self.assertTrue(route.reached)
        # The children are read after the properties, by then from a list
        # the hook had emptied; the value converted is kept.
        self.assertEqual(form, {})
        self.assertEqual(kelm_tools.paths(tree), [""])
        self.assertEqual((tree.get_name(), kelm_tools.get(tree, "", "L", "double")), ("A", 2.5))


if __name__ == "__main__":
    unittest.main()
