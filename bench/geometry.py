"""Synthetic geometries for the benchmarks.

One tree is generated as nested dicts and written three ways: as a module
file, as JSON and as a pickle, so that every baseline works on exactly the
tree that kelm_module reads.  The include geometry is one module whose
daughters all come from includes, written beside the same tree with the
daughters in place (`ensure_includes`).  The module file is written in the canonical
dump format (properties grouped by type, in name order, four-space
indentation), so `str(KelmModule(file))` must give the file back byte for
byte: the harness checks that before it trusts any figure.

A node as a dict:
    {"name": str, "bool": {...}, "int": {...}, "string": {...},
     "double": {...}, "hep3vector": {name: [x, y, z]}, "children": [...]}
"""
import json
import math
import os

try:
    import cPickle as pickle  # 2.7's C pickler; Python 3's pickle is C
except ImportError:
    import pickle

# Every interpreter the benchmarks run under reads the cached pickles.
PICKLE_PROTOCOL = 2

TYPES = ("bool", "int", "string", "double", "hep3vector")

# Bumped whenever the generated trees change, so cached files are rebuilt.
VERSION = 3

# What a detector description is made of, level by level.
LEVEL_NAMES = ("Detector", "Station", "Plane", "Module", "Sensor", "Strip", "Cell", "Pixel")
MATERIALS = ("G4_Si", "G4_AIR", "G4_Galactic", "G4_Pb", "G4_PbWO4", "G4_lAr", "G4_KAPTON", "G4_Cu")
SHAPES = ("Box", "Tube", "Trapezoid", "Polycone")


def node(index, depth, copy_number, name):
    """A node with eight properties of all five types, values as a real
    geometry holds them: short decimals, and doubles that went through
    arithmetic and so need 17 digits."""
    return {
        "name": name,
        "bool": {"Active": index % 7 != 0},
        "int": {"NumberOfLayers": 1 + index % 40, "CopyNumber": copy_number},
        "string": {"Material": MATERIALS[index % len(MATERIALS)], "Shape": SHAPES[index % len(SHAPES)]},
        "double": {"Length": 10.0 + (index % 1000) * 0.1, "Width": 0.5 * (1 + index % 64)},
        "hep3vector": {"Position": [copy_number * 12.5 - 50.0, (index % 13) * 0.1, depth * 250.0]},
        "children": [],
    }


def nested(count, fanout=10):
    """A complete `fanout`-ary tree of `count` nodes, filled level by level:
    detector, stations, planes, modules..."""
    root = node(0, 0, 0, LEVEL_NAMES[0])
    level = [root]
    made = 1
    depth = 0
    while made < count:
        depth += 1
        below = []
        for parent in level:
            for k in range(fanout):
                if made == count:
                    break
                child = node(made, depth, k, "%s%d" % (LEVEL_NAMES[min(depth, len(LEVEL_NAMES) - 1)], k))
                parent["children"].append(child)
                below.append(child)
                made += 1
        level = below
    return root


def flat(count):
    """One module holding `count - 1` daughters directly, as a calorimeter
    holds its cells."""
    root = node(0, 0, 0, "Calorimeter")
    root["children"] = [node(k, 1, k, "Cell%d" % k) for k in range(1, count)]
    return root


def many_properties(per_type=10):
    """One node with `per_type` properties of each type (50 by default)."""
    n = {"name": "Wide", "children": []}
    for t in TYPES:
        n[t] = {}
    names = ("Length", "Width", "Height", "Thickness", "Radius", "Pitch", "Angle", "Offset", "Gap", "Depth")
    for i in range(per_type):
        base = names[i % len(names)] + ("" if i < len(names) else str(i))
        n["bool"][base + "On"] = i % 2 == 0
        n["int"]["NumberOf" + base] = 3 * i + 1
        n["string"][base + "Material"] = MATERIALS[i % len(MATERIALS)]
        n["double"][base] = 1.25 * i + 0.1
        n["hep3vector"][base + "Position"] = [0.5 * i, -1.0 * i, 250.0 + i]
    return n


def count_nodes(tree):
    total = 0
    todo = [tree]
    while todo:
        n = todo.pop()
        total += 1
        todo.extend(n["children"])
    return total


# --- Module file text, in the canonical dump format -------------------------

def _double_text(value):
    return repr(float(value))


def _literal(kind, value, unit=None):
    if kind == "bool":
        return "true" if value else "false"
    if kind == "int":
        return str(value)
    if kind == "string":
        # The generator uses no bytes that need escapes.
        return '"%s"' % value
    number = _double_text if unit is None else lambda v: "%s*%s" % (_double_text(v), unit)
    if kind == "double":
        return number(value)
    return "(%s,%s,%s)" % tuple(number(c) for c in value)


def module_text(tree, unit=None):
    """The tree in the dump format; with `unit` ("mm"), every double and
    3-vector component is written as the expression value*unit instead."""
    out = []
    write = out.append
    # (node, depth, next child index); walked without recursion.
    stack = []

    def start(n, depth):
        pad = "    " * min(depth, 16)
        write("%smodule %s {\n" % (pad, n["name"]))
        inner = "    " * min(depth + 1, 16)
        for kind in TYPES:
            keyword = kind.ljust(10)
            props = n[kind]
            for name in sorted(props):
                write("%s%s %s = %s\n" % (inner, keyword, name, _literal(kind, props[name], unit)))
        stack.append([n, depth, 0])

    start(tree, 0)
    while stack:
        top = stack[-1]
        n, depth, i = top
        if i < len(n["children"]):
            top[2] = i + 1
            start(n["children"][i], depth + 1)
            continue
        stack.pop()
        write("%s}\n" % ("    " * min(depth, 16)))
    return "".join(out)


def include_text(root, count, cell_file):
    """`root`'s header and properties (it must have some, or its dump
    would be `{ }`), then `count` includes of `cell_file`, laid out as a
    dump is."""
    head = module_text(dict(root, children=[]))[:-len("}\n")]
    return head + ('    include "%s"\n' % cell_file) * count + "}\n"


# --- Files on disk, cached between runs --------------------------------------

SHAPE_BUILDERS = {"nested": nested, "flat": flat}


def paths(data_dir, shape, count):
    stem = os.path.join(data_dir, "%s-%d-v%d" % (shape, count, VERSION))
    return {"module": stem + ".module", "json": stem + ".json", "pickle": stem + ".pickle"}


def ensure(data_dir, shape, count):
    """Writes the three files of one tree unless they are there already;
    returns their paths.  Each file is written under a temporary name and
    renamed, so an interrupted run leaves no half file to be trusted."""
    p = paths(data_dir, shape, count)
    if all(os.path.exists(f) for f in p.values()):
        return p
    if not os.path.isdir(data_dir):
        os.makedirs(data_dir)
    tree = SHAPE_BUILDERS[shape](count)
    writers = (
        ("module", lambda f: f.write(module_text(tree).encode())),
        ("json", lambda f: f.write(json.dumps(tree).encode())),
        ("pickle", lambda f: pickle.dump(tree, f, PICKLE_PROTOCOL)),
    )
    _write_all(p, writers)
    return p


def _write_all(p, writers):
    for kind, writer in writers:
        tmp = p[kind] + ".tmp"
        with open(tmp, "wb") as f:
            writer(f)
        os.rename(tmp, p[kind])


def units_path(data_dir, count):
    return os.path.join(data_dir, "nested-units-%d-v%d.module" % (count, VERSION))


def ensure_units(data_dir, count):
    """The nested tree of `count` nodes with every double and 3-vector
    component written as a unit expression, value*mm: the same values (a
    millimetre is 1) through the evaluator."""
    path = units_path(data_dir, count)
    if not os.path.exists(path):
        _write_all({"units": path}, (("units", lambda f: f.write(module_text(nested(count), unit="mm").encode())),))
    return path


# --- A detector written with units and constants ------------------------------
#
# As converted public detector descriptions are written: every length and
# angle a value times a unit, lengths in cm and m beside mm, full turns as
# 360*deg or as TWOPI*rad with TWOPI a constant of the file, sizes as
# multiples of a pitch, an offset of each station as a constant of its block
# that the modules below it use, and the same tree again in plain numbers,
# the values those expressions give, for the comparison.

# The units as CLHEP has them in its own units (mm, rad), and the
# arithmetic of each expression below done in the same order, so that the
# values here are the doubles the reader gets.
MM, CM, M, UM = 1.0, 10.0, 1000.0, 0.001
DEG, RAD = math.pi / 180.0, 1.0
TWOPI = 6.283185307179586
PITCH = 55 * UM


def _detector_node(index, depth, copy_number, name, offset):
    """A node of the detector, each double and 3-vector component as
    (expression, value); `offset` is the (name, value) of the station's
    constant, for the levels below a station."""
    r = (index % 40) * 0.5
    turn = ("360*deg", 360 * DEG) if index % 2 else ("TWOPI*rad", TWOPI * RAD)
    layers = 1 + index % 16
    angle = (index % 4) * 90
    if offset is None:
        x = ("0*cm", 0 * CM)
    else:
        x = (offset[0], offset[1])
    z = ("%d*mm" % (copy_number * 25), copy_number * 25 * MM) if index % 3 else \
        ("-2.5*m + %d*cm" % copy_number, -2.5 * M + copy_number * CM)
    return {
        "name": name,
        "bool": {"Active": index % 7 != 0},
        "int": {"CopyNumber": copy_number, "NumberOfLayers": layers},
        "string": {"Material": MATERIALS[index % len(MATERIALS)], "Shape": SHAPES[index % len(SHAPES)]},
        "double": {"DeltaPhi": turn, "HalfZ": ("%d*Pitch" % layers, layers * PITCH),
                   "Rmax": ("%s*cm" % _double_text(r + 2.5), (r + 2.5) * CM),
                   "Rmin": ("%s*cm" % _double_text(r), r * CM), "StartPhi": ("0*deg", 0 * DEG)},
        "hep3vector": {"Position": [x, ("-30*cm", -30 * CM), z],
                       "Rotation": [("0*deg", 0 * DEG), ("%d*deg" % angle, angle * DEG), ("0*deg", 0 * DEG)]},
        "constants": [],
        "children": [],
    }


def detector(count, fanout=10):
    """The nested tree of `count` nodes, as a detector description."""
    root = _detector_node(0, 0, 0, LEVEL_NAMES[0], None)
    root["constants"] = [("TWOPI", _double_text(TWOPI)), ("Pitch", "55*um")]
    level = [(root, None)]
    made = 1
    depth = 0
    while made < count:
        depth += 1
        below = []
        for parent, offset in level:
            for k in range(fanout):
                if made == count:
                    break
                child = _detector_node(made, depth, k, "%s%d" % (LEVEL_NAMES[min(depth, len(LEVEL_NAMES) - 1)], k),
                                       offset)
                child_offset = offset
                if depth == 1:
                    # Each station's offset, for the levels below it.
                    child["constants"] = [("Offset", "%d*cm" % (k * 25))]
                    child_offset = ("Offset", k * 25 * CM)
                parent["children"].append(child)
                below.append((child, child_offset))
                made += 1
        level = below
    return root


def detector_text(tree, written):
    """The detector as a module file: `written` True gives the expressions
    and the constants, False the values in plain numbers, in the dump
    format."""
    out = []
    write = out.append
    stack = []

    def number(pair):
        return pair[0] if written else _double_text(pair[1])

    def start(n, depth):
        write("%smodule %s {\n" % ("    " * min(depth, 16), n["name"]))
        inner = "    " * min(depth + 1, 16)
        if written:
            for name, text in n["constants"]:
                write("%sconstant %s = %s\n" % (inner, name, text))
        for kind in TYPES:
            keyword = kind.ljust(10)
            for name in sorted(n[kind]):
                value = n[kind][name]
                if kind == "double":
                    text = number(value)
                elif kind == "hep3vector":
                    text = ("(%s, %s, %s)" if written else "(%s,%s,%s)") % tuple(number(c) for c in value)
                else:
                    text = _literal(kind, value)
                write("%s%s %s = %s\n" % (inner, keyword, name, text))
        stack.append([n, depth, 0])

    start(tree, 0)
    while stack:
        top = stack[-1]
        n, depth, i = top
        if i < len(n["children"]):
            top[2] = i + 1
            start(n["children"][i], depth + 1)
            continue
        stack.pop()
        write("%s}\n" % ("    " * min(depth, 16)))
    return "".join(out)


def detector_paths(data_dir, count):
    stem = os.path.join(data_dir, "detector-%d-v%d" % (count, VERSION))
    return {"units": stem + "-units.module", "plain": stem + "-plain.module"}


def ensure_detector(data_dir, count):
    """The detector of `count` nodes written with units and constants, and
    in plain numbers; returns their paths."""
    p = detector_paths(data_dir, count)
    if all(os.path.exists(f) for f in p.values()):
        return p
    if not os.path.isdir(data_dir):
        os.makedirs(data_dir)
    tree = detector(count)
    _write_all(p, (("units", lambda f: f.write(detector_text(tree, True).encode())),
                   ("plain", lambda f: f.write(detector_text(tree, False).encode()))))
    return p


def include_paths(data_dir, count):
    stem = os.path.join(data_dir, "includes-%d-v%d" % (count, VERSION))
    return {"top": os.path.join(stem, "top.module"), "cell": os.path.join(stem, "cell.module"),
            "in_place": stem + "-in-place.module"}


def ensure_includes(data_dir, count):
    """A module with `count` daughters, each read through an include of
    one small file, and the same tree with the daughters written in place:
    both load as the same tree, whose dump is the in-place file."""
    p = include_paths(data_dir, count)
    if all(os.path.exists(f) for f in p.values()):
        return p
    folder = os.path.dirname(p["top"])
    if not os.path.isdir(folder):
        os.makedirs(folder)
    root = node(0, 0, 0, "Calorimeter")
    cell = node(1, 1, 1, "Cell")
    writers = (
        ("cell", lambda f: f.write(module_text(cell).encode())),
        ("top", lambda f: f.write(include_text(root, count, os.path.basename(p["cell"])).encode())),
        ("in_place", lambda f: f.write(module_text(dict(root, children=[cell] * count)).encode())),
    )
    _write_all(p, writers)
    return p
