"""Python code that runs in the middle of a method and changes its receiver.

Every route of reentrancy.py, in every method it can reach, with a hook that
re-initialises the receiver or leaves it empty.  A method acts on the node
the receiver holds when the method touches it: a store lands in the new
tree, a read reads it, an empty receiver is reported as not initialised and
nothing changes.  Other trees stay as they were and no node leaks.  The
routes are in reentrancy.py and the table's driver is
kelm_test_util.RouteTable, for other modules to reuse.
"""
import unittest

import kelm_module
import reentrancy
from reentrancy import ALLOCATION, DOUBLE, INT, KEY, PATH, TEXT, keywords
from kelm_test_util import OTHER, STAGE, RouteTable, data

KelmModule = kelm_module.KelmModule


class Cell(object):
    """The objects of one call: the receiver (a Stage tree), a bystander
    tree handed to the call, and the trees the hook reads."""

    def __init__(self, source):
        self.receiver = KelmModule(source)
        self.bystander = KelmModule(OTHER)
        self.newcomers = []


def set_property(name, type_name, value):
    return lambda r, c: (c.receiver.set_property, (), keywords(
        r, name=r.text(name), type=r.text(type_name), value=value(r)))


def comparable(cell, result):
    if isinstance(result, list):
        return [str(child) for child in result]
    return result


# A call made with keywords allocates a copy of its keyword dict first.
BY_KEYWORD = (KEY, ALLOCATION)

# (what, kinds of step it has before it touches the receiver's node, kinds
#  after, (method, args, kwargs) for (route, cell), what to compare, whether
#  it fills an empty receiver)
CALLS = [
    ("__init__", BY_KEYWORD + (TEXT, PATH), (),
     lambda r, c: (c.receiver.__init__, (), keywords(r, file_name=r.path(OTHER))), comparable, True),
    ("get_property", BY_KEYWORD + (TEXT,), (),
     lambda r, c: (c.receiver.get_property, (),
                   keywords(r, name=r.text("Position"), type=r.text("hep3vector"))), comparable, False),
    # By position: the one allocation is the result's, after the read.
    ("get_property by position", (), (ALLOCATION,),
     lambda r, c: (c.receiver.get_property, ("Position", "hep3vector"), None), comparable, False),
    ("set_property bool", BY_KEYWORD + (TEXT, INT), (),
     set_property("Active", "bool", lambda r: r.number(1)), comparable, False),
    ("set_property int", BY_KEYWORD + (TEXT, INT), (),
     set_property("NumberOfLayers", "int", lambda r: r.number(40)), comparable, False),
    ("set_property double", BY_KEYWORD + (TEXT, DOUBLE), (),
     set_property("Length", "double", lambda r: r.number(3)), comparable, False),
    # Only the value is text, so that the codec route reaches its conversion.
    ("set_property string", (TEXT,), (),
     lambda r, c: (c.receiver.set_property, ("Material", "string", r.text("Tungsten")), None), comparable, False),
    # By position, so that the key route reaches the vector's keys.
    ("set_property hep3vector", (TEXT, KEY, DOUBLE), (),
     lambda r, c: (c.receiver.set_property,
                   (r.text("Position"), r.text("hep3vector"),
                    {r.key("x"): r.number(1), r.key("y"): r.number(2), "z": 3}), None), comparable, False),
    ("get_children", (), (ALLOCATION,), lambda r, c: (c.receiver.get_children, (), None), comparable, False),
    ("set_children", BY_KEYWORD, (),
     lambda r, c: (c.receiver.set_children, (), keywords(r, children=[c.bystander])), comparable, False),
]


class Reentrancy(RouteTable, unittest.TestCase):
    CALLS = CALLS
    BEFORE, AFTER, MISSING = STAGE, data("replacement.module"), data("missing.module")
    make_cell = staticmethod(Cell)

    def test_every_route_in_every_method_it_reaches(self):
        self.check_every_route()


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
