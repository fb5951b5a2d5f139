"""Python code that runs in the middle of a method and changes its receiver.

Every route of reentrancy.py, in every method it can reach, with a hook that
re-initialises the receiver or leaves it empty.  A method acts on the node
the receiver holds when the method touches it: a store lands in the new
tree, a read reads it, an empty receiver is reported as not initialised and
nothing changes.  Other trees stay as they were and no node leaks.
"""
import gc
import sys
import unittest

import kelm_module
import kelm_testing
import reentrancy
from reentrancy import ALLOCATION, DOUBLE, INT, KEY, TEXT
from kelm_test_util import NOT_INITIALISED, OTHER, STAGE, data

KelmModule = kelm_module.KelmModule
REPLACEMENT = data("replacement.module")
MISSING = data("missing.module")


class Cell(object):
    """The objects of one call: the receiver (a Stage tree), a bystander
    tree handed to the call, and the trees the hook reads."""

    def __init__(self, source=STAGE):
        self.receiver = KelmModule(source)
        self.bystander = KelmModule(OTHER)
        self.newcomers = []


def empty(cell):
    """Leaves the receiver empty, its tree deleted, while a new tree is read
    into the memory that tree held."""
    def hook():
        try:
            cell.receiver.__init__(MISSING)
        except ValueError:
            pass
        cell.newcomers.append(KelmModule(STAGE))
    return hook


def reinit(cell):
    """As `empty`, then gives the receiver a Replacement tree."""
    def hook():
        empty(cell)()
        cell.receiver.__init__(REPLACEMENT)
    return hook


def keywords(route, **kwds):
    return dict((route.key(name), value) for name, value in kwds.items())


def set_property(name, type_name, value):
    return lambda r, c: (c.receiver.set_property, (), keywords(
        r, name=r.text(name), type=r.text(type_name), value=value(r)))


# (what, kinds of step it has, (method, args, kwargs) for (route, cell),
#  whether it fills an empty receiver)
CALLS = [
    ("__init__", (KEY, TEXT),
     lambda r, c: (c.receiver.__init__, (), keywords(r, file_name=r.text(OTHER))), True),
    ("get_property", (KEY, TEXT, ALLOCATION),
     lambda r, c: (c.receiver.get_property, (),
                   keywords(r, name=r.text("Position"), type=r.text("hep3vector"))), False),
    ("set_property bool", (KEY, TEXT, INT),
     set_property("Active", "bool", lambda r: r.number(1)), False),
    ("set_property int", (KEY, TEXT, INT),
     set_property("NumberOfLayers", "int", lambda r: r.number(40)), False),
    ("set_property double", (KEY, TEXT, DOUBLE),
     set_property("Length", "double", lambda r: r.number(3)), False),
    # Only the value is text, so that the codec route reaches its conversion.
    ("set_property string", (TEXT,),
     lambda r, c: (c.receiver.set_property, ("Material", "string", r.text("Tungsten")), None), False),
    # By position, so that the key route reaches the vector's keys.
    ("set_property hep3vector", (TEXT, KEY, DOUBLE),
     lambda r, c: (c.receiver.set_property,
                   (r.text("Position"), r.text("hep3vector"),
                    {r.key("x"): r.number(1), r.key("y"): r.number(2), "z": 3}), None), False),
    ("get_children", (ALLOCATION,), lambda r, c: (c.receiver.get_children, (), None), False),
    ("set_children", (KEY,),
     lambda r, c: (c.receiver.set_children, (), keywords(r, children=[c.bystander])), False),
]

ACTIONS = [("re-initialises", reinit), ("empties", empty)]


def state(module):
    """The dump of a module, or None for an empty one."""
    try:
        return str(module)
    except TypeError as error:
        if str(error) != NOT_INITIALISED:
            raise
        return None


def comparable(result):
    if isinstance(result, list):
        return [str(child) for child in result]
    return result


def plain(call, source):
    """(result, receiver's state) of the call without any hook, on a fresh
    receiver read from `source`."""
    cell, route = Cell(source), reentrancy.Route()
    return comparable(route.run(*call(route, cell))), state(cell.receiver)


class Reentrancy(unittest.TestCase):
    longMessage = True
    maxDiff = None

    def run_cell(self, what, route_class, call, kinds, fills, action):
        reached = [kind for kind in kinds if kind in route_class.reaches]
        units = [kind for kind in reached if kind in (INT, DOUBLE)]
        refused = reached == units and not any(route_class().calls_hook(u) for u in units)
        after_access = reached == [ALLOCATION]
        stage, other = str(KelmModule(STAGE)), str(KelmModule(OTHER))
        replacement = str(KelmModule(REPLACEMENT))
        if refused:
            expected = TypeError, None, stage
        elif after_access:
            result, _ = plain(call, STAGE)
            expected = None, result, replacement if action is reinit else None
        elif fills or action is reinit:
            result, receiver = plain(call, REPLACEMENT)
            expected = None, result, receiver
        else:
            expected = NOT_INITIALISED, None, None

        sys.exc_clear()
        gc.collect()
        nodes = kelm_testing.live_nodes()
        cell = Cell()
        route = route_class(action(cell))
        error = result = None
        arguments = call(route, cell)
        try:
            result = comparable(route.run(*arguments))
        except TypeError as caught:
            error = TypeError if expected[0] is TypeError else str(caught)
        self.assertEqual((error, result, state(cell.receiver)), expected, what)
        self.assertEqual(route.reached > 0, not refused, what + ": whether the hook ran")
        self.assertEqual(str(cell.bystander), other, what)
        self.assertEqual(list(map(str, cell.newcomers)), [stage] * len(cell.newcomers), what)
        del cell, route, result, arguments
        sys.exc_clear()
        gc.collect()
        self.assertEqual(kelm_testing.live_nodes(), nodes, what + ": nodes leaked")

    def test_every_route_in_every_method_it_reaches(self):
        tried, failures = set(), []
        for route_class in reentrancy.ROUTES:
            for method, kinds, call, fills in CALLS:
                if not set(kinds) & set(route_class.reaches):
                    continue
                for verb, action in ACTIONS:
                    what = "%s: %s %s the receiver" % (method, route_class.name, verb)
                    try:
                        self.run_cell(what, route_class, call, kinds, fills, action)
                    except AssertionError as failure:
                        # Its traceback would keep the cell's trees alive.
                        failures.append(str(failure))
                        del failure
                        sys.exc_clear()
                tried.add(route_class)
        if failures:
            self.fail("%d cells failed:\n%s" % (len(failures), "\n".join(failures)))
        # Every route that this interpreter has meets some method.
        self.assertEqual(tried, set(r for r in reentrancy.ROUTES if r.reaches))


class Vector(dict):
    """A vector dict that, unlike a plain dict, goes back to the allocator
    when it dies instead of to a free list, so that the sanitizer sees it
    die."""


class KeywordDictEmptied(unittest.TestCase):
    """2.7 hands the dict of a call made with **keywords to the method
    itself, so a hook can empty it and free the arguments while the method
    still works with them."""

    # (type name, value given the hooked number 1, value read back)
    CASES = [
        ("double", lambda n: n, 1.0),
        ("int", lambda n: n, 1),
        ("hep3vector", lambda n: Vector(x=n, y=float(2), z=float(3)), {"x": 1.0, "y": 2.0, "z": 3.0}),
    ]

    def test_set_property_keeps_its_arguments(self):
        module = KelmModule(STAGE)
        for type_name, value, expected in self.CASES:
            for route_class in (reentrancy.FloatHook, reentrancy.IntHook):
                unit = INT if type_name == "int" else DOUBLE
                if not route_class().calls_hook(unit):
                    continue
                # Fresh objects, held by the dict alone.
                kwds = {"name": "".join(["Kept ", type_name]), "type": "".join([type_name])}
                route = route_class(kwds.clear)
                kwds["value"] = value(route.number(1))
                self.assertIsNone(route.run(module.set_property, (), kwds))
                self.assertTrue(route.reached)
                self.assertEqual(module.get_property("Kept " + type_name, type_name), expected)


if __name__ == "__main__":
    unittest.main()
