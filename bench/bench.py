"""Benchmarks of kelm_module against baselines measured in the same run.

    bench.py [--smoke] [--sizes 1000,10000] [--include-sizes 100,1000] [--parts includes,...]
             [--python 2.7=PATH --python 3=PATH] --build-dir DIR --data-dir DIR [--out FILE]

Prints one table: for each operation and size, and for each interpreter
(--python, once per interpreter: Python 2.7 and Python 3), our figure, the
baseline's figure measured under the same interpreter and the ratio
between them, for the operations that have one the floor (what their own
work costs at least: module_floors for loading and dumping, the floor
extension for the property calls) and ours / floor, with the targets the
ratios are held against and whether they are met.  Machines are shared and
noisy, so only ratios against figures timed in the same run mean anything;
each figure is the best of several repetitions, as timeit takes it, and
the first calls of a fresh process are reported beside as cold figures.
The main run itself may be either interpreter; the measurements run in
workers of each.

Every size runs in a fresh worker process, and memory is measured in fresh
processes of its own, so one measurement's garbage never weighs on the
next.  Before timing anything a worker checks that what it times is right
(the dump of a loaded file is the file, values read back as generated);
a failed check fails the run.

This file holds what is measured: the workers of each part (PARTS) and
the rows of the table (ROWS, in table order; the kelm_tools part's are in
tools_bench.py).  harness.py times, runs the children and builds the
table from the rows.  A row is one declaration:

    Row("load KelmModule(file), MB/s", "tree", "json.loads", MB_PER_S, SPEED, target=20,
        ours=lambda r: r["module_bytes"] / r["load"] / MB,
        base=lambda r: r["json_bytes"] / r["json_loads"] / MB),

where r is what the part's worker returned at one size: the operation,
its part, the baseline, the unit the figures are shown in, the kind of
ratio (SPEED or COST: the harness takes it the right way round for the
unit), the target and the two figures.  A floor is floor= and
floor_target= more; harness.Row lists the rest.  A part is one Part in
PARTS: its sizes, the files it reads, its worker.

Internal modes: --worker PART ARGS (one set of measurements, result as
JSON), --memory-child KIND FILE, --profile OP (a fixed amount of work,
for callgrind), --prepare OP, --show-calls.
"""
from __future__ import division

import copy
import itertools
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import geometry  # noqa: E402
import harness  # noqa: E402
import tools_bench  # noqa: E402
from harness import (BYTES, COST, MB_PER_S, NODES_PER_S, SECONDS, SPEED, Growth, Part, Row, Together,  # noqa: E402
                     as_bytes, check, fail, first_call, imports, only_at)

# cPickle on 2.7; Python 3's pickle is the C pickler.
pickle = geometry.pickle
PICKLE_LABEL = "pickle (C) dumps+loads"
TYPES = geometry.TYPES

FULL_SIZES = (1000, 10000, 100000, 1000000)
# One module with n daughters is timed up to this size: that already shows
# any cost growing with the length of one daughter list (daughters removed
# one by one from the front would make set_children quadratic), and a million of
# them would add minutes of pure-Python baselines to the full run.
FLAT_LIMIT = 100000
# Daughters read through includes: the load time per include must not grow
# with their number (as it would if each include counted its line and
# column from the start of its file).
INCLUDE_SIZES = (100, 1000, 10000, 100000)
# Unit expressions: the plain geometry against json.loads, and the same
# tree with every double and 3-vector component a unit expression against
# the plain one.
UNITS_LIMIT = 100000
# Loading the plain nested geometry of 10,000 nodes, in nodes a second
# against json.loads, before the reader took expressions, by interpreter:
# the tree worker's load and json_loads on the commit before them, median
# of three runs, on a 15-core AMD EPYC.  The reader of plain numbers must
# stay within 5% of it.
LOAD_RATIO_BEFORE_EXPRESSIONS = {"2.7": 6.87, "3": 2.80}
MB = 1e6


def node_sizes(args):
    if args.sizes:
        return [int(s) for s in args.sizes.split(",")]
    return [1000] if args.smoke else list(FULL_SIZES)


def include_sizes(args):
    if args.include_sizes:
        return [int(s) for s in args.include_sizes.split(",")]
    return [100, 1000] if args.smoke else list(INCLUDE_SIZES)


# --- Workers: one set of measurements each, in a fresh process ---------------

def as_script(kind, value):
    """A generated value as get_property hands it out."""
    if kind == "bool":
        return 1 if value else 0
    if kind == "hep3vector":
        return {"x": value[0], "y": value[1], "z": value[2]}
    return value


def check_node(module, node, where):
    for kind in TYPES:
        for name, value in node[kind].items():
            got = module.get_property(name, kind)
            check(got == as_script(kind, value),
                  "%s: %s property %s reads %r, generated %r" % (where, kind, name, got, value))


def worker_tree(args, timing):
    """Loading, dumping and copying one nested tree, ours and baselines."""
    kelm_module, _ = imports(args.build_dir)
    files = geometry.paths(args.data_dir, "nested", args.size)
    with open(files["module"], "rb") as f:
        text = f.read()
    with open(files["json"], "rb") as f:
        json_text = f.read()
    with open(files["pickle"], "rb") as f:
        tree = pickle.load(f)
    nodes = geometry.count_nodes(tree)
    check(nodes == args.size, "tree has %d nodes, not %d" % (nodes, args.size))

    # The first load, dump and copies in this fresh process are the cold
    # figures, the file's cached pages dropped first; the checks below
    # come before any figure is used.
    drop_cached_pages(files["module"])
    cold = {}
    root = first_call(cold, "load", lambda: kelm_module.KelmModule(files["module"]))
    dump = as_bytes(first_call(cold, "dump", lambda: str(root)))
    first_kids = [first_call(cold, "get_children", root.get_children)]
    first_call(cold, "set_children", lambda: root.set_children(first_kids.pop()))
    check(dump == text, "str() of %s differs from the file" % files["module"])
    node, module, where = tree, root, tree["name"]
    while True:
        check_node(module, node, where)
        if not node["children"]:
            break
        kids = module.get_children()
        check(len(kids) == len(node["children"]), "%s has %d daughters, not %d" %
              (where, len(kids), len(node["children"])))
        node, module = node["children"][-1], kids[-1]
        where += "/" + node["name"]

    out = {"nodes": nodes, "module_bytes": len(text), "json_bytes": len(json_text), "cold": cold}
    ctx = {"K": kelm_module.KelmModule, "p": files["module"], "jp": files["json"], "loads": json.loads}
    out.update(timing.group([("load", "K(p)", ctx, True),
                             ("json_loads", "loads(open(jp, 'rb').read())", ctx, True)]))
    ctx = {"s": str, "m": root, "dumps": json.dumps, "t": tree}
    out.update(timing.group([("dump", "s(m)", ctx, True), ("json_dumps", "dumps(t)", ctx, True)]))

    dicts = tree["children"]
    ctx = {"g": root.get_children, "deepcopy": copy.deepcopy, "dicts": dicts,
           "dumps": pickle.dumps, "loads": pickle.loads}
    out.update(timing.group([("get_children", "g()", ctx, True),
                             ("deepcopy", "deepcopy(dicts)", ctx, True),
                             ("pickle", "loads(dumps(dicts, 2))", ctx, True)]))

    # The dict tree's counterpart of set_children: replace the children
    # with copies, dropping the former ones.
    ctx = {"set": root.set_children, "kids": root.get_children(), "t": tree, "deepcopy": copy.deepcopy,
           "dicts": dicts, "dumps": pickle.dumps, "loads": pickle.loads}
    # set_children frees the former children in every call; the
    # get_children timed beside it has its result freed by the next call,
    # so both run in the same allocator state and set should cost get and
    # a free.
    ctx["g"] = root.get_children
    out.update(timing.group([("set_children", "set(kids)", ctx, False),
                             ("set_deepcopy", "t.__setitem__('children', deepcopy(dicts))", ctx, False),
                             ("set_pickle", "t.__setitem__('children', loads(dumps(dicts, 2)))", ctx, False),
                             ("get_children_freed", "g()", ctx, False),
                             ("deepcopy_freed", "deepcopy(dicts)", ctx, False)]))
    check(as_bytes(str(root)) == text, "the tree changed through get_children and set_children")
    return out


POSIX_FADV_DONTNEED = 4  # Linux


def drop_cached_pages(path):
    """Asks the kernel to drop the file's cached pages, as far as an
    unprivileged process can: it keeps pages that are mapped or dirty."""
    fd = os.open(path, os.O_RDONLY)
    try:
        if hasattr(os, "posix_fadvise"):
            os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
        else:
            import ctypes
            libc = ctypes.CDLL(None)
            libc.posix_fadvise.argtypes = [ctypes.c_int, ctypes.c_int64, ctypes.c_int64, ctypes.c_int]
            libc.posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED)
    finally:
        os.close(fd)


def worker_flat(args, timing):
    """Copies of one module with many daughters, where costs that grow
    with the number of daughters of one node show."""
    kelm_module, _ = imports(args.build_dir)
    files = geometry.paths(args.data_dir, "flat", args.size)
    with open(files["pickle"], "rb") as f:
        tree = pickle.load(f)
    root = kelm_module.KelmModule(files["module"])
    kids = root.get_children()
    check(len(kids) == args.size - 1, "flat tree has %d daughters, not %d" % (len(kids), args.size - 1))
    ctx = {"g": root.get_children, "set": root.set_children, "kids": kids, "t": tree,
           "deepcopy": copy.deepcopy, "dicts": tree["children"]}
    out = {"nodes": args.size}
    out.update(timing.group([("get_children", "g()", ctx, True), ("deepcopy", "deepcopy(dicts)", ctx, True)]))
    out.update(timing.group([("set_children", "set(kids)", ctx, False),
                             ("set_deepcopy", "t.__setitem__('children', deepcopy(dicts))", ctx, False)]))
    with open(files["module"], "rb") as f:
        check(as_bytes(str(root)) == f.read(), "the flat tree changed through set_children")
    return out


def worker_includes(args, timing):
    """Loading one module whose daughters all come from includes, against
    the same tree with the daughters written in place."""
    kelm_module, _ = imports(args.build_dir)
    files = geometry.include_paths(args.data_dir, args.size)
    with open(files["in_place"], "rb") as f:
        text = f.read()
    included = kelm_module.KelmModule(files["top"])
    check(len(included.get_children()) == args.size, "%d includes did not give %d daughters" %
          (args.size, args.size))
    check(as_bytes(str(included)) == text, "the tree read through includes dumps other than %s" % files["in_place"])
    check(as_bytes(str(kelm_module.KelmModule(files["in_place"]))) == text, "str() of %s differs from the file" %
          files["in_place"])
    ctx = {"K": kelm_module.KelmModule, "top": files["top"], "in_place": files["in_place"]}
    out = {"includes": args.size}
    out.update(timing.group([("load_includes", "K(top)", ctx, True), ("load_in_place", "K(in_place)", ctx, True)]))
    return out


class DictNode(object):
    """The pure-Python counterpart: properties in a dict of dicts."""
    __slots__ = ("props",)

    def __init__(self, props):
        self.props = props

    def get_property(self, name, type):
        return self.props[type][name]

    def set_property(self, name, type, value):
        self.props[type][name] = value


# A property in the middle of each type's ten names, and a value to store.
PROPERTY_CASES = (
    ("bool", "LengthOn", True),
    ("int", "NumberOfLength", 42),
    ("string", "LengthMaterial", "G4_PbWO4"),
    ("double", "Length", 1234.5678),
    ("hep3vector", "LengthPosition", {"x": 1.5, "y": -2.25, "z": 300.0}),
)


def property_floor(kelm_floor):
    """The floor extension's object, handing out the values the timed
    properties of the wide node hold, so that its results are ours."""
    node = geometry.many_properties()
    held = dict((kind, node[kind][name]) for kind, name, _ in PROPERTY_CASES)
    return kelm_floor.Floor(held["bool"], held["int"], held["string"], held["double"], tuple(held["hep3vector"]))


def worker_properties(args, timing):
    # Each figure is one call of a few hundred nanoseconds: a shorter loop
    # is timed just as well, and there are thirty of them.
    timing.min_time = min(timing.min_time, 0.1)
    kelm_module, kelm_floor = imports(args.build_dir)
    path = os.path.join(args.data_dir, "properties-v%d.module" % geometry.VERSION)
    node = geometry.many_properties()
    m = kelm_module.KelmModule(path)
    check(sum(len(node[k]) for k in TYPES) == 50, "the wide node has not 50 properties")
    check_node(m, node, node["name"])
    floor = property_floor(kelm_floor)
    plain = DictNode(dict((k, dict(node[k])) for k in TYPES))
    out = {}
    objects = (("ours", m), ("floor", floor), ("python", plain))
    for kind, name, _ in PROPERTY_CASES:
        fair = getattr(floor, "get_" + kind)
        check(fair(name, kind) == m.get_property(name, kind),
              "the floor's %s result %r is not ours, %r" % (kind, fair(name, kind), m.get_property(name, kind)))
    # The positional fast path against the standard parse it bypasses.
    out.update(timing.calls([("get_fast", "g(n, t)", {"g": floor.get_fast, "n": "Length", "t": "double"}),
                             ("get_standard", "g(n, t)", {"g": floor.get_property, "n": "Length", "t": "double"})]))
    for kind, name, value in PROPERTY_CASES:
        out.update(timing.calls([("get_%s_%s" % (kind, label), "g(n, t)", {"g": obj.get_property, "n": name, "t": kind})
                                 for label, obj in objects] +
                                [("get_%s_fair" % kind, "g(n, t)", {"g": getattr(floor, "get_" + kind), "n": name,
                                                                   "t": kind})]))
        out.update(timing.calls([("set_%s_%s" % (kind, label), "s(n, t, v)",
                                  {"s": obj.set_property, "n": name, "t": kind, "v": value})
                                 for label, obj in objects]))
        got = m.get_property(name, kind)
        check(got == (int(value) if kind == "bool" else value),
              "%s property %s reads %r after storing %r" % (kind, name, got, value))
    return out


def worker_units(args, timing):
    """Loading the plain geometry, the same tree written with unit
    expressions and the plain tree's JSON, timed together."""
    kelm_module, _ = imports(args.build_dir)
    files = geometry.paths(args.data_dir, "nested", args.size)
    units = geometry.units_path(args.data_dir, args.size)
    with open(files["pickle"], "rb") as f:
        tree = pickle.load(f)
    # Values read through the evaluator are the generated ones; the stored
    # texts are its, at 17 digits, so the dump is not the plain file.
    node, module, where = tree, kelm_module.KelmModule(units), tree["name"]
    while True:
        check_node(module, node, where)
        if not node["children"]:
            break
        node, module = node["children"][-1], module.get_children()[-1]
        where += "/" + node["name"]
    # The detector written with units and constants reads as the same
    # detector in plain numbers, both as generated.
    detector = geometry.detector_paths(args.data_dir, args.size)
    plain, written = (kelm_module.KelmModule(detector[k]) for k in ("plain", "units"))
    with open(detector["plain"], "rb") as f:
        check(as_bytes(str(plain)) == f.read(), "str() of %s differs from the file" % detector["plain"])
    node = geometry.detector(args.size)
    where = node["name"]
    while True:
        for kind in TYPES:
            for name, value in node[kind].items():
                if kind == "double":
                    value = value[1]
                elif kind == "hep3vector":
                    value = [c[1] for c in value]
                for module, how in ((plain, "in plain numbers"), (written, "with units and constants")):
                    got = module.get_property(name, kind)
                    check(got == as_script(kind, value), "%s: %s property %s written %s reads %r, generated %r" %
                          (where, kind, name, how, got, value))
        if not node["children"]:
            break
        node, plain, written = node["children"][-1], plain.get_children()[-1], written.get_children()[-1]
        where += "/" + node["name"]
    ctx = {"K": kelm_module.KelmModule, "p": files["module"], "u": units, "jp": files["json"], "loads": json.loads,
           "dp": detector["plain"], "du": detector["units"]}
    out = {"nodes": args.size}
    out.update(timing.group([("load_plain", "K(p)", ctx, True), ("load_units", "K(u)", ctx, True),
                             ("json_loads", "loads(open(jp, 'rb').read())", ctx, True)]))
    out.update(timing.group([("load_detector_plain", "K(dp)", ctx, True),
                             ("load_detector_units", "K(du)", ctx, True)]))
    return out



# --- The tree part's measurement: its worker, the floors, memory --------------

def floors_program(build_dir):
    return os.path.join(build_dir, "bench", "module_floors")


def best_floors(first, second):
    """Two runs of module_floors on one file as one: the faster of each
    warm figure, and the cold figures of the first run, the first passes
    over the file in that process."""
    check(first["modules"] == second["modules"] and first["bytes"] == second["bytes"],
          "two runs of module_floors saw different files")
    return dict((key, value if key.startswith("cold_") or key in ("modules", "bytes") else min(value, second[key]))
                for key, value in first.items())


def measure_tree(run, python, n):
    """The tree worker's figures, with the floors of the same file
    ("floors") and the memory of loading it ("memory": ours and the dict
    tree's, each in a fresh process)."""
    files = geometry.paths(run.args.data_dir, "nested", n)
    # The floors are measured just before and just after the worker: a
    # separate process cannot interleave its repetitions with the
    # worker's, so each floor is the best of both runs, which a slow spell
    # of a shared machine is less likely to cover.
    floors = [floors_program(run.args.build_dir), "--reps", str(run.reps), "--min-time", str(run.min_time),
              files["module"]]
    before = harness.run_result(floors)
    figures = run.worker(python, "tree", n)
    figures["floors"] = best_floors(before, harness.run_result(floors))
    figures["memory"] = {
        "kelm": run.child(python, ["--memory-child", "kelm", files["module"]]),
        "dict": run.child(python, ["--memory-child", "dict", files["pickle"]]),
    }
    return figures


def memory_child(args):
    """Loads one tree, ours or the dict tree, and reports the memory it
    takes."""
    kelm_module, _ = imports(args.build_dir)
    kind, path = args.memory_child
    if kind == "kelm":
        load = lambda: kelm_module.KelmModule(path)
    else:
        def load():
            with open(path, "rb") as f:
                return pickle.load(f)
    harness.report(harness.memory_of(load))


def ensure_properties(data_dir):
    path = os.path.join(data_dir, "properties-v%d.module" % geometry.VERSION)
    if not os.path.exists(path):
        if not os.path.isdir(data_dir):
            os.makedirs(data_dir)
        with open(path + ".tmp", "wb") as f:
            f.write(geometry.module_text(geometry.many_properties()))
        os.rename(path + ".tmp", path)


def nested(data_dir, n):
    geometry.ensure(data_dir, "nested", n)


def ensure_units(data_dir, n):
    nested(data_dir, n)
    geometry.ensure_units(data_dir, n)
    geometry.ensure_detector(data_dir, n)


# --- The parts, in the order they run --------------------------------------------

PARTS = (
    Part("properties", sizes=lambda args: [None], prepare=lambda data_dir, n: ensure_properties(data_dir),
         worker=worker_properties, what="properties"),
    Part("tree", sizes=node_sizes, prepare=nested, worker=worker_tree, measure=measure_tree,
         what="tree of %d nodes and its memory"),
    Part("flat", sizes=lambda args: [n for n in node_sizes(args) if n <= FLAT_LIMIT],
         prepare=lambda data_dir, n: geometry.ensure(data_dir, "flat", n), worker=worker_flat,
         what="module with %d daughters"),
    Part("includes", sizes=include_sizes, prepare=geometry.ensure_includes, worker=worker_includes,
         what="module with %d includes"),
    Part("units", sizes=lambda args: [n for n in node_sizes(args) if n <= UNITS_LIMIT], prepare=ensure_units,
         worker=worker_units, what="unit expressions at %d nodes"),
    Part("tools", sizes=node_sizes, prepare=nested, worker=tools_bench.worker, what="kelm_tools on %d modules"),
)


# --- The rows, in table order ------------------------------------------------------
# r is a part's figures at one size: its worker's result (for the tree
# part with "floors" and "memory" beside).

def copied(r):
    """Nodes a copy of the root's daughters makes: all but the root."""
    return r["nodes"] - 1


def cold_row(op, floor_keys=None):
    # The first call in a fresh worker, the file's cached pages dropped,
    # against the warm best of the same worker; the floor is module_floors'
    # first passes.
    return Row("%s, cold (first call in a fresh process), per module" % op, "tree", "the same, warm", SECONDS, COST,
               ours=lambda r: r["cold"][op] / r["nodes"], base=lambda r: r[op] / r["nodes"],
               floor=None if floor_keys is None else
               lambda r: sum(r["floors"]["cold_" + key] for key in floor_keys) / r["nodes"])


def copy_rows(op, deepcopy_key, pickle_key):
    return Together(
        Row("%s, per node copied" % op, "tree", "copy.deepcopy", SECONDS, SPEED, target=50,
            ours=lambda r: r[op] / copied(r), base=lambda r: r[deepcopy_key] / copied(r)),
        Row("%s, per node copied" % op, "tree", PICKLE_LABEL, SECONDS, SPEED,
            ours=lambda r: r[op] / copied(r), base=lambda r: r[pickle_key] / copied(r)))


def property_row(action, kind):
    # The floor extension is the floor: its standard parse for the scalars
    # and the sets, the same parse and a fresh dict of three floats for a
    # 3-vector (its standard parse alone is the baseline of the fair
    # floor's row).
    fair = action == "get" and kind == "hep3vector"
    ours = "%s_%s_ours" % (action, kind)
    floor = "%s_%s_%s" % (action, kind, "fair" if fair else "floor")
    return Row("%s_property %s, per call; floor: %s" % (action, kind, "parse + a fresh dict" if fair else
                                                         "standard parse"),
               "properties", "pure-Python dicts", SECONDS, COST,
               ours=lambda r: r[ours], base=lambda r: r["%s_%s_python" % (action, kind)],
               floor=lambda r: r[floor], floor_target=1.5 if action == "set" else (1.3 if fair else 1.2))


def memory_row(key, label, target):
    return Row(label, "tree", "dict tree (pickle.load)", BYTES, COST, target=target,
               ours=lambda r: r["memory"]["kelm"][key] / r["nodes"],
               base=lambda r: r["memory"]["dict"][key] / r["nodes"])


def per_node(key):
    return lambda r: r[key] / r["nodes"]


ROWS = [
    # Loading and dumping one nested tree, against json and the floors.
    Row("load KelmModule(file), MB/s", "tree", "json.loads", MB_PER_S, SPEED, target=20,
        ours=lambda r: r["module_bytes"] / r["load"] / MB, base=lambda r: r["json_bytes"] / r["json_loads"] / MB),
    Row("load KelmModule(file), nodes/s; floor: tokenise + layout", "tree", "json.loads", NODES_PER_S, SPEED,
        ours=lambda r: r["nodes"] / r["load"], base=lambda r: r["nodes"] / r["json_loads"],
        floor=lambda r: r["nodes"] / (r["floors"]["tokenise"] + r["floors"]["layout"]), floor_target=1.15),
    Row("dump str(m), MB/s; floor: direct format", "tree", "json.dumps", MB_PER_S, SPEED, target=5,
        ours=lambda r: r["module_bytes"] / r["dump"] / MB, base=lambda r: r["json_bytes"] / r["json_dumps"] / MB,
        floor=lambda r: r["module_bytes"] / r["floors"]["format"] / MB, floor_target=1.3),
] + [
    # The floors themselves, beside a plain read of the file.
    Row("%s, per module" % label, "tree", "plain read of the file", SECONDS, COST,
        ours=lambda r, key=key: r["floors"][key] / r["nodes"], base=lambda r: r["floors"]["read"] / r["nodes"])
    for key, label in (("tokenise", "tokenising floor"), ("layout", "layout floor"),
                       ("format", "direct-format floor"))
] + [
    cold_row("load", ("tokenise", "layout")),
    cold_row("dump", ("format",)),
    cold_row("get_children"),
    cold_row("set_children"),
    copy_rows("get_children", "deepcopy", "pickle"),
    copy_rows("set_children", "set_deepcopy", "set_pickle"),
    Row("get_children, result freed by the next call, per node copied", "tree", "copy.deepcopy, freed the same way",
        SECONDS, SPEED, ours=lambda r: r["get_children_freed"] / copied(r),
        base=lambda r: r["deepcopy_freed"] / copied(r)),
    # set_children frees the former children in every call: it should cost
    # a get_children whose result is freed by the next call.
    Row("set_children against get_children + free, per node", "tree", "get_children, result freed by the next call",
        SECONDS, COST, target=(1 / 1.1, 1.1), ours=lambda r: r["set_children"] / copied(r),
        base=lambda r: r["get_children_freed"] / copied(r)),

    # One module with n-1 daughters.
    Row("get_children, one module with n-1 daughters, per node", "flat", "copy.deepcopy", SECONDS, SPEED,
        ours=lambda r: r["get_children"] / copied(r), base=lambda r: r["deepcopy"] / copied(r)),
    Row("set_children, one module with n-1 daughters, per node", "flat", "copy.deepcopy", SECONDS, SPEED, target=50,
        ours=lambda r: r["set_children"] / copied(r), base=lambda r: r["set_deepcopy"] / copied(r)),

    Row("load, n daughters through includes, per include", "includes", "same daughters in place", SECONDS, COST,
        ours=lambda r: r["load_includes"] / r["includes"], base=lambda r: r["load_in_place"] / r["includes"]),

    Row("load, plain numbers, nodes/s (within 5% of before expressions)", "units", "json.loads", NODES_PER_S, SPEED,
        target=only_at(10000, dict((label, 0.95 * ratio) for label, ratio in LOAD_RATIO_BEFORE_EXPRESSIONS.items())),
        ours=lambda r: r["nodes"] / r["load_plain"], base=lambda r: r["nodes"] / r["json_loads"]),
    Row("load, every double and component value*mm, per node", "units", "the same tree in plain numbers", SECONDS,
        COST, target=1.3, ours=per_node("load_units"), base=per_node("load_plain")),
    Row("load, a detector written with units and constants ((0*cm, -30*cm, 0*cm), 360*deg, TWOPI*rad, 2*Pitch),"
        " per node", "units", "the same detector in plain numbers", SECONDS, COST,
        ours=per_node("load_detector_units"), base=per_node("load_detector_plain")),
] + [
    property_row(action, kind) for action in ("get", "set") for kind, _, _ in PROPERTY_CASES
] + [
    Row("floor: standard parse + a %s result, per call" % kind, "properties", "standard parse (kelm_floor)", SECONDS,
        COST, ours=lambda r, kind=kind: r["get_%s_fair" % kind], base=lambda r, kind=kind: r["get_%s_floor" % kind])
    for kind, _, _ in PROPERTY_CASES
] + [
    Row("floor: positional fast path, two exact str, per call", "properties", "standard parse (kelm_floor)", SECONDS,
        COST, ours=lambda r: r["get_fast"], base=lambda r: r["get_standard"]),
    memory_row("peak", "peak memory per node after loading", 1.0),
    memory_row("resident", "resident memory per node after loading", None),

    # Growth: the per-unit cost at every size against the smallest size.
    Growth("load, time per module", "tree", "json.loads", per_node("load"), per_node("json_loads"),
           floor=lambda r: (r["floors"]["tokenise"] + r["floors"]["layout"]) / r["nodes"]),
    Growth("dump, time per module", "tree", "json.dumps", per_node("dump"), per_node("json_dumps"),
           floor=lambda r: r["floors"]["format"] / r["nodes"]),
    Growth("get_children, time per node", "tree", "copy.deepcopy", per_node("get_children"), per_node("deepcopy")),
    Growth("set_children, time per node", "tree", "copy.deepcopy", per_node("set_children"),
           per_node("set_deepcopy")),
    Growth("peak memory per node", "tree", "dict tree", lambda r: r["memory"]["kelm"]["peak"] / r["nodes"],
           lambda r: r["memory"]["dict"]["peak"] / r["nodes"]),
    Growth("get_children (n-1 daughters), time per node", "flat", "copy.deepcopy", per_node("get_children"),
           per_node("deepcopy")),
    Growth("set_children (n-1 daughters), time per node", "flat", "copy.deepcopy", per_node("set_children"),
           per_node("set_deepcopy")),
    Growth("load through includes, time per include", "includes", "same daughters in place",
           lambda r: r["load_includes"] / r["includes"], lambda r: r["load_in_place"] / r["includes"]),
] + [
    # Cold figures beside the warm ones: reported, not held to a bound.
    Growth("%s, cold, time per module" % op, "tree", "the same, warm",
           lambda r, op=op: r["cold"][op] / r["nodes"], per_node(op), target=None)
    for op in ("load", "dump", "get_children", "set_children")
] + tools_bench.ROWS


# --- Profiling: fixed work for callgrind --------------------------------------

PROFILE_TREE_OPS = {"load": "nested", "dump": "nested", "get_children": "nested", "set_children": "nested",
                    "set_children_flat": "flat", "floor_read": "nested", "floor_tokenise": "nested",
                    "floor_layout": "nested", "floor_format": "nested"}


# Loads of the geometries written with expressions, and of the detector's
# plain counterpart: their module files.
PROFILE_LOADS = {"load_units": geometry.ensure_units,
                 "load_detector": lambda data_dir, n: geometry.ensure_detector(data_dir, n)["units"],
                 "load_detector_plain": lambda data_dir, n: geometry.ensure_detector(data_dir, n)["plain"]}


def prepare(args):
    """Writes what --profile OP reads, so that writing it is not profiled,
    and prints the module file of a tree operation."""
    ensure_properties(args.data_dir)
    if args.prepare in PROFILE_LOADS:
        sys.stdout.write(PROFILE_LOADS[args.prepare](args.data_dir, args.size) + "\n")
    elif args.prepare in PROFILE_TREE_OPS:
        sys.stdout.write(geometry.ensure(args.data_dir, PROFILE_TREE_OPS[args.prepare], args.size)["module"] + "\n")


def profile(args):
    kelm_module, kelm_floor = imports(args.build_dir)
    op = args.profile
    if op in PROFILE_LOADS:
        kelm_module.KelmModule(PROFILE_LOADS[op](args.data_dir, args.size))
        return
    if op in PROFILE_TREE_OPS:
        files = geometry.paths(args.data_dir, PROFILE_TREE_OPS[op], args.size)
        m = kelm_module.KelmModule(files["module"])
        if op == "dump":
            str(m)
        elif op == "get_children":
            m.get_children()
        elif op.startswith("set_children"):
            m.set_children(m.get_children())
        return
    action, _, kind = op.partition("_")
    if op == "floor_fast":
        m, action, kind = kelm_floor.Floor(), "fast", "double"
    elif op.startswith("floor_fair_"):
        m, action, kind = property_floor(kelm_floor), "fair", op[len("floor_fair_"):]
    elif action == "floor":
        m, action, kind = kelm_floor.Floor(), kind, "double"
    else:
        m = kelm_module.KelmModule(os.path.join(args.data_dir, "properties-v%d.module" % geometry.VERSION))
    case = [c for c in PROPERTY_CASES if c[0] == kind]
    if action not in ("get", "set", "fast", "fair") or not case:
        fail("unknown profile operation %r" % op)
    _, name, value = case[0]
    methods = {"get": "get_property", "set": "set_property", "fast": "get_fast", "fair": "get_" + kind}
    call = getattr(m, methods[action])
    extra = (value,) if action == "set" else ()
    for _ in itertools.repeat(None, args.calls):
        call(name, kind, *extra)


# --- The command line ------------------------------------------------------------

def argument_parser():
    parser = harness.argument_parser(__doc__.split("\n\n")[0], PARTS)
    parser.add_argument("--sizes", help="comma-separated node counts")
    parser.add_argument("--include-sizes", help="comma-separated numbers of includes")
    parser.add_argument("--memory-child", nargs=2, metavar=("KIND", "FILE"))
    parser.add_argument("--profile", metavar="OP")
    parser.add_argument("--prepare", metavar="OP")
    parser.add_argument("--show-calls", action="store_true", help="print how many calls --profile makes")
    parser.add_argument("--calls", type=int, default=100000)
    return parser


def main():
    args = argument_parser().parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    args.data_dir = os.path.abspath(args.data_dir)
    if args.worker:
        harness.run_worker(args, PARTS)
    elif args.memory_child:
        memory_child(args)
    elif args.show_calls:
        sys.stdout.write("%d\n" % args.calls)
    elif args.prepare:
        prepare(args)
    elif args.profile:
        profile(args)
    else:
        harness.main_run(args, "kelm_module benchmarks", PARTS, ROWS)


if __name__ == "__main__":
    main()
