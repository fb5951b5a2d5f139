"""Change values deep in a geometry in place with kelm_tools, show what
changed against the file it came from, and write the change back into a
copy of the module files with kelm_tools.update, which keeps the author's
text (units, constants, comments, includes) and changes only what changed.
Runs under Python 2.7 and Python 3:

    PYTHONPATH=build/python3 /usr/bin/python3 examples/edit_geometry.py examples/geometry/detector.module [FOLDER]
    PYTHONPATH=build "$(pyenv prefix 2.7.18)/bin/python2.7" examples/edit_geometry.py examples/geometry/detector.module [FOLDER]

The module files beside the one given are copied into FOLDER (made if
need be), or into a temporary folder that is removed at the end, and
updated there; the files read are never written.
"""
from __future__ import print_function

import glob
import os
import shutil
import sys
import tempfile

import kelm_module
import kelm_tools

LAYER = "Tracker/Layer3"
COUNTER = 'BeamLine/"Scintillator S1"'
CALORIMETER = "Calorimeter"


def main(file_name, folder):
    original = kelm_module.KelmModule(file_name)
    detector = kelm_module.KelmModule(file_name)

    print("Modules by path (path, depth, properties, daughters):")
    for path, depth, properties, daughters in kelm_tools.walk(detector)[:8]:
        print("  %-28s %d %2d %d" % (path or '""', depth, properties, daughters))

    print()
    print("Changing three values in place, without copying any subtree:")
    print("  %s Thickness was %r" % (LAYER, kelm_tools.get(detector, LAYER, "Thickness", "double")))
    kelm_tools.set(detector, LAYER, "Thickness", "double", 0.5)
    kelm_tools.set(detector, COUNTER, "Active", "bool", False)
    kelm_tools.set(detector, CALORIMETER, "SensorThickness", "double", 0.5)
    print("  %s Thickness is  %r" % (LAYER, kelm_tools.get(detector, LAYER, "Thickness", "double")))

    print()
    print("An error a user would meet:")
    try:
        kelm_tools.get(detector, "Tracker/Layer9", "Thickness", "double")
    except KeyError as error:
        print("  KeyError:", error.args[0])

    print()
    print("Differences against %s:" % file_name)
    for change, path, type_name, name, old, new in kelm_tools.diff(original, detector):
        print("  %s %s: %s %s %s -> %s" % (change, path, type_name, name, old, new))

    # A copy of the files to write into, so that the bundled ones stay.
    if not os.path.isdir(folder):
        os.makedirs(folder)
    for module_file in glob.glob(os.path.join(os.path.dirname(os.path.abspath(file_name)), "*.module")):
        shutil.copy(module_file, folder)
    copy = os.path.relpath(os.path.join(folder, os.path.basename(file_name)))

    print()
    print("Written back into %s and the files it includes (the diffs):" % copy)
    for changed, diff in kelm_tools.update(copy, detector):
        print(diff, end="")
    print("Updated again, the files already hold the tree: %r" % kelm_tools.update(copy, detector))

    saved = kelm_module.KelmModule(copy)
    print()
    print("Read back, %s differs from the edited tree in %d places."
          % (copy, len(kelm_tools.diff(detector, saved))))


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    if len(sys.argv) == 3:
        main(sys.argv[1], sys.argv[2])
    else:
        scratch = tempfile.mkdtemp()
        try:
            main(sys.argv[1], scratch)
        finally:
            shutil.rmtree(scratch)
