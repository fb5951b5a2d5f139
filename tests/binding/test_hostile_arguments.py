"""Hostile arguments: the constructor, every method and the C-level entry
points given values of the wrong type, out of range, huge, of hostile
subclasses or with conversions that raise, in one table.

Each row either raises the binding's documented error (or the interpreter's
own for its conversions) and leaves the node exactly as it was, or succeeds
and has exactly the effect of an equivalent plain call.  What one method
does with good arguments belongs in that method's suite.
"""
import gc
import sys
import unittest

import kelm_module
import kelm_testing
from kelm_test_util import (NOT_A_DICT, NOT_A_LIST, NOT_A_MODULE, NOT_A_NUMBER,
                            NOT_INITIALISED, NOT_RESOLVED, NO_XYZ, OTHER, STAGE,
                            UNENCODABLE, UNKNOWN_TYPE, ZERO_BYTE_ERROR, Boom, HostileDict,
                            HostileFloat, HostileInt, HostileList, HostileLong, HostileStr,
                            OnlyIndex, Raising, Subclass, WrongResults, by_interpreter,
                            clear_exception, empty_wrapper, reread)

KelmModule = kelm_module.KelmModule

LONG = "L" * 10 ** 6
MANY = 100000


def vec(x=1.0, y=2.0, z=3.0):
    return {"x": x, "y": y, "z": z}


class Raises(object):
    def __init__(self, error, message=None):
        self.error, self.message = error, message


class SameAs(object):
    """Succeeds with the result and the dump that `plain` gives on a fresh
    node."""

    def __init__(self, plain):
        self.plain = plain


class Check(object):
    """Succeeds; `check(test, module, result, live nodes before)` asserts
    the exact effect."""

    def __init__(self, check):
        self.check = check


def set_p(*args, **kwds):
    return lambda m: m.set_property(*args, **kwds)


def get_p(*args, **kwds):
    return lambda m: m.get_property(*args, **kwds)


def set_c(*args, **kwds):
    return lambda m: m.set_children(*args, **kwds)


def construct(*args, **kwds):
    return lambda m: KelmModule(*args, **kwds)


def many_properties(m):
    for i in range(MANY):
        m.set_property("P%d" % i, "int", i)
    return None


def check_many_properties(test, m, result, nodes):
    for i in range(0, MANY, 997):
        test.assertEqual(m.get_property("P%d" % i, "int"), i)
    test.assertEqual(m.get_property("P%d" % (MANY - 1), "int"), MANY - 1)
    text = str(m)
    test.assertEqual(text.count("\n    int        P"), MANY)
    # The dump of such a node reads back as the same node.
    test.assertEqual(str(reread(m)), text)


def check_many_children(test, m, result, nodes):
    children = m.get_children()
    test.assertEqual(len(children), MANY)
    test.assertTrue(all(type(c) is KelmModule for c in children))
    test.assertEqual(set(c.get_name() for c in children), set(["Other"]))
    test.assertEqual(str(m).count("\n    module Other {\n"), MANY)
    # The three former children are gone; the node holds one copy of each
    # item and the list one more.
    test.assertEqual(kelm_testing.live_nodes(), nodes - 3 + 2 * MANY)


def check_long_name(test, m, result, nodes):
    test.assertIsNone(result)
    test.assertEqual(m.get_property(LONG, "string"), LONG)
    test.assertIn("string     %s = \"%s\"\n" % (LONG, LONG), str(m))


def check_constructed_stage(test, m, result, nodes):
    test.assertIs(type(result), KelmModule)
    test.assertEqual(str(result), str(KelmModule(STAGE)))


def check_children_of(names):
    def check(test, m, result, nodes):
        test.assertEqual(result, None)
        test.assertEqual([c.get_name() for c in m.get_children()], names)
    return check


def check_returned_children(test, m, result, nodes):
    test.assertEqual([c.get_name() for c in result], ["Tracker", "Calorimeter"])
    test.assertEqual([str(c) for c in result],
                     [str(c) for c in KelmModule(STAGE).get_children()])


OTHER_MODULE = KelmModule(OTHER)
MANY_OTHERS = [OTHER_MODULE] * MANY


class HostileArguments(unittest.TestCase):
    # (what, call on a fresh Stage node, outcome)
    CASES = [
        # The constructor.
        ("file name None", construct(None), Raises(TypeError)),
        ("file name int", construct(7), Raises(TypeError)),
        ("file name huge int", construct(2 ** 64), Raises(TypeError)),
        ("file name raising __str__", construct(Raising()), Raises(TypeError)),
        ("file name unicode", construct(UNENCODABLE + ".module"), Raises(UnicodeEncodeError)),
        ("file name zero byte", construct(STAGE + "\0.module"), Raises(ZERO_BYTE_ERROR)),
        ("file name very long", construct(LONG), Raises(ValueError)),
        ("file name str subclass", construct(HostileStr(STAGE)), Check(check_constructed_stage)),
        ("file name unicode ascii", construct(u"%s" % STAGE), Check(check_constructed_stage)),
        ("file name list", construct([STAGE]), Raises(TypeError)),
        ("__new__ of int", lambda m: KelmModule.__new__(int), Raises(TypeError)),
        ("__new__ of None", lambda m: KelmModule.__new__(None), Raises(TypeError)),
        # Receivers that are not set-up wrappers.
        ("get_name unbound on None", lambda m: KelmModule.get_name(None), Raises(TypeError)),
        ("get_name on a subclass", lambda m: Subclass(STAGE).get_name(Raising()),
         Raises(TypeError, NOT_RESOLVED)),
        ("get_children on empty", lambda m: empty_wrapper().get_children(Raising()),
         Raises(TypeError, NOT_INITIALISED)),
        ("set_children on a subclass", lambda m: Subclass(STAGE).set_children(Raising()),
         Raises(TypeError, NOT_RESOLVED)),
        ("get_property on empty", lambda m: empty_wrapper().get_property(Raising(), None),
         Raises(TypeError, NOT_INITIALISED)),
        ("set_property on empty", lambda m: empty_wrapper().set_property(None, None, Raising()),
         Raises(TypeError, NOT_INITIALISED)),
        ("str of a subclass", lambda m: str(Subclass(STAGE)), Raises(TypeError, NOT_INITIALISED)),
        ("get_node of hostile object", lambda m: kelm_testing.get_node(Raising()),
         Raises(TypeError, NOT_RESOLVED)),
        ("set_fresh into hostile object", lambda m: kelm_testing.set_fresh(Raising(), "x"),
         Raises(TypeError, NOT_RESOLVED)),
        # get_name and get_children ignore whatever they are given.
        ("get_name hostile args", lambda m: m.get_name(Raising(), LONG, k=Raising()),
         SameAs(lambda m: m.get_name())),
        ("get_children hostile args", lambda m: m.get_children(Raising(), x=None),
         Check(check_returned_children)),
        # get_property: names and types.
        ("get name None", get_p(None, "int"), Raises(TypeError)),
        ("get name int", get_p(3, "int"), Raises(TypeError)),
        ("get name raising __str__", get_p(Raising(), "int"), Raises(TypeError)),
        ("get name unicode", get_p(UNENCODABLE, "int"), Raises(UnicodeEncodeError)),
        ("get name zero byte", get_p("Length\0", "double"), Raises(ZERO_BYTE_ERROR)),
        ("get name str subclass", get_p(HostileStr("Length"), HostileStr("DOUBLE")),
         SameAs(get_p("Length", "double"))),
        ("get name unicode ascii", get_p(u"Length", u"Double"), SameAs(get_p("Length", "double"))),
        ("get name very long", get_p(LONG, "int"), Raises(KeyError)),
        ("get type None", get_p("Length", None), Raises(TypeError)),
        ("get type unicode", get_p("Length", UNENCODABLE), Raises(UnicodeEncodeError)),
        ("get type zero byte", get_p("Length", "double\0"), Raises(ZERO_BYTE_ERROR)),
        ("get type very long", get_p("Length", LONG), Raises(TypeError, UNKNOWN_TYPE % LONG.lower())),
        ("get type list", get_p("Length", ["double"]), Raises(TypeError)),
        ("get extra keyword", get_p("Length", "double", value=1), Raises(TypeError)),
        # set_property: names and types.
        ("set name None", set_p(None, "int", 1), Raises(TypeError)),
        ("set name huge int", set_p(2 ** 64, "int", 1), Raises(TypeError)),
        ("set name raising __str__", set_p(Raising(), "int", 1), Raises(TypeError)),
        ("set name unicode", set_p(UNENCODABLE, "int", 1), Raises(UnicodeEncodeError)),
        ("set name zero byte", set_p("N\0M", "int", 1), Raises(ZERO_BYTE_ERROR)),
        ("set name str subclass", set_p(HostileStr("N"), HostileStr("Int"), 4),
         SameAs(set_p("N", "int", 4))),
        ("set name very long", set_p(LONG, "string", LONG), Check(check_long_name)),
        ("set type unicode", set_p("N", UNENCODABLE, 1), Raises(UnicodeEncodeError)),
        ("set type zero byte", set_p("N", "int\0", 1), Raises(ZERO_BYTE_ERROR)),
        ("set type very long", set_p("N", LONG, 1), Raises(TypeError, UNKNOWN_TYPE % LONG.lower())),
        ("set type None", set_p("N", None, 1), Raises(TypeError)),
        # set_property: values for bool and int.
        ("int None", set_p("N", "int", None), Raises(TypeError)),
        ("int 2**31", set_p("N", "int", 2 ** 31), Raises(OverflowError)),
        ("int 2**64", set_p("N", "int", 2 ** 64), Raises(OverflowError)),
        ("int -2**63-1", set_p("N", "int", -2 ** 63 - 1), Raises(OverflowError)),
        ("int 10**400", set_p("N", "int", 10 ** 400), Raises(OverflowError)),
        ("bool 2**64", set_p("B", "bool", 2 ** 64), Raises(OverflowError)),
        ("bool -2**63-1", set_p("B", "bool", -2 ** 63 - 1), Raises(OverflowError)),
        ("int float", set_p("N", "int", 2.0), Raises(TypeError)),
        ("bool float", set_p("B", "bool", 1.0), Raises(TypeError)),
        ("int string", set_p("N", "int", "7"), Raises(TypeError)),
        ("int raising __int__", set_p("N", "int", Raising()), Raises(Boom)),
        ("bool raising __int__", set_p("B", "bool", Raising()), Raises(Boom)),
        ("int only __index__", set_p("N", "int", OnlyIndex()), Raises(by_interpreter(TypeError, Boom))),
        ("int __int__ gives str", set_p("N", "int", WrongResults()), Raises(TypeError)),
        ("int long subclass", set_p("N", "int", HostileLong(7)),
         by_interpreter(Raises(Boom), SameAs(set_p("N", "int", 7)))),
        ("int int subclass", set_p("N", "int", HostileInt(-7)), SameAs(set_p("N", "int", -7))),
        ("bool int subclass", set_p("B", "bool", HostileInt(7)), SameAs(set_p("B", "bool", True))),
        ("int bool", set_p("N", "int", True), SameAs(set_p("N", "int", 1))),
        # set_property: values for double.
        ("double None", set_p("D", "double", None), Raises(TypeError)),
        ("double string", set_p("D", "double", "1.5"), Raises(TypeError)),
        ("double complex", set_p("D", "double", 1j), Raises(TypeError)),
        ("double 10**400", set_p("D", "double", 10 ** 400), Raises(OverflowError)),
        ("double raising __float__", set_p("D", "double", Raising()), Raises(Boom)),
        ("double only __index__", set_p("D", "double", OnlyIndex()), Raises(by_interpreter(TypeError, Boom))),
        ("double __float__ gives str", set_p("D", "double", WrongResults()), Raises(TypeError)),
        ("double 2**64", set_p("D", "double", 2 ** 64), SameAs(set_p("D", "double", 2.0 ** 64))),
        ("double -2**63-1", set_p("D", "double", -2 ** 63 - 1),
         SameAs(set_p("D", "double", float(-2 ** 63 - 1)))),
        ("double float subclass", set_p("D", "double", HostileFloat(2.5)),
         SameAs(set_p("D", "double", 2.5))),
        ("double int subclass", set_p("D", "double", HostileInt(3)),
         SameAs(set_p("D", "double", 3.0))),
        ("double long subclass", set_p("D", "double", HostileLong(3)),
         SameAs(set_p("D", "double", 3.0))),
        # set_property: values for string.
        ("string None", set_p("S", "string", None), Raises(TypeError)),
        ("string int", set_p("S", "string", 5), Raises(TypeError)),
        ("string raising __str__", set_p("S", "string", Raising()), Raises(TypeError)),
        ("string unicode", set_p("S", "string", UNENCODABLE), Raises(UnicodeEncodeError)),
        ("string zero byte", set_p("S", "string", "a\0b"), Raises(ZERO_BYTE_ERROR)),
        ("string str subclass", set_p("S", "string", HostileStr("text")),
         SameAs(set_p("S", "string", "text"))),
        # set_property: values for hep3vector.
        ("vector None", set_p("V", "hep3vector", None), Raises(TypeError, NOT_A_DICT)),
        ("vector list", set_p("V", "hep3vector", [1, 2, 3]), Raises(TypeError, NOT_A_DICT)),
        ("vector raising object", set_p("V", "hep3vector", Raising()), Raises(TypeError, NOT_A_DICT)),
        ("vector empty dict", set_p("V", "hep3vector", {}), Raises(KeyError, NO_XYZ)),
        ("vector no z", set_p("V", "hep3vector", {"x": 1, "y": 2}), Raises(KeyError, NO_XYZ)),
        ("vector x raising __float__", set_p("V", "hep3vector", vec(x=Raising())),
         Raises(TypeError, NOT_A_NUMBER % "x")),
        ("vector y 10**400", set_p("V", "hep3vector", vec(y=10 ** 400)),
         Raises(TypeError, NOT_A_NUMBER % "y")),
        ("vector z string", set_p("V", "hep3vector", vec(z="3")), Raises(TypeError, NOT_A_NUMBER % "z")),
        ("vector z None", set_p("V", "hep3vector", vec(z=None)), Raises(TypeError, NOT_A_NUMBER % "z")),
        ("vector dict subclass", set_p("V", "hep3vector", HostileDict(vec())),
         SameAs(set_p("V", "hep3vector", vec()))),
        ("vector unicode keys", set_p("V", "hep3vector", {u"x": 1.0, u"y": 2.0, u"z": 3.0}),
         SameAs(set_p("V", "hep3vector", vec()))),
        ("vector hostile numbers", set_p("V", "hep3vector",
                                         vec(HostileFloat(1.0), HostileInt(2), 2 ** 64)),
         SameAs(set_p("V", "hep3vector", vec(1.0, 2.0, 2.0 ** 64)))),
        # Many properties on one node.
        ("100,000 properties", many_properties, Check(check_many_properties)),
        # set_children.
        ("children None", set_c(None), Raises(TypeError, NOT_A_LIST)),
        ("children tuple", set_c((OTHER_MODULE,)), Raises(TypeError, NOT_A_LIST)),
        ("children raising object", set_c(Raising()), Raises(TypeError, NOT_A_LIST)),
        ("children a module", set_c(OTHER_MODULE), Raises(TypeError, NOT_A_LIST)),
        ("children item None", set_c([OTHER_MODULE, None]), Raises(TypeError, NOT_A_MODULE)),
        ("children item subclass", set_c([Subclass(STAGE)]), Raises(TypeError, NOT_A_MODULE)),
        ("children item empty", set_c([empty_wrapper()]), Raises(TypeError, NOT_A_MODULE)),
        ("children item raising", set_c([Raising()]), Raises(TypeError, NOT_A_MODULE)),
        ("children bad item after 100,000", set_c(MANY_OTHERS + [None]),
         Raises(TypeError, NOT_A_MODULE)),
        ("children two lists", set_c([], []), Raises(TypeError)),
        ("children list subclass", set_c(HostileList([OTHER_MODULE, OTHER_MODULE])),
         Check(check_children_of(["Other", "Other"]))),
        ("100,000 children", set_c(MANY_OTHERS), Check(check_many_children)),
    ]

    def test_hostile_arguments(self):
        for what, call, outcome in self.CASES:
            module = KelmModule(STAGE)
            before = str(module)
            # The last exception keeps the frames of the row before alive.
            clear_exception()
            gc.collect()
            nodes = kelm_testing.live_nodes()
            if isinstance(outcome, Raises):
                try:
                    call(module)
                except outcome.error as error:
                    if outcome.message is not None:
                        self.assertEqual(error.args[0], outcome.message, what)
                except Exception as error:
                    self.fail("%s: %r instead of %s" % (what, error, outcome.error.__name__))
                else:
                    self.fail("%s: no %s" % (what, outcome.error.__name__))
                self.assertEqual(str(module), before, what)
                clear_exception()
                gc.collect()
                self.assertEqual(kelm_testing.live_nodes(), nodes, what)
            elif isinstance(outcome, SameAs):
                result = call(module)
                plain = KelmModule(STAGE)
                self.assertEqual(result, outcome.plain(plain), what)
                self.assertEqual(str(module), str(plain), what)
            else:
                outcome.check(self, module, call(module), nodes)


if __name__ == "__main__":
    unittest.main()
