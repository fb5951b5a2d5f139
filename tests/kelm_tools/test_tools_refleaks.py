"""No kelm_tools function keeps or drops references or nodes, on success or
on its error paths."""
import os
import shutil
import tempfile
import unittest

import kelm_module
import kelm_tools
from kelm_test_util import Boom, HostileDict, Raising, STAGE, Subclass, as_text, empty_wrapper
from refleak import assert_no_growth, fails
from tools_test_util import FIXTURE, fixture

KelmModule = kelm_module.KelmModule

FOLDER = tempfile.mkdtemp()
SAVED = os.path.join(FOLDER, "saved.module")
MISSING_FOLDER = os.path.join(FOLDER, "no-folder", "saved.module")

# Objects handed to the calls below, whose reference counts are watched.
TREE = fixture()
SOURCE = KelmModule(STAGE)
EMPTY = empty_wrapper()
SUBCLASSED = Subclass(STAGE)
PATH = "Tracker/Layer[1]"
BAD_PATH = "Tracker//Layer"
NAME = "Some property name"
VECTOR = {"x": 1.5, "y": -2.5, "z": 1e300}
NO_Z = HostileDict(x=1.0, y=2.0)
RAISING = Raising()
TEXT = as_text(FIXTURE)
FORM = kelm_tools.to_dict(TREE)
# A file for update, another that includes a part twice, and trees to write.
UPDATED = os.path.join(FOLDER, "updated.module")
TWICE = os.path.join(FOLDER, "twice.module")
for name, text in ((UPDATED, "module U {\n    double L = 1*m   # one\n}\n"), (TWICE, 'module T { include "part.module"'
                   ' include "part.module" }'), (os.path.join(FOLDER, "part.module"), "module P { int N = 1 }")):
    with open(name, "w") as out:
        out.write(text)
UPDATE_TREE = KelmModule(UPDATED)
kelm_tools.set(UPDATE_TREE, "", "L", "double", 2000.0)
TWICE_TREE = KelmModule(TWICE)
kelm_tools.set(TWICE_TREE, "P", "N", "int", 2)
EXPRESSION = "sqrt(2)*cm + 1.2*m"
BAD_EXPRESSION = "12*cmm"
BAD_FORM = {"name": "A", "children": [{"name": "B", "properties": {"double": {"L": "x"}}}]}


def edit_and_undo():
    tree = fixture()
    kelm_tools.replace(tree, PATH, SOURCE)
    kelm_tools.append(tree, "Tracker", SOURCE)
    kelm_tools.remove(tree, "Tracker/Stage")


# (what, call, objects whose reference counts must not move)
CASES = [
    ("get", lambda: kelm_tools.get(TREE, PATH, "Thickness", "double"), [TREE, PATH]),
    ("get vector by keyword", lambda: kelm_tools.get(root=TREE, path="Calorimeter/Readout", name="Position",
                                                     type="hep3vector"), [TREE]),
    ("get missing property", lambda: fails(KeyError, kelm_tools.get, TREE, PATH, NAME, "int"), [TREE, PATH, NAME]),
    ("get bad path", lambda: fails(ValueError, kelm_tools.get, TREE, BAD_PATH, NAME, "int"), [TREE, BAD_PATH]),
    ("get no such module", lambda: fails(KeyError, kelm_tools.get, TREE, "Nowhere", NAME, "int"), [TREE]),
    ("get unknown type", lambda: fails(TypeError, kelm_tools.get, TREE, PATH, NAME, NAME), [TREE, NAME]),
    ("get empty", lambda: fails(TypeError, kelm_tools.get, EMPTY, "", NAME, "int"), [EMPTY]),
    ("get subclass", lambda: fails(TypeError, kelm_tools.get, SUBCLASSED, "", NAME, "int"), [SUBCLASSED]),
    ("get too few", lambda: fails(TypeError, kelm_tools.get, TREE, PATH), [TREE, PATH]),
    ("set", lambda: kelm_tools.set(TREE, PATH, NAME, "hep3vector", VECTOR), [TREE, PATH, NAME, VECTOR]),
    ("set by keyword", lambda: kelm_tools.set(root=TREE, path=PATH, name=NAME, type="int", value=5), [TREE, NAME]),
    ("set bad value", lambda: fails(TypeError, kelm_tools.set, TREE, PATH, NAME, "int", NAME), [TREE, NAME]),
    ("set raising value", lambda: fails(Boom, kelm_tools.set, TREE, PATH, NAME, "double", RAISING),
     [TREE, RAISING]),
    ("set vector without z", lambda: fails(KeyError, kelm_tools.set, TREE, PATH, NAME, "hep3vector", NO_Z),
     [TREE, NO_Z]),
    ("set no such module", lambda: fails(KeyError, kelm_tools.set, TREE, "Nowhere", NAME, "int", 1), [TREE]),
    ("copy", lambda: kelm_tools.copy(TREE, "Tracker"), [TREE]),
    ("copy bad path", lambda: fails(ValueError, kelm_tools.copy, TREE, BAD_PATH), [TREE, BAD_PATH]),
    ("edits", edit_and_undo, [SOURCE, PATH]),
    ("replace the root", lambda: fails(ValueError, kelm_tools.replace, TREE, "", SOURCE), [TREE, SOURCE]),
    ("replace with itself", lambda: fails(ValueError, kelm_tools.replace, TREE, PATH, TREE), [TREE]),
    ("append an empty module", lambda: fails(TypeError, kelm_tools.append, TREE, "", EMPTY), [TREE, EMPTY]),
    ("remove no such module", lambda: fails(KeyError, kelm_tools.remove, TREE, "Nowhere"), [TREE]),
    ("remove the root", lambda: fails(ValueError, kelm_tools.remove, TREE, ""), [TREE]),
    ("paths", lambda: kelm_tools.paths(TREE), [TREE]),
    ("walk", lambda: kelm_tools.walk(root=TREE), [TREE]),
    ("walk of a number", lambda: fails(TypeError, kelm_tools.walk, 5), []),
    ("from_string", lambda: kelm_tools.from_string(TEXT, "fixture.module"), [TEXT]),
    ("from_string bad text", lambda: fails(ValueError, kelm_tools.from_string, "module A {"), []),
    ("from_string bad file name", lambda: fails(TypeError, kelm_tools.from_string, TEXT, 5), [TEXT]),
    ("save", lambda: kelm_tools.save(TREE, SAVED), [TREE, SAVED]),
    ("save failing", lambda: fails(IOError, kelm_tools.save, TREE, MISSING_FOLDER), [TREE, MISSING_FOLDER]),
    ("update dry run", lambda: kelm_tools.update(UPDATED, UPDATE_TREE, True), [UPDATED, UPDATE_TREE]),
    ("update", lambda: kelm_tools.update(file_name=UPDATED, root=UPDATE_TREE), [UPDATED, UPDATE_TREE]),
    ("update refused", lambda: fails(ValueError, kelm_tools.update, TWICE, TWICE_TREE), [TWICE, TWICE_TREE]),
    ("update of a missing file", lambda: fails(ValueError, kelm_tools.update, MISSING_FOLDER, TREE),
     [MISSING_FOLDER, TREE]),
    ("update of an empty module", lambda: fails(TypeError, kelm_tools.update, UPDATED, EMPTY), [UPDATED, EMPTY]),
    ("diff", lambda: kelm_tools.diff(SOURCE, TREE), [SOURCE, TREE]),
    ("diff equal", lambda: kelm_tools.diff(TREE, TREE), [TREE]),
    ("diff of an empty module", lambda: fails(TypeError, kelm_tools.diff, TREE, EMPTY), [TREE, EMPTY]),
    ("to_dict", lambda: kelm_tools.to_dict(TREE), [TREE]),
    ("to_dict of a subclass", lambda: fails(TypeError, kelm_tools.to_dict, SUBCLASSED), [SUBCLASSED]),
    ("from_dict", lambda: kelm_tools.from_dict(FORM), [FORM]),
    ("from_dict bad value", lambda: fails(TypeError, kelm_tools.from_dict, BAD_FORM), [BAD_FORM]),
    ("from_dict not a dict", lambda: fails(TypeError, kelm_tools.from_dict, [FORM]), [FORM]),
    ("properties", lambda: kelm_tools.properties(TREE, "Calorimeter/Readout"), [TREE]),
    ("properties by keyword", lambda: kelm_tools.properties(root=TREE, path=PATH), [TREE, PATH]),
    ("properties bad path", lambda: fails(ValueError, kelm_tools.properties, TREE, BAD_PATH), [TREE, BAD_PATH]),
    ("properties of an empty module", lambda: fails(TypeError, kelm_tools.properties, EMPTY, ""), [EMPTY]),
    ("evaluate", lambda: kelm_tools.evaluate(EXPRESSION), [EXPRESSION]),
    ("evaluate bad text", lambda: fails(ValueError, kelm_tools.evaluate, BAD_EXPRESSION), [BAD_EXPRESSION]),
    ("evaluate not a text", lambda: fails(TypeError, kelm_tools.evaluate, VECTOR), [VECTOR]),
]


class ReferenceLeaks(unittest.TestCase):
    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(FOLDER)

    def test_every_function(self):
        for what, call, watched in CASES:
            def run(call=call):
                call()
            run.__name__ = what
            assert_no_growth(self, run, watched)


if __name__ == "__main__":
    unittest.main()
