# -*- coding: utf-8 -*-
"""get_property and set_property called with plain positional str
arguments, which they read in place, beside twins of the same calls that
the argument parser takes (keywords, str subclasses, bytes or unicode) and
values that the interpreter converts: each pair must give the same result
or the same exception and message, leave the same tree and hold no
reference to any argument.  Calls that only look plain (a zero byte,
non-ASCII text on Python 3) are paired the same way."""
import struct
import sys
import unittest

import kelm_module
from kelm_test_util import (NOT_A_DICT, NOT_INITIALISED, NO_XYZ, PY2, STAGE, UNKNOWN_TYPE, ZERO_BYTE_ERROR,
                            Subclass, clear_exception, empty_wrapper)

KelmModule = kelm_module.KelmModule


class Text(str):
    pass


class Number(int):
    pass


def other_text(text):
    """The same text as the other kind this interpreter takes for a text
    argument: unicode on 2.7, bytes on Python 3; None where there is none
    (non-ASCII bytes on 2.7, whose unicode would not encode back) or where
    the parser words its refusal for each kind differently (a zero byte)."""
    if "\0" in text:
        return None
    if not PY2:
        return text.encode("utf-8", "surrogateescape")
    try:
        return text.decode("ascii")
    except UnicodeDecodeError:
        return None


def shape(value):
    """A value as a comparable description: types included, floats by their
    bits, dicts in their order."""
    if isinstance(value, float):
        return ("float", struct.pack("<d", value))
    if isinstance(value, dict):
        return (type(value).__name__, [(type(k).__name__, k, shape(v)) for k, v in value.items()])
    return (type(value).__name__, value)


def outcome(call, receiver, args, kwds):
    """What a call does: ("ok", result) or (exception type, message), the
    dump of the receiver afterwards and the change of each argument's
    reference count."""
    objects = list(args) + list(kwds.values())
    before = [sys.getrefcount(o) for o in objects]
    method = getattr(receiver, call)
    try:
        # Called with **kwds only when there are keywords: the interpreters
        # hand a method the (empty) dict of a call made with it.
        done = ("ok", shape(method(*args, **kwds) if kwds else method(*args)))
    except Exception as error:
        done = (type(error), str(error))
    clear_exception()
    after = [sys.getrefcount(o) for o in objects]
    try:
        dump = str(receiver)
    except TypeError as error:
        dump = str(error)
    clear_exception()
    return done, dump, [b - a for a, b in zip(before, after)]


def keywords(names, args):
    return (), dict(zip(names, args))


def last_as_keyword(names, args):
    return args[:-1], {names[len(args) - 1]: args[-1]}


def subclassed(index):
    # None for a text with a zero byte, whose refusal names the class.
    def twin(names, args):
        changed = list(args)
        changed[index] = Text(changed[index])
        return (tuple(changed), {}) if "\0" not in changed[index] else None
    return twin


def other_kind(index):
    def twin(names, args):
        changed = list(args)
        changed[index] = other_text(changed[index])
        return (tuple(changed), {}) if changed[index] is not None else None
    return twin


# How a plain call is made again so that the parser takes it.
TWINS = [("keywords", keywords), ("last as keyword", last_as_keyword), ("name a str subclass", subclassed(0)),
         ("type a str subclass", subclassed(1)), ("name as the other text", other_kind(0)),
         ("type as the other text", other_kind(1))]

MISSING = "No %s property '%s' in module 'Stage'"
LONG_TYPE = "double" * 8

# (call, positional arguments, expected: "ok" or the exception type and,
# where fixed, its message)
CALLS = [
    ("get_property", ("Length", "double"), "ok"),
    ("get_property", ("Length", "DOUBLE"), "ok"),
    ("get_property", ("Position", "Hep3Vector"), "ok"),
    ("get_property", ("Active", "bool"), "ok"),
    ("get_property", ("Active", "BOOLEAN"), "ok"),
    ("get_property", ("NumberOfLayers", "int"), "ok"),
    ("get_property", ("Material", "String"), "ok"),
    ("get_property", ("Missing", "double"), (KeyError, repr(MISSING % ("double", "Missing")))),
    ("get_property", ("Length", "int"), (KeyError, None)),
    ("get_property", ("Length", "float"), (TypeError, UNKNOWN_TYPE % "float")),
    ("get_property", ("Length", ""), (TypeError, UNKNOWN_TYPE % "")),
    ("get_property", ("Length", "doubles"), (TypeError, UNKNOWN_TYPE % "doubles")),
    ("get_property", ("Length", LONG_TYPE), (TypeError, UNKNOWN_TYPE % LONG_TYPE)),
    ("get_property", ("", "double"), (KeyError, repr(MISSING % ("double", "")))),
    # Zero bytes: plain in form, but only the parser reports them.
    ("get_property", ("Len\0gth", "double"), (ZERO_BYTE_ERROR, None)),
    ("get_property", ("Length", "dou\0ble"), (ZERO_BYTE_ERROR, None)),
    ("set_property", ("P", "double", 1.5), "ok"),
    ("set_property", ("P", "Double", 3), "ok"),
    ("set_property", ("Length", "double", -0.0), "ok"),
    ("set_property", ("P", "bool", True), "ok"),
    ("set_property", ("P", "boolean", False), "ok"),
    ("set_property", ("P", "int", True), "ok"),
    ("set_property", ("P", "int", 2 ** 31 - 1), "ok"),
    ("set_property", ("P", "int", 2 ** 40), (OverflowError, None)),
    ("set_property", ("P", "int", "12"), (TypeError, None)),
    ("set_property", ("P", "string", "G4_Water"), "ok"),
    ("set_property", ("P", "string", ""), "ok"),
    ("set_property", ("P", "string", "a\0b"), (ZERO_BYTE_ERROR, None)),
    ("set_property", ("P", "hep3vector", {"x": 1.5, "y": 2, "z": -3.0}), "ok"),
    ("set_property", ("P", "hep3vector", {"x": 1.5, "z": -3.0}), (KeyError, repr(NO_XYZ))),
    ("set_property", ("P", "hep3vector", [1, 2, 3]), (TypeError, NOT_A_DICT)),
    ("set_property", ("P", "vector", 1.0), (TypeError, UNKNOWN_TYPE % "vector")),
    ("set_property", ("P\0", "double", 1.0), (ZERO_BYTE_ERROR, None)),
]


# A value that set_property takes directly beside one of the same value
# that the interpreter converts.
VALUE_TWINS = [
    (("P", "bool", True), ("P", "bool", Number(1))),
    (("P", "bool", False), ("P", "bool", Number(0))),
    (("P", "int", True), ("P", "int", Number(1))),
    (("P", "string", "G4_Water"), ("P", "string", Text("G4_Water"))),
    (("P", "string", "G4_Water"), ("P", "string", other_text("G4_Water"))),
]

KEYWORDS = {"get_property": ("name", "type"), "set_property": ("name", "type", "value")}


def non_ascii_calls():
    """Python 3 reads only ASCII str in place; anything else goes through
    its encoding, beside the bytes it encodes to."""
    if PY2:
        # On 2.7 a str holds bytes, read in place whatever they are.
        return [("get_property", ("L\xc3\xa4nge", "double"), (KeyError, None)),
                ("set_property", ("L\xc3\xa4nge", "string", "\xce\xbc-metal"), "ok")]
    return [("get_property", (u"L\u00e4nge", "double"), (KeyError, None)),
            ("set_property", (u"L\u00e4nge", "string", u"\u03bc-metal"), "ok"),
            ("get_property", (u"\udcff", "double"), (KeyError, None)),
            ("set_property", ("P", "string", u"\udcff"), "ok")]


class FastAndStandardPaths(unittest.TestCase):
    def assertSamePaths(self, what, call, plain, twin_args, twin_kwds, expected, receiver=None):
        fresh = (lambda: KelmModule(STAGE)) if receiver is None else receiver
        fast = outcome(call, fresh(), plain, {})
        standard = outcome(call, fresh(), twin_args, twin_kwds)
        self.assertEqual(fast, standard, what)
        done, _, references = fast
        self.assertEqual(references, [0] * len(references), what)
        if expected == "ok":
            self.assertEqual(done[0], "ok", what)
        else:
            error, message = expected
            self.assertIs(done[0], error, what)
            if message is not None:
                self.assertEqual(done[1], message, what)

    def test_each_call_beside_its_parsed_twins(self):
        for call, plain, expected in CALLS + non_ascii_calls():
            for label, twin in TWINS:
                made = twin(KEYWORDS[call], plain)
                if made is None:
                    continue
                twin_args, twin_kwds = made
                self.assertSamePaths((call, plain, label), call, plain, twin_args, twin_kwds, expected)

    def test_values_taken_directly_beside_converted_ones(self):
        for plain, converted in VALUE_TWINS:
            self.assertSamePaths(plain, "set_property", plain, converted, {}, "ok")

    def test_a_vector_read_in_place_has_the_keys_of_the_parsed_call(self):
        plain = KelmModule(STAGE).get_property("Position", "hep3vector")
        parsed = KelmModule(STAGE).get_property(name="Position", type="hep3vector")
        self.assertEqual(sorted(plain.items()), [("x", 0.0), ("y", 1.0), ("z", -250.0)])
        self.assertEqual([type(k) for k in plain], [str] * 3)
        self.assertEqual(list(plain.items()), list(parsed.items()))
        # The dict is the caller's own: changing it changes no later result.
        plain["x"] = 7.0
        del plain["y"]
        self.assertEqual(KelmModule(STAGE).get_property("Position", "hep3vector"), parsed)

    def test_vectors_in_a_subinterpreter(self):
        # The keys are made once, by the first interpreter that imports the
        # module; a subinterpreter's import reuses that module's state.
        try:
            from _testcapi import run_in_subinterp
        except ImportError:
            self.skipTest("no subinterpreters to run code in")
        code = "\n".join([
            "import kelm_module",
            "m = kelm_module.KelmModule(%r)" % STAGE,
            "m.set_property('P', 'hep3vector', {'x': 1.5, 'y': 2.0, 'z': -3.0})",
            "got = m.get_property('P', 'hep3vector')",
            "assert sorted(got.items()) == [('x', 1.5), ('y', 2.0), ('z', -3.0)], got",
            "assert m.get_property('Position', 'hep3vector') == {'x': 0.0, 'y': 1.0, 'z': -250.0}",
        ])
        for _ in range(2):
            self.assertEqual(run_in_subinterp(code), 0)
        self.assertEqual(KelmModule(STAGE).get_property("Position", "hep3vector"),
                         {"x": 0.0, "y": 1.0, "z": -250.0})

    def test_receivers_without_a_node(self):
        for receiver in (empty_wrapper, lambda: Subclass.__new__(Subclass)):
            for call, plain in [("get_property", ("Length", "double")), ("set_property", ("P", "double", 1.5))]:
                twin_args, twin_kwds = keywords(KEYWORDS[call], plain)
                self.assertSamePaths((call, receiver), call, plain, twin_args, twin_kwds,
                                     (TypeError, NOT_INITIALISED), receiver)

    def test_calls_the_parser_refuses(self):
        # Too few or too many positional arguments, or keywords as well,
        # are the parser's to report, as before.
        m = KelmModule(STAGE)
        for call, args, kwds in [("get_property", ("Length",), {}), ("get_property", ("Length", "double", 1), {}),
                                 ("get_property", ("Length", "double"), {"type": "double"}),
                                 ("set_property", ("P", "double"), {}),
                                 ("set_property", ("P", "double", 1.0, 2.0), {}),
                                 ("set_property", ("P", "double", 1.0), {"name": "Q"})]:
            with self.assertRaises(TypeError):
                getattr(m, call)(*args, **kwds)
            clear_exception()
        self.assertEqual(str(m), str(KelmModule(STAGE)))


if __name__ == "__main__":
    unittest.main()
