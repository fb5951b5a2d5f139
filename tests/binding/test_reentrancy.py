"""Python code that runs in the middle of a method and changes its receiver.

Every route of reentrancy.py, in every method it can reach, with a hook that
re-initialises the receiver or leaves it empty.  A method acts on the node
the receiver holds when the method touches it: a store lands in the new
tree, a read reads it, an empty receiver is reported as not initialised and
nothing changes.  Other trees stay as they were and no node leaks.  The
routes themselves are in reentrancy.py, for other modules to reuse.
"""
import gc
import sys
import unittest

import kelm_module
import kelm_testing
import reentrancy
from reentrancy import ALLOCATION, DOUBLE, INT, KEY, PATH, TEXT, keywords
from kelm_test_util import (NOT_INITIALISED, OTHER, STAGE, clear_exception, data, emptying, reinitialising,
                            state)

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
    return emptying(cell, MISSING, STAGE)


def reinit(cell):
    return reinitialising(cell, MISSING, STAGE, REPLACEMENT)


def set_property(name, type_name, value):
    return lambda r, c: (c.receiver.set_property, (), keywords(
        r, name=r.text(name), type=r.text(type_name), value=value(r)))


# A call made with keywords allocates a copy of its keyword dict first.
BY_KEYWORD = (KEY, ALLOCATION)

# (what, kinds of step it has before it touches the receiver's node, kinds
#  after, (method, args, kwargs) for (route, cell), whether it fills an
#  empty receiver)
CALLS = [
    ("__init__", BY_KEYWORD + (TEXT, PATH), (),
     lambda r, c: (c.receiver.__init__, (), keywords(r, file_name=r.path(OTHER))), True),
    ("get_property", BY_KEYWORD + (TEXT,), (),
     lambda r, c: (c.receiver.get_property, (),
                   keywords(r, name=r.text("Position"), type=r.text("hep3vector"))), False),
    # By position: the one allocation is the result's, after the read.
    ("get_property by position", (), (ALLOCATION,),
     lambda r, c: (c.receiver.get_property, ("Position", "hep3vector"), None), False),
    ("set_property bool", BY_KEYWORD + (TEXT, INT), (),
     set_property("Active", "bool", lambda r: r.number(1)), False),
    ("set_property int", BY_KEYWORD + (TEXT, INT), (),
     set_property("NumberOfLayers", "int", lambda r: r.number(40)), False),
    ("set_property double", BY_KEYWORD + (TEXT, DOUBLE), (),
     set_property("Length", "double", lambda r: r.number(3)), False),
    # Only the value is text, so that the codec route reaches its conversion.
    ("set_property string", (TEXT,), (),
     lambda r, c: (c.receiver.set_property, ("Material", "string", r.text("Tungsten")), None), False),
    # By position, so that the key route reaches the vector's keys.
    ("set_property hep3vector", (TEXT, KEY, DOUBLE), (),
     lambda r, c: (c.receiver.set_property,
                   (r.text("Position"), r.text("hep3vector"),
                    {r.key("x"): r.number(1), r.key("y"): r.number(2), "z": 3}), None), False),
    ("get_children", (), (ALLOCATION,), lambda r, c: (c.receiver.get_children, (), None), False),
    ("set_children", BY_KEYWORD, (),
     lambda r, c: (c.receiver.set_children, (), keywords(r, children=[c.bystander])), False),
]

ACTIONS = [("re-initialises", reinit), ("empties", empty)]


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

    def run_cell(self, what, route_class, call, before, after, fills, action):
        reached = [kind for kind in before + after if kind in route_class.reaches]
        units = [kind for kind in reached if kind in (INT, DOUBLE)]
        refused = reached == units and not any(route_class().calls_hook(u) for u in units)
        after_access = not set(before) & set(route_class.reaches)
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

        clear_exception()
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
        clear_exception()
        gc.collect()
        self.assertEqual(kelm_testing.live_nodes(), nodes, what + ": nodes leaked")

    def test_every_route_in_every_method_it_reaches(self):
        tried, failures = set(), []
        for route_class in reentrancy.ROUTES:
            for method, before, after, call, fills in CALLS:
                if not set(before + after) & set(route_class.reaches):
                    continue
                for verb, action in ACTIONS:
                    what = "%s: %s %s the receiver" % (method, route_class.name, verb)
                    try:
                        self.run_cell(what, route_class, call, before, after, fills, action)
                    except AssertionError as failure:
                        # Its traceback would keep the cell's trees alive.
                        failures.append(str(failure))
                        del failure
                        clear_exception()
                tried.add(route_class)
        if failures:
            self.fail("%d cells failed:\n%s" % (len(failures), "\n".join(failures)))
        # Every route that this interpreter has meets some method.
        self.assertEqual(tried, set(r for r in reentrancy.ROUTES if r.reaches))


class Vector(dict):
    """A vector dict that, unlike a plain dict, goes back to the allocator
    when it dies instead of to a free list, so that the sanitizer sees it
    die."""


def fresh(text):
    """An equal string that no one else holds."""
    return text[:1] + text[1:]


class KeywordDictEmptied(unittest.TestCase):
    """2.7 hands the dict of a call made with **keywords to the method
    itself, so a hook can empty it and free the arguments the method took
    from it: after parsing (a conversion) or while parsing (the own __eq__
    of a later keyword)."""

    # (type name, value given the hooked number 1, value read back)
    AFTER_PARSING = [
        ("double", lambda n: n, 1.0),
        ("int", lambda n: n, 1),
        ("hep3vector", lambda n: Vector(x=n, y=float(2), z=float(3)), {"x": 1.0, "y": 2.0, "z": 3.0}),
    ]

    def test_after_parsing(self):
        module = KelmModule(STAGE)
        for type_name, value, expected in self.AFTER_PARSING:
            for route_class in (reentrancy.FloatHook, reentrancy.IntHook):
                unit = INT if type_name == "int" else DOUBLE
                if not route_class().calls_hook(unit):
                    continue
                kwds = {"name": fresh("Kept " + type_name), "type": fresh(type_name)}
                route = route_class(kwds.clear)
                kwds["value"] = value(route.number(1))
                self.assertIsNone(route.run(module.set_property, (), kwds))
                self.assertTrue(route.reached)
                self.assertEqual(module.get_property("Kept " + type_name, type_name), expected)

    def test_while_parsing(self):
        module = KelmModule(STAGE)
        # (method, keywords parsed first, the last keyword and its value,
        #  what the call gives back for its result, that expected)
        cases = [
            (module.get_property, [("name", "Length")], ("type", "double"),
             lambda result: result, 1234.5),
            (module.set_property, [("name", "Parsed"), ("type", "double")], ("value", 2.5),
             lambda result: (result, module.get_property("Parsed", "double")), (None, 2.5)),
        ]
        for method, first, (last, value), outcome, expected in cases:
            kwds = dict((key, fresh(text)) for key, text in first)

            def hook():
                # Frees the arguments parsed so far; the lookup in progress
                # starts again and finds the last one.
                kwds.clear()
                kwds[last] = value
            route = reentrancy.KeyHook(hook)
            kwds[route.key(last)] = value
            result = route.run(method, (), kwds)
            self.assertTrue(route.reached)
            self.assertEqual(outcome(result), expected, method.__name__)


if __name__ == "__main__":
    unittest.main()
