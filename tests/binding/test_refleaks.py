"""No method or slot keeps or drops references or nodes, on success or on
its error paths: the leak check of every call belongs here, whatever the
call's subject."""
import copy
import pickle
import unittest

import kelm_module
import kelm_testing
from kelm_test_util import (OTHER, STAGE, UNENCODABLE, ZERO_BYTE_ERROR, Boom, PathLike, Raising,
                            Subclass, as_text, by_interpreter, empty_wrapper)
from refleak import assert_no_growth, fails

KelmModule = kelm_module.KelmModule


# Objects handed to the calls below, whose reference counts are watched.
MODULE = KelmModule(STAGE)
SOURCE = KelmModule(OTHER)
EMPTY = empty_wrapper()
SUBCLASSED = Subclass(STAGE)
MISSING = "no-such-file.module"
NAME = "Some property name"
STRING = "a string value that is not interned"
DOUBLE = 12345.678
BIG = 10 ** 6
HUGE = 2 ** 64
VECTOR = {"x": 1.5, "y": -2.5, "z": 1e300}
NO_Z = {"x": 1.5, "y": -2.5}
BAD_Y = {"x": 1.5, "y": "two", "z": 3.0}
CHILDREN = [SOURCE, MODULE]
BAD_CHILDREN = [SOURCE, None]
RAISING = Raising()
UNICODE = UNENCODABLE
ZERO_BYTE = "zero\0byte"
# Bytes that are not UTF-8, as Python 3 hands them out (escaped in a str).
ESCAPED = as_text(b"\xff\xfe not UTF-8")
RAW = b"Length"
PATH = PathLike(STAGE)


def reinit_fails():
    module = KelmModule(OTHER)
    fails(ValueError, module.__init__, MISSING)
    fails(TypeError, module.get_name)


def reinit_succeeds():
    MODULE.__init__(STAGE)


def set_null_and_clear():
    module = KelmModule(OTHER)
    kelm_testing.set_null(module)
    kelm_testing.stash_clear()


def adopt_and_clear():
    module = KelmModule(OTHER)
    kelm_testing.adopt(module)
    del module
    kelm_testing.stash_clear()


def subclass_attribute():
    instance = Subclass(OTHER)
    instance.note = STRING


# (what, call, objects whose reference counts must not move)
CASES = [
    # Construction, re-initialisation and the empty wrapper.
    ("construct", lambda: KelmModule(STAGE), [STAGE]),
    ("construct by keyword", lambda: KelmModule(file_name=OTHER), [OTHER]),
    ("construct missing file", lambda: fails(ValueError, KelmModule, MISSING), [MISSING]),
    ("construct no argument", lambda: fails(TypeError, KelmModule), []),
    ("construct int", lambda: fails(TypeError, KelmModule, BIG), [BIG]),
    ("construct two arguments", lambda: fails(TypeError, KelmModule, STAGE, OTHER), [STAGE, OTHER]),
    ("construct unknown keyword", lambda: fails(TypeError, KelmModule, name=STAGE), [STAGE]),
    ("construct unicode", lambda: fails(UnicodeEncodeError, KelmModule, UNICODE), [UNICODE]),
    ("construct path-like", lambda: by_interpreter(lambda: fails(TypeError, KelmModule, PATH),
                                                   lambda: KelmModule(PATH))(), [PATH]),
    ("re-init", reinit_succeeds, [MODULE, STAGE]),
    ("failed re-init", reinit_fails, [MISSING]),
    ("__new__", lambda: KelmModule.__new__(KelmModule), [KelmModule]),
    ("__new__ with arguments", lambda: KelmModule.__new__(KelmModule, STAGE, x=NAME),
     [KelmModule, STAGE, NAME]),
    # Deallocation of subclass instances, with and without a node.
    ("subclass with node", lambda: Subclass(OTHER), [Subclass]),
    ("subclass without node", lambda: Subclass.__new__(Subclass), [Subclass]),
    ("subclass failed init", lambda: fails(ValueError, Subclass, MISSING), [Subclass, MISSING]),
    ("subclass with attribute", subclass_attribute, [Subclass, STRING]),
    # Name and printable form.
    ("get_name", MODULE.get_name, [MODULE]),
    ("get_name ignoring arguments", lambda: MODULE.get_name(NAME, k=VECTOR), [MODULE, NAME, VECTOR]),
    ("get_name empty", lambda: fails(TypeError, EMPTY.get_name), [EMPTY]),
    ("get_name subclass", lambda: fails(TypeError, SUBCLASSED.get_name), [SUBCLASSED]),
    ("str", lambda: str(MODULE), [MODULE]),
    ("repr", lambda: repr(MODULE), [MODULE]),
    ("str empty", lambda: fails(TypeError, str, EMPTY), [EMPTY]),
    ("repr subclass", lambda: fails(TypeError, repr, SUBCLASSED), [SUBCLASSED]),
    # get_property.
    ("get bool", lambda: MODULE.get_property("Active", "bool"), [MODULE]),
    ("get int", lambda: MODULE.get_property("NumberOfLayers", "int"), [MODULE]),
    ("get string", lambda: MODULE.get_property("Material", "string"), [MODULE]),
    ("get double", lambda: MODULE.get_property("Length", "double"), [MODULE]),
    ("get hep3vector", lambda: MODULE.get_property("Position", "hep3vector"), [MODULE]),
    ("get by keyword", lambda: MODULE.get_property(type="double", name="Length"), [MODULE]),
    ("get by bytes", lambda: MODULE.get_property(RAW, b"double"), [MODULE, RAW]),
    ("get name bytearray", lambda: fails(TypeError, MODULE.get_property, bytearray(RAW), "double"),
     [MODULE]),
    ("get missing", lambda: fails(KeyError, MODULE.get_property, NAME, "double"), [MODULE, NAME]),
    ("get unknown type", lambda: fails(TypeError, MODULE.get_property, "Length", NAME),
     [MODULE, NAME]),
    ("get too few", lambda: fails(TypeError, MODULE.get_property, NAME), [MODULE, NAME]),
    ("get name not a string", lambda: fails(TypeError, MODULE.get_property, BIG, "int"),
     [MODULE, BIG]),
    ("get unknown keyword", lambda: fails(TypeError, MODULE.get_property, NAME, "int", x=VECTOR),
     [MODULE, NAME, VECTOR]),
    ("get uninitialised", lambda: fails(TypeError, EMPTY.get_property, "Length", "double"), [EMPTY]),
    ("get subclass", lambda: fails(TypeError, SUBCLASSED.get_property, NAME, NAME),
     [SUBCLASSED, NAME]),
    # set_property, every type.
    ("set bool", lambda: MODULE.set_property(NAME, "bool", True), [MODULE, NAME]),
    ("set int", lambda: MODULE.set_property(NAME, "int", BIG), [MODULE, NAME, BIG]),
    ("set string", lambda: MODULE.set_property(NAME, "string", STRING), [MODULE, NAME, STRING]),
    ("set and get escaped bytes",
     lambda: (MODULE.set_property(ESCAPED, "string", ESCAPED), MODULE.get_property(ESCAPED, "string")),
     [MODULE, ESCAPED]),
    ("set double", lambda: MODULE.set_property(NAME, "double", DOUBLE), [MODULE, NAME, DOUBLE]),
    ("set hep3vector", lambda: MODULE.set_property(NAME, "hep3vector", VECTOR),
     [MODULE, NAME, VECTOR, VECTOR["x"], VECTOR["z"]]),
    ("set by keyword", lambda: MODULE.set_property(value=DOUBLE, type="double", name=NAME),
     [MODULE, NAME, DOUBLE]),
    # set_property, every conversion failure.
    ("set bool from string", lambda: fails(TypeError, MODULE.set_property, NAME, "bool", STRING),
     [MODULE, NAME, STRING]),
    ("set bool overflow", lambda: fails(OverflowError, MODULE.set_property, NAME, "bool", HUGE),
     [MODULE, NAME, HUGE]),
    ("set int from float", lambda: fails(TypeError, MODULE.set_property, NAME, "int", DOUBLE),
     [MODULE, NAME, DOUBLE]),
    ("set int overflow", lambda: fails(OverflowError, MODULE.set_property, NAME, "int", HUGE),
     [MODULE, NAME, HUGE]),
    ("set int raising __int__", lambda: fails(Boom, MODULE.set_property, NAME, "int", RAISING),
     [MODULE, NAME, RAISING]),
    ("set string from int", lambda: fails(TypeError, MODULE.set_property, NAME, "string", BIG),
     [MODULE, NAME, BIG]),
    ("set string unicode",
     lambda: fails(UnicodeEncodeError, MODULE.set_property, NAME, "string", UNICODE),
     [MODULE, NAME, UNICODE]),
    ("set string zero byte", lambda: fails(ZERO_BYTE_ERROR, MODULE.set_property, NAME, "string", ZERO_BYTE),
     [MODULE, NAME, ZERO_BYTE]),
    ("set double from string", lambda: fails(TypeError, MODULE.set_property, NAME, "double", STRING),
     [MODULE, NAME, STRING]),
    ("set double raising __float__",
     lambda: fails(Boom, MODULE.set_property, NAME, "double", RAISING), [MODULE, NAME, RAISING]),
    ("set double None", lambda: fails(TypeError, MODULE.set_property, NAME, "double", None),
     [MODULE, NAME]),
    ("set hep3vector not a dict",
     lambda: fails(TypeError, MODULE.set_property, NAME, "hep3vector", CHILDREN),
     [MODULE, NAME, CHILDREN]),
    ("set hep3vector missing z",
     lambda: fails(KeyError, MODULE.set_property, NAME, "hep3vector", NO_Z),
     [MODULE, NAME, NO_Z, NO_Z["x"]]),
    ("set hep3vector bad y",
     lambda: fails(TypeError, MODULE.set_property, NAME, "hep3vector", BAD_Y),
     [MODULE, NAME, BAD_Y, BAD_Y["x"], BAD_Y["y"]]),
    ("set unknown type", lambda: fails(TypeError, MODULE.set_property, NAME, NAME, DOUBLE),
     [MODULE, NAME, DOUBLE]),
    ("set too few", lambda: fails(TypeError, MODULE.set_property, NAME, "double"), [MODULE, NAME]),
    ("set name unicode", lambda: fails(UnicodeEncodeError, MODULE.set_property, UNICODE, "int", 1),
     [MODULE, UNICODE]),
    ("set uninitialised", lambda: fails(TypeError, EMPTY.set_property, NAME, "double", DOUBLE),
     [EMPTY, NAME, DOUBLE]),
    # Children.
    ("get_children", MODULE.get_children, [MODULE]),
    ("get_children none", SOURCE.get_children, [SOURCE]),
    ("get_children ignoring arguments", lambda: MODULE.get_children(NAME, k=VECTOR),
     [MODULE, NAME, VECTOR]),
    ("get_children empty", lambda: fails(TypeError, EMPTY.get_children), [EMPTY]),
    ("get_children subclass", lambda: fails(TypeError, SUBCLASSED.get_children), [SUBCLASSED]),
    ("set_children", lambda: KelmModule(OTHER).set_children(CHILDREN), [CHILDREN, SOURCE, MODULE]),
    ("set_children by keyword", lambda: KelmModule(OTHER).set_children(children=CHILDREN),
     [CHILDREN, SOURCE, MODULE]),
    ("set_children empty list", lambda: KelmModule(STAGE).set_children([]), []),
    ("set_children bad item", lambda: fails(TypeError, MODULE.set_children, BAD_CHILDREN),
     [MODULE, BAD_CHILDREN, SOURCE]),
    ("set_children empty item", lambda: fails(TypeError, MODULE.set_children, [SOURCE, EMPTY]),
     [MODULE, SOURCE, EMPTY]),
    ("set_children not a list", lambda: fails(TypeError, MODULE.set_children, VECTOR),
     [MODULE, VECTOR]),
    ("set_children no argument", lambda: fails(TypeError, MODULE.set_children), [MODULE]),
    ("set_children two arguments", lambda: fails(TypeError, MODULE.set_children, CHILDREN, CHILDREN),
     [MODULE, CHILDREN]),
    ("set_children uninitialised", lambda: fails(TypeError, EMPTY.set_children, CHILDREN),
     [EMPTY, CHILDREN]),
    ("set_children subclass", lambda: fails(TypeError, SUBCLASSED.set_children, CHILDREN),
     [SUBCLASSED, CHILDREN]),
    # Copying and pickling.
    ("copy.copy", lambda: copy.copy(MODULE), [MODULE]),
    ("copy.deepcopy", lambda: copy.deepcopy([MODULE, MODULE]), [MODULE]),
    ("copy.copy empty", lambda: copy.copy(EMPTY), [EMPTY]),
    ("pickle refused", lambda: fails(TypeError, pickle.dumps, MODULE, 2), [MODULE]),
    # The C-level entry points, driven from C++.
    ("create_empty_module", kelm_testing.create_empty, []),
    ("get_kelm_module", lambda: kelm_testing.get_node(MODULE), [MODULE]),
    ("get_kelm_module empty", lambda: kelm_testing.get_node(EMPTY), [EMPTY]),
    ("get_kelm_module refused", lambda: fails(TypeError, kelm_testing.get_node, SUBCLASSED),
     [SUBCLASSED]),
    ("set_kelm_module fresh", lambda: kelm_testing.set_fresh(kelm_testing.create_empty(), NAME),
     [NAME]),
    ("set_kelm_module replacing", lambda: kelm_testing.set_fresh(KelmModule(STAGE), NAME), [NAME]),
    ("set_kelm_module same", lambda: kelm_testing.set_same(MODULE), [MODULE]),
    ("set_kelm_module null", set_null_and_clear, []),
    ("set_kelm_module stale parent", lambda: kelm_testing.set_stale_child(kelm_testing.create_empty()),
     []),
    ("set_kelm_module refused", lambda: kelm_testing.set_refused(SUBCLASSED), [SUBCLASSED]),
    ("set_kelm_module refused object", lambda: fails(TypeError, kelm_testing.set_fresh, NAME, NAME),
     [NAME]),
    ("borrowed node", adopt_and_clear, []),
    ("tp_alloc with items", lambda: kelm_testing.alloc_with_items(KelmModule, 3), [KelmModule]),
]


class ReferenceLeaks(unittest.TestCase):
    def test_every_method_and_slot(self):
        for what, call, watched in CASES:
            def run(call=call):
                call()
            run.__name__ = what
            assert_no_growth(self, run, watched)

    def test_the_check_sees_each_kind_of_leak(self):
        # A passing table above proves something only if every measure it
        # relies on is reported when it leaks by itself.
        kept = []
        value = object()
        leaks = [
            ("None", lambda: kept.append(None), []),
            ("True", lambda: kept.append(True), []),
            ("False", lambda: kept.append(False), []),
            ("argument", lambda: kept.append(value), [value]),
            ("gc-tracked object", lambda: kept.append([]), []),
            ("node", lambda: kelm_testing.adopt(KelmModule(OTHER)), []),
        ]
        for what, leak, watched in leaks:
            try:
                assert_no_growth(self, leak, watched)
            except AssertionError:
                pass
            else:
                self.fail("a leak of %s went unnoticed" % what)
            finally:
                del kept[:]
                kelm_testing.stash_clear()

if __name__ == "__main__":
    unittest.main()
