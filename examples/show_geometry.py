"""Load a geometry, print it, read and change properties, walk and rebuild
its tree.  Runs under Python 2.7 and Python 3:

    PYTHONPATH=build/python3 /usr/bin/python3 examples/show_geometry.py examples/geometry/detector.module
    PYTHONPATH=build "$(pyenv prefix 2.7.18)/bin/python2.7" examples/show_geometry.py examples/geometry/detector.module
"""
from __future__ import print_function

import sys

import kelm_module

TYPES = ["bool", "int", "string", "double", "hep3vector"]


def walk(module, depth=0):
    """Prints the tree of names below `module`, from copies of its children."""
    print("  " * depth + module.get_name())
    for child in module.get_children():
        walk(child, depth + 1)


def main(file_name):
    detector = kelm_module.KelmModule(file_name)
    print("Module name:", detector.get_name())
    print()
    print("Text dump:")
    print(str(detector))

    print("Reading properties:")
    # The file says 12*m: values are in CLHEP's units, mm, ns, MeV and rad.
    print("  Length   =", detector.get_property("Length", "double"))
    print("  Position =", detector.get_property("Position", "hep3vector"))
    print("  Active   =", detector.get_property("Active", "bool"))

    print("Changing properties:")
    detector.set_property("Length", "double", 1234.5)
    detector.set_property(name="Position", type="Hep3Vector",
                          value={"x": 0.0, "y": 1.0, "z": -250.0})
    detector.set_property("Comment", "string", "moved for the 2027 run")
    print("  Length   =", detector.get_property(name="Length", type="DOUBLE"))
    print("  Position =", detector.get_property("Position", "hep3vector"))
    print("  Comment  =", detector.get_property("Comment", "string"))

    print("An error a user would meet:")
    try:
        detector.get_property("Length", "float")
    except TypeError as error:
        print("  TypeError:", error)
    try:
        detector.get_property("Lenght", "double")
    except KeyError as error:
        print("  KeyError:", error.args[0])

    print()
    print("The tree, walked through get_children():")
    walk(detector)

    children = detector.get_children()
    print()
    print("Rebuilding: the first daughter twice, the others dropped.")
    first = children[0]
    first.set_property("Comment", "string", "a copy of %s" % first.get_name())
    detector.set_children([first, first])
    walk(detector)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
