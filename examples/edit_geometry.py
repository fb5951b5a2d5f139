"""Change a value deep in a geometry in place with kelm_tools, show what
changed against the file it came from, and save the result atomically.
Runs under Python 2.7 and Python 3:

    PYTHONPATH=build/python3 /usr/bin/python3 examples/edit_geometry.py examples/geometry/detector.module [OUT]
    PYTHONPATH=build "$(pyenv prefix 2.7.18)/bin/python2.7" examples/edit_geometry.py examples/geometry/detector.module [OUT]

The result goes to OUT, or to a temporary folder that is removed at the
end; never over the file read.
"""
from __future__ import print_function

import os
import shutil
import sys
import tempfile

import kelm_module
import kelm_tools

LAYER = "Tracker/Layer3"
COUNTER = 'BeamLine/"Scintillator S1"'


def main(file_name, out_name):
    original = kelm_module.KelmModule(file_name)
    detector = kelm_module.KelmModule(file_name)

    print("Modules by path (path, depth, properties, daughters):")
    for path, depth, properties, daughters in kelm_tools.walk(detector)[:8]:
        print("  %-28s %d %2d %d" % (path or '""', depth, properties, daughters))

    print()
    print("Changing two values in place, without copying any subtree:")
    print("  %s Thickness was %r" % (LAYER, kelm_tools.get(detector, LAYER, "Thickness", "double")))
    kelm_tools.set(detector, LAYER, "Thickness", "double", 0.5)
    kelm_tools.set(detector, COUNTER, "Active", "bool", False)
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

    kelm_tools.save(detector, out_name)
    saved = kelm_module.KelmModule(out_name)
    print()
    print("Saved to %s; read back, it differs from the edited tree in %d places."
          % (out_name, len(kelm_tools.diff(detector, saved))))


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__)
    if len(sys.argv) == 3:
        main(sys.argv[1], sys.argv[2])
    else:
        folder = tempfile.mkdtemp()
        try:
            main(sys.argv[1], os.path.join(folder, "edited.module"))
        finally:
            shutil.rmtree(folder)
