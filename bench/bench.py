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

Internal modes: --worker KIND ARGS (one set of measurements, result as
JSON), --memory-child KIND FILE, --profile OP (a fixed amount of work,
for callgrind).
"""
import argparse
import copy
import gc
import itertools
import json
import math
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import geometry  # noqa: E402
import tools_bench  # noqa: E402

# cPickle on 2.7; Python 3's pickle is the C pickler.
pickle = geometry.pickle
PICKLE_LABEL = "pickle (C) dumps+loads"
PY2 = sys.version_info[0] == 2

FULL_SIZES = (1000, 10000, 100000, 1000000)
# One module with n daughters is timed up to this size: that already shows
# any cost growing with the length of one daughter list (removing them one
# by one from the front once made set_children quadratic), and a million of
# them would add minutes of pure-Python baselines to the full run.
FLAT_LIMIT = 100000
# Daughters read through includes: the load time per include must not grow
# with their number (every include once counted its line and column from
# the start of its file).
INCLUDE_SIZES = (100, 1000, 10000, 100000)
# Unit expressions: the plain geometry against json.loads, as before
# expressions existed, and the same tree with every double and 3-vector
# component a unit expression against the plain one.
UNITS_LIMIT = 100000
# Loading the plain nested geometry of 10,000 nodes, in nodes a second
# against json.loads, before the reader took expressions, by interpreter:
# the tree worker's load and json_loads on the commit before them, median
# of three runs (for 2.7 alternated with runs of this one), on a 15-core
# AMD EPYC.
# The reader of plain numbers must stay within 5% of it.
LOAD_RATIO_BEFORE_EXPRESSIONS = {"2.7": 6.87, "3": 2.80}
PARTS = ("properties", "tree", "flat", "includes", "units", "tools")
TYPES = geometry.TYPES

# --- Timing --------------------------------------------------------------------

_TEMPLATE_CALLS = """
def inner(_it, _timer, _ctx):
%(setup)s
    _t0 = _timer()
    for _i in _it:
        %(stmt)s
    _t1 = _timer()
    return _t1 - _t0
"""

# Results are kept until the clock stops, so that freeing them is not
# counted against the operation that made them.
_TEMPLATE_KEEP = """
def inner(_it, _timer, _ctx):
%(setup)s
    _out = [None] * len(_it)
    _t0 = _timer()
    for _i in _it:
        _out[_i] = %(stmt)s
    _t1 = _timer()
    return _t1 - _t0, _out
"""


def _compile(template, stmt, ctx):
    setup = "\n".join("    %s = _ctx[%r]" % (k, k) for k in sorted(ctx)) or "    pass"
    namespace = {}
    exec(compile(template % {"setup": setup, "stmt": stmt}, "<bench>", "exec"), namespace)
    return namespace["inner"]


def reps_for(seconds, reps):
    """Repetitions for an operation that takes `seconds` once: fewer for
    the slow ones (whole-tree copies of a million nodes in pure Python take
    tens of seconds), never fewer than one."""
    for limit, most in ((0.5, reps), (2.0, 3), (8.0, 2)):
        if seconds < limit:
            return min(reps, most)
    return 1


class Timing(object):
    def __init__(self, reps, min_time):
        self.reps = reps
        self.min_time = min_time

    def _run(self, inner, ctx, n, keep):
        gc.collect()
        gc.disable()
        try:
            if keep:
                elapsed, out = inner(range(n), time.time, ctx)
                del out
            else:
                elapsed = inner(itertools.repeat(None, n), time.time, ctx)
        finally:
            gc.enable()
        return elapsed

    def group(self, items):
        """Best seconds per execution of each statement, timeit-style: each
        loops long enough to be timed well, best of several repetitions.
        The repetitions of the statements in one group are interleaved, so
        a slow spell of a shared machine hits ours and the baselines alike.

        `items`: (key, statement, namespace, keep) tuples; `keep` holds
        the results until the clock stops, so freeing them is not timed."""
        prepared = []
        for key, stmt, ctx, keep in items:
            inner = _compile(_TEMPLATE_KEEP if keep else _TEMPLATE_CALLS, stmt, ctx)
            # Grow the loop until one run of it takes min_time; that run
            # counts as the first repetition.
            n = 1
            while True:
                elapsed = self._run(inner, ctx, n, keep)
                if elapsed >= self.min_time:
                    break
                n *= 2
            per = elapsed / n
            times = [per]
            # The repetitions loop just long enough, however far the last
            # growing step overshot.
            n = max(1, int(math.ceil(self.min_time / per)))
            prepared.append((key, inner, ctx, keep, n, times, reps_for(per * n, self.reps)))
        for _ in range(self.reps):
            for key, inner, ctx, keep, n, times, reps in prepared:
                if len(times) < reps:
                    times.append(self._run(inner, ctx, n, keep) / n)
        return dict((p[0], min(p[5])) for p in prepared)

    def calls(self, items):
        """As group() for one-call statements, less what the bare loop
        costs: at a hundred nanoseconds a call the loop is a visible part
        of the figure."""
        best = self.group([("", "pass", {}, False)] + [(k, st, ctx, False) for k, st, ctx in items])
        empty = best.pop("")
        return dict((k, max(v - empty, 1e-12)) for k, v in best.items())


# --- Workers: one set of measurements each, in a fresh process ---------------

def _imports(build_dir):
    """kelm_module and the floor as built for this interpreter: below the
    build tree for 2.7, below its python3/ folder for Python 3."""
    root = build_dir if PY2 else os.path.join(build_dir, "python3")
    for path in (os.path.join(root, "bench"), root):
        if path not in sys.path:
            sys.path.insert(0, path)
    import kelm_module
    import kelm_floor
    return kelm_module, kelm_floor


def fail(message):
    sys.stderr.write("bench: %s\n" % message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail("check failed: " + message)


def as_script(kind, value):
    """A generated value as get_property hands it out."""
    if kind == "bool":
        return 1 if value else 0
    if kind == "hep3vector":
        return {"x": value[0], "y": value[1], "z": value[2]}
    return value


def as_bytes(text):
    """A dump as the bytes of the file it came from."""
    return text if PY2 else text.encode("utf-8", "surrogateescape")


def check_node(module, node, where):
    for kind in TYPES:
        for name, value in node[kind].items():
            got = module.get_property(name, kind)
            check(got == as_script(kind, value),
                  "%s: %s property %s reads %r, generated %r" % (where, kind, name, got, value))


def worker_tree(args, timing):
    """Loading, dumping and copying one nested tree, ours and baselines."""
    kelm_module, _ = _imports(args.build_dir)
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


def first_call(cold, key, call):
    """Times one call, the first of its kind in the process, into
    cold[key]; returns its result."""
    t0 = time.time()
    result = call()
    cold[key] = time.time() - t0
    return result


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
    kelm_module, _ = _imports(args.build_dir)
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
    kelm_module, _ = _imports(args.build_dir)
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
    kelm_module, kelm_floor = _imports(args.build_dir)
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
    kelm_module, _ = _imports(args.build_dir)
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
    # detector in plain numbers, value for value.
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


WORKERS = {"tree": worker_tree, "flat": worker_flat, "properties": worker_properties, "includes": worker_includes,
           "units": worker_units,
           "tools": lambda args, timing: tools_bench.worker(args, timing, _imports, check, as_bytes)}


# --- Memory, in fresh processes ------------------------------------------------

def _status():
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(rest.split()[0]) * 1024
    return fields


def memory_child(args):
    """Loads one tree and reports resident and peak memory around it."""
    kelm_module, _ = _imports(args.build_dir)
    gc.disable()
    before = _status()
    if args.kind == "kelm":
        tree = kelm_module.KelmModule(args.file)
    else:
        with open(args.file, "rb") as f:
            tree = pickle.load(f)
    after = _status()
    sys.stdout.write("RESULT %s\n" % json.dumps({
        "resident": after["VmRSS"] - before["VmRSS"],
        "peak": after["VmHWM"] - before["VmRSS"],
    }))
    del tree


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
    kelm_module, kelm_floor = _imports(args.build_dir)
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


# --- The table -------------------------------------------------------------------

def ensure_properties(data_dir):
    path = os.path.join(data_dir, "properties-v%d.module" % geometry.VERSION)
    if not os.path.exists(path):
        if not os.path.isdir(data_dir):
            os.makedirs(data_dir)
        with open(path + ".tmp", "wb") as f:
            f.write(geometry.module_text(geometry.many_properties()))
        os.rename(path + ".tmp", path)


def run_child(python, argv):
    """Runs this file under the interpreter `python` with `argv` and
    returns what it printed after RESULT."""
    return run_result([python, os.path.abspath(__file__)] + argv)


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


def run_result(argv):
    """Runs `argv` and returns what it printed after RESULT; a failure or
    no result fails the run."""
    proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stdout, stderr = proc.communicate()
    stdout, stderr = stdout.decode("utf-8", "replace"), stderr.decode("utf-8", "replace")
    if proc.returncode != 0:
        fail("%s failed (exit %d):\n%s%s" % (" ".join(argv), proc.returncode, stdout, stderr))
    for line in stdout.splitlines():
        if line.startswith("RESULT "):
            return json.loads(line[len("RESULT "):])
    fail("%s printed no result:\n%s%s" % (" ".join(argv), stdout, stderr))


def fmt_rate(value, unit):
    return "%.3g %s" % (value, unit)


def fmt_time(seconds):
    for scale, unit in ((1e-9, "ns"), (1e-6, "us"), (1e-3, "ms")):
        if seconds < scale * 1000:
            return "%.3g %s" % (seconds / scale, unit)
    return "%.3g s" % seconds


def fmt_bytes(n):
    return "%.0f B" % n


class Table(object):
    """One row per operation and size; in each row, for every interpreter,
    our figure, the baseline's (measured under the same interpreter) and
    their ratio, and for the operations that have one the floor (what the
    operation's own work costs at least, measured in the same run) and
    ours / floor, each ratio held against its target."""

    def __init__(self, results):
        # [(label, that interpreter's results)], in column order.
        self.results = results
        self.rows = []

    @staticmethod
    def _bounds(target, label):
        return target.get(label) if isinstance(target, dict) else target

    @staticmethod
    def _met(ratio, bound, kind):
        if isinstance(bound, tuple):
            return bound[0] <= ratio <= bound[1]
        return ratio >= bound if kind == "speed" else ratio <= bound

    @staticmethod
    def _target_text(bound, kind):
        if bound is None:
            return "-"
        if isinstance(bound, tuple):
            return "%.3gx to %.3gx" % bound
        return (">= %.3gx" if kind == "speed" else "<= %.3gx") % bound

    def add(self, operation, size, baseline, kind, target, figures, floor=None, floor_target=None):
        """`figures(results)` gives (ours, baseline figure, ratio) from one
        interpreter's results.  `kind` is "speed" (ours/baseline in
        throughput, higher is better) or "cost" (ours/baseline in time or
        bytes, lower is better); `target` the bound the ratio is held
        against, or None, or a dict of such bounds by interpreter label
        when each interpreter has its own; a bound (low, high) holds the
        ratio between the two.  `floor(results)`, for a row with a floor,
        gives (floor figure, ours / floor in time, or None where the row
        has no such ratio), held against `floor_target` (a cost bound)."""
        cells, statuses = [], []
        for label, results in self.results:
            ours, base_figure, ratio = figures(results)
            self._check_ratio(ratio, operation, size, label)
            cells += [ours, base_figure, "%.3gx %s" % (ratio, "speed" if kind == "speed" else "cost")]
            words = []
            bound = self._bounds(target, label)
            if bound is not None:
                words.append("met" if self._met(ratio, bound, kind) else "missed")
            if floor is None:
                cells += ["-", "-"]
            else:
                floor_figure, floor_ratio = floor(results)
                if floor_ratio is None:
                    cells += [floor_figure, "-"]
                else:
                    self._check_ratio(floor_ratio, operation, size, label)
                    cells += [floor_figure, "%.3gx cost" % floor_ratio]
                    floor_bound = self._bounds(floor_target, label)
                    if floor_bound is not None:
                        words.append("floor " + ("met" if self._met(floor_ratio, floor_bound, "cost") else "missed"))
            statuses.append(", ".join(words) or "-")
        shown = []
        for bound_of, kind_of, prefix in ((target, kind, ""), (floor_target, "cost", "floor ")):
            texts = [self._target_text(self._bounds(bound_of, label), kind_of) for label, _ in self.results]
            if any(text != "-" for text in texts):
                shown.append(prefix + (texts[0] if len(set(texts)) == 1 else " / ".join(texts)))
        target_text = "; ".join(shown) or "-"
        status = " / ".join(statuses) if any(st != "-" for st in statuses) else "-"
        self.rows.append(tuple([operation, str(size), baseline] + cells + [target_text, status]))

    @staticmethod
    def _check_ratio(ratio, operation, size, label):
        if not isinstance(ratio, float) or math.isnan(ratio) or math.isinf(ratio) or ratio <= 0:
            fail("%s at %s under %s: ratio %r is not a positive number" % (operation, size, label, ratio))

    def header(self):
        columns = ["operation", "nodes", "baseline"]
        for label, _ in self.results:
            columns += ["ours (%s)" % label, "baseline (%s)" % label, "ratio (%s)" % label, "floor (%s)" % label,
                        "ours / floor (%s)" % label]
        return tuple(columns + ["target", "status (%s)" % " / ".join(label for label, _ in self.results)])

    def counts(self):
        """(met, missed), counting each interpreter's figure and each of
        its targets."""
        words = " ".join(row[-1] for row in self.rows).replace(",", " ").replace("/", " ").split()
        return words.count("met"), words.count("missed")

    def text(self):
        header = self.header()
        widths = [max(len(r[i]) for r in self.rows + [header]) for i in range(len(header))]
        line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
        rule = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
        return "\n".join([line(header), rule] + [line(r) for r in self.rows])


def growth(costs):
    """Per-unit cost at each size relative to the smallest, and the worst
    such factor."""
    factors = [c / costs[0] for c in costs]
    return factors, max(factors)


def build_table(results, sizes, flat_sizes, include_sizes, unit_sizes):
    """The rows of every part that was run, for every interpreter:
    `results` is [(label, {"tree", "flat", "properties", "memory",
    "includes", "units"})].  A part left out has no sizes (tree, flat,
    includes, units) or no figures (properties)."""
    t = Table(results)
    mb = 1e6

    def per_size(operation, part, size_list, baseline, kind, target, figures):
        # figures(r, n) for the results r of one bench part at size n.
        for n in size_list:
            t.add(operation, n, baseline, kind, target, lambda R, n=n: figures(R[part][n], n))

    def load_mb(r, n):
        ours, base = r["module_bytes"] / r["load"] / mb, r["json_bytes"] / r["json_loads"] / mb
        return fmt_rate(ours, "MB/s"), fmt_rate(base, "MB/s"), ours / base

    def load_nodes(r, n):
        ours, base = r["nodes"] / r["load"], r["nodes"] / r["json_loads"]
        return fmt_rate(ours, "nodes/s"), fmt_rate(base, "nodes/s"), ours / base

    def dump_mb(r, n):
        ours, base = r["module_bytes"] / r["dump"] / mb, r["json_bytes"] / r["json_dumps"] / mb
        return fmt_rate(ours, "MB/s"), fmt_rate(base, "MB/s"), ours / base

    def copies(op, key):
        def figures(r, n):
            copied = r["nodes"] - 1
            ours, base = r[op] / copied, r[key] / copied
            return fmt_time(ours), fmt_time(base), base / ours
        return figures

    def flat_copies(op, key):
        def figures(r, n):
            ours, base = r[op] / (n - 1), r[key] / (n - 1)
            return fmt_time(ours), fmt_time(base), base / ours
        return figures

    def through_includes(r, n):
        ours, base = r["load_includes"] / n, r["load_in_place"] / n
        return fmt_time(ours), fmt_time(base), ours / base

    def floor_of(keys, rate):
        # The floor of a tree operation at size n from module_floors'
        # figures, shown as `rate(tree results, seconds)` (the warm rows) or
        # as a time a module (the cold ones), and ours / floor from our
        # time `ours(tree results)`.
        def make(n, ours, cold=False):
            def floor(R):
                f = R["floors"][n]
                seconds = sum(f[("cold_" if cold else "") + key] for key in keys)
                figure = fmt_time(seconds / n) if cold else rate(R["tree"][n], seconds)
                return figure, ours(R["tree"][n]) / seconds
            return floor
        return make

    load_floor = floor_of(("tokenise", "layout"), lambda r, seconds: fmt_rate(r["nodes"] / seconds, "nodes/s"))
    dump_floor = floor_of(("format",), lambda r, seconds: fmt_rate(r["module_bytes"] / seconds / mb, "MB/s"))

    per_size("load KelmModule(file), MB/s", "tree", sizes, "json.loads", "speed", 20, load_mb)
    for n in sizes:
        t.add("load KelmModule(file), nodes/s; floor: tokenise + layout", n, "json.loads", "speed", None,
              lambda R, n=n: load_nodes(R["tree"][n], n), load_floor(n, lambda r: r["load"]), 1.15)
    for n in sizes:
        t.add("dump str(m), MB/s; floor: direct format", n, "json.dumps", "speed", 5,
              lambda R, n=n: dump_mb(R["tree"][n], n), dump_floor(n, lambda r: r["dump"]), 1.3)
    # The floors themselves, beside a plain read of the file.
    for key, label in (("tokenise", "tokenising floor"), ("layout", "layout floor"),
                       ("format", "direct-format floor")):
        def floor_part(R, n, key=key):
            f = R["floors"][n]
            return fmt_time(f[key] / n), fmt_time(f["read"] / n), f[key] / f["read"]
        for n in sizes:
            t.add("%s, per module" % label, n, "plain read of the file", "cost", None,
                  lambda R, n=n: floor_part(R, n))
    # Cold: the first call in a fresh worker, the file's cached pages
    # dropped, against the warm best of the same worker.
    for op, floor in (("load", load_floor), ("dump", dump_floor), ("get_children", None), ("set_children", None)):
        def cold(R, n, op=op):
            r = R["tree"][n]
            return fmt_time(r["cold"][op] / n), fmt_time(r[op] / n), r["cold"][op] / r[op]
        for n in sizes:
            t.add("%s, cold (first call in a fresh process), per module" % op, n, "the same, warm", "cost", None,
                  lambda R, n=n: cold(R, n),
                  None if floor is None else floor(n, lambda r, op=op: r["cold"][op], cold=True))
    for op, names in (("get_children", ("deepcopy", "pickle")), ("set_children", ("set_deepcopy", "set_pickle"))):
        for n in sizes:
            for key, label, target in ((names[0], "copy.deepcopy", 50), (names[1], PICKLE_LABEL, None)):
                per_size("%s, per node copied" % op, "tree", [n], label, "speed", target, copies(op, key))

    def set_against_get(r, n):
        copied = r["nodes"] - 1
        return (fmt_time(r["set_children"] / copied), fmt_time(r["get_children_freed"] / copied),
                r["set_children"] / r["get_children_freed"])

    def freed_copies(r, n):
        copied = r["nodes"] - 1
        return (fmt_time(r["get_children_freed"] / copied), fmt_time(r["deepcopy_freed"] / copied),
                r["deepcopy_freed"] / r["get_children_freed"])

    per_size("get_children, result freed by the next call, per node copied", "tree", sizes,
             "copy.deepcopy, freed the same way", "speed", None, freed_copies)
    per_size("set_children against get_children + free, per node", "tree", sizes,
             "get_children, result freed by the next call", "cost", (1 / 1.1, 1.1), set_against_get)
    for op in ("get_children", "set_children"):
        per_size("%s, one module with n-1 daughters, per node" % op, "flat", flat_sizes, "copy.deepcopy", "speed",
                 50 if op == "set_children" else None,
                 flat_copies(op, "deepcopy" if op == "get_children" else "set_deepcopy"))
    per_size("load, n daughters through includes, per include", "includes", include_sizes,
             "same daughters in place", "cost", None, through_includes)

    def plain_load(r, n):
        ours, base = n / r["load_plain"], n / r["json_loads"]
        return fmt_rate(ours, "nodes/s"), fmt_rate(base, "nodes/s"), ours / base

    def unit_load(r, n):
        return fmt_time(r["load_units"] / n), fmt_time(r["load_plain"] / n), r["load_units"] / r["load_plain"]

    before = dict((label, 0.95 * ratio) for label, ratio in LOAD_RATIO_BEFORE_EXPRESSIONS.items())
    for n in unit_sizes:
        per_size("load, plain numbers, nodes/s (within 5% of before expressions)", "units", [n], "json.loads",
                 "speed", before if n == 10000 else None, plain_load)
    per_size("load, every double and component value*mm, per node", "units", unit_sizes,
             "the same tree in plain numbers", "cost", 1.3, unit_load)

    def detector_load(r, n):
        ours, base = r["load_detector_units"] / n, r["load_detector_plain"] / n
        return fmt_time(ours), fmt_time(base), ours / base

    per_size("load, a detector written with units and constants ((0*cm, -30*cm, 0*cm), 360*deg, TWOPI*rad,"
             " 2*Pitch), per node", "units", unit_sizes, "the same detector in plain numbers", "cost", None,
             detector_load)
    if all(R["properties"] for _, R in results):
        def against(action, kind, key, floor_column=False):
            # Our call against the figure props[key]: the row's baseline
            # (ours, baseline, ratio) or its floor column (floor, ours / floor).
            def figures(R):
                props = R["properties"]
                ours, base = props["%s_%s_ours" % (action, kind)], props[key]
                if floor_column:
                    return fmt_time(base), ours / base
                return fmt_time(ours), fmt_time(base), ours / base
            return figures

        # The floor extension is the floor column: its standard parse for
        # the scalars and the sets, the same parse and a fresh dict of three
        # floats for a 3-vector (its standard parse alone is the baseline of
        # the fair floor's row below).
        for action in ("get", "set"):
            for kind, _, _ in PROPERTY_CASES:
                fair = action == "get" and kind == "hep3vector"
                floor_key = "%s_%s_%s" % (action, kind, "fair" if fair else "floor")
                bound = 1.5 if action == "set" else (1.3 if fair else 1.2)
                operation = "%s_property %s, per call; floor: %s" % (
                    action, kind, "parse + a fresh dict" if fair else "standard parse")
                t.add(operation, "-", "pure-Python dicts", "cost", None,
                      against(action, kind, "%s_%s_python" % (action, kind)),
                      against(action, kind, floor_key, floor_column=True), bound)

        def fair_floor(kind):
            def figures(R):
                props = R["properties"]
                f, base = props["get_%s_fair" % kind], props["get_%s_floor" % kind]
                return fmt_time(f), fmt_time(base), f / base
            return figures
        for kind, _, _ in PROPERTY_CASES:
            t.add("floor: standard parse + a %s result, per call" % kind, "-", "standard parse (kelm_floor)", "cost",
                  None, fair_floor(kind))

        def fast(R):
            fast_path, standard = R["properties"]["get_fast"], R["properties"]["get_standard"]
            return fmt_time(fast_path), fmt_time(standard), fast_path / standard
        t.add("floor: positional fast path, two exact str, per call", "-", "standard parse (kelm_floor)", "cost",
              None, fast)
    for key, label, target in (("peak", "peak memory per node after loading", 1.0),
                               ("resident", "resident memory per node after loading", None)):
        def memory(r, n, key=key):
            ours, base = r["kelm"][key] / float(n), r["dict"][key] / float(n)
            return fmt_bytes(ours), fmt_bytes(base), ours / base
        per_size(label, "memory", sizes, "dict tree (pickle.load)", "cost", target, memory)

    # Growth: per-unit cost at every size against the smallest size, as
    # (label, ours(R, n), baseline label, baseline(R, n), sizes).
    series = []
    if len(sizes) > 1:
        series += [
            ("load, time per module", lambda R, n: R["tree"][n]["load"] / n,
             "json.loads", lambda R, n: R["tree"][n]["json_loads"] / n, sizes,
             lambda R, n: (R["floors"][n]["tokenise"] + R["floors"][n]["layout"]) / n),
            ("dump, time per module", lambda R, n: R["tree"][n]["dump"] / n,
             "json.dumps", lambda R, n: R["tree"][n]["json_dumps"] / n, sizes,
             lambda R, n: R["floors"][n]["format"] / n),
            ("get_children, time per node", lambda R, n: R["tree"][n]["get_children"] / n,
             "copy.deepcopy", lambda R, n: R["tree"][n]["deepcopy"] / n, sizes),
            ("set_children, time per node", lambda R, n: R["tree"][n]["set_children"] / n,
             "copy.deepcopy", lambda R, n: R["tree"][n]["set_deepcopy"] / n, sizes),
            ("peak memory per node", lambda R, n: R["memory"][n]["kelm"]["peak"] / float(n),
             "dict tree", lambda R, n: R["memory"][n]["dict"]["peak"] / float(n), sizes),
        ]
    if len(flat_sizes) > 1:
        series += [
            ("get_children (n-1 daughters), time per node", lambda R, n: R["flat"][n]["get_children"] / n,
             "copy.deepcopy", lambda R, n: R["flat"][n]["deepcopy"] / n, flat_sizes),
            ("set_children (n-1 daughters), time per node", lambda R, n: R["flat"][n]["set_children"] / n,
             "copy.deepcopy", lambda R, n: R["flat"][n]["set_deepcopy"] / n, flat_sizes),
        ]
    if len(include_sizes) > 1:
        series.append(("load through includes, time per include",
                       lambda R, n: R["includes"][n]["load_includes"] / n, "same daughters in place",
                       lambda R, n: R["includes"][n]["load_in_place"] / n, include_sizes))
    if len(sizes) > 1:
        # Cold figures beside the warm ones: reported, not held to a bound.
        for op in ("load", "dump", "get_children", "set_children"):
            series.append(("%s, cold, time per module" % op, lambda R, n, op=op: R["tree"][n]["cold"][op] / n,
                           "the same, warm", lambda R, n, op=op: R["tree"][n][op] / n, sizes, None, None))
    for entry in series:
        label, ours, base_label, base, where = entry[:5]
        floor = entry[5] if len(entry) > 5 else None
        bound = entry[6] if len(entry) > 6 else 1.5

        def factors(R, ours=ours, base=base, where=where):
            own, worst = growth([ours(R, n) for n in where])
            base_factors, _ = growth([base(R, n) for n in where])
            return (" ".join("%.2f" % f for f in own), " ".join("%.2f" % f for f in base_factors), worst)

        def floor_factors(R, floor=floor, where=where):
            return " ".join("%.2f" % f for f in growth([floor(R, n) for n in where])[0]), None
        t.add("growth: " + label, "%d..%d" % (where[0], where[-1]), base_label, "cost", bound, factors,
              floor_factors if floor else None)
    return t


def machine_line(versions):
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except IOError:
        pass
    return "%s, %d cores, %s, %s" % (cpu, os.sysconf("SC_NPROCESSORS_ONLN"), versions, time.strftime("%Y-%m-%d"))


SMOKE_MIN_TIME = 0.002
DEFAULT_MIN_TIME = 0.2


def timing_options(args, smoke):
    """Repetitions and the shortest timed loop, as given on the command line
    or as the kind of run sets them."""
    reps = args.reps or (2 if smoke else 5)
    if args.min_time is not None:
        return reps, args.min_time
    return reps, SMOKE_MIN_TIME if smoke else DEFAULT_MIN_TIME


def python_version(python):
    out = subprocess.check_output([python, "-c", "import platform; print(platform.python_version())"])
    return out.decode().strip()


def interpreters(args):
    """[(label, interpreter)] from --python LABEL=PATH, in the order given;
    this interpreter alone when none is given."""
    if not args.python:
        return [("%d.%d" % sys.version_info[:2], sys.executable)]
    found = []
    for given in args.python:
        label, _, path = given.partition("=")
        if not path:
            fail("--python takes LABEL=PATH, not %r" % given)
        found.append((label, path))
    return found


def main_run(args):
    smoke = args.smoke
    parts = args.parts.split(",") if args.parts else PARTS
    for part in parts:
        if part not in PARTS:
            fail("unknown part %r; the parts are %s" % (part, ", ".join(PARTS)))
    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else ([1000] if smoke else list(FULL_SIZES))
    flat_sizes = [n for n in sizes if n <= FLAT_LIMIT] if "flat" in parts else []
    unit_sizes = [n for n in sizes if n <= UNITS_LIMIT] if "units" in parts else []
    tool_sizes = sizes if "tools" in parts else []
    sizes = sizes if "tree" in parts else []
    include_sizes = ([int(s) for s in args.include_sizes.split(",")] if args.include_sizes else
                     ([100, 1000] if smoke else list(INCLUDE_SIZES))) if "includes" in parts else []
    reps, min_time = timing_options(args, smoke)
    pythons = interpreters(args)
    started = time.time()

    def progress(message):
        if not smoke:
            sys.stderr.write("[%5.0f s] %s\n" % (time.time() - started, message))

    progress("generating geometries in %s" % args.data_dir)
    for n in sorted(set(sizes + tool_sizes)):
        geometry.ensure(args.data_dir, "nested", n)
    for n in flat_sizes:
        geometry.ensure(args.data_dir, "flat", n)
    for n in include_sizes:
        geometry.ensure_includes(args.data_dir, n)
    for n in unit_sizes:
        geometry.ensure(args.data_dir, "nested", n)
        geometry.ensure_units(args.data_dir, n)
        geometry.ensure_detector(args.data_dir, n)
    ensure_properties(args.data_dir)

    common = ["--build-dir", args.build_dir, "--data-dir", args.data_dir, "--reps", str(reps),
              "--min-time", str(min_time)]
    # Each interpreter's figures and its baselines come from workers of that
    # interpreter; the interpreters take turns at each size.
    results = dict((label, {"properties": {}, "tree": {}, "floors": {}, "flat": {}, "memory": {}, "includes": {},
                            "units": {}, "tools": {}})
                   for label, _ in pythons)
    for label, python in pythons:
        if "properties" in parts:
            results[label]["properties"] = run_child(python, ["--worker", "properties"] + common)
            progress("properties done under %s" % label)
    for n in sizes:
        files = geometry.paths(args.data_dir, "nested", n)
        for label, python in pythons:
            R = results[label]
            # The floors are measured beside each interpreter's figures,
            # just before and just after them: a separate process cannot
            # interleave its repetitions with the worker's, so each floor is
            # the best of both runs, which a slow spell of a shared machine
            # is less likely to cover.
            floors = [floors_program(args.build_dir), "--reps", str(reps), "--min-time", str(min_time),
                      files["module"]]
            before = run_result(floors)
            R["tree"][n] = run_child(python, ["--worker", "tree", "--size", str(n)] + common)
            R["floors"][n] = best_floors(before, run_result(floors))
            R["memory"][n] = {
                "kelm": run_child(python, ["--memory-child", "kelm", files["module"]] + common),
                "dict": run_child(python, ["--memory-child", "dict", files["pickle"]] + common),
            }
            progress("tree of %d nodes and its memory done under %s" % (n, label))
    # The parts whose workers need nothing but their size.
    for part, part_sizes, what in (("flat", flat_sizes, "module with %d daughters"),
                                   ("includes", include_sizes, "module with %d includes"),
                                   ("units", unit_sizes, "unit expressions at %d nodes"),
                                   ("tools", tool_sizes, "kelm_tools on %d modules")):
        for n in part_sizes:
            for label, python in pythons:
                results[label][part][n] = run_child(python, ["--worker", part, "--size", str(n)] + common)
                progress("%s done under %s" % (what % n, label))

    table = build_table([(label, results[label]) for label, _ in pythons], sizes, flat_sizes, include_sizes,
                        unit_sizes)
    tools_bench.add_rows(table, tool_sizes, fmt_time, growth)
    text = table.text()
    versions = " and ".join("Python %s" % python_version(python) for _, python in pythons)
    heading = ("kelm_module benchmarks (%s; best of %d; %s)\n" %
               ("smoke run" if smoke else "full run", reps, machine_line(versions)))
    sys.stdout.write(heading + "\n" + text + "\n")
    met, missed = table.counts()
    sys.stdout.write("\n%d rows; targets met %d, missed %d (counted per interpreter); %.0f s\n" %
                     (len(table.rows), met, missed, time.time() - started))
    if args.out:
        with open(args.out, "w") as f:
            f.write(heading + "\n" + text + "\n")


def argument_parser():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--smoke", action="store_true", help="smallest size, few repetitions")
    parser.add_argument("--sizes", help="comma-separated node counts")
    parser.add_argument("--include-sizes", help="comma-separated numbers of includes")
    parser.add_argument("--parts", help="comma-separated parts to run: %s (default all)" % ", ".join(PARTS))
    parser.add_argument("--reps", type=int, default=0)
    parser.add_argument("--min-time", type=float, default=None,
                        help="seconds a timed loop runs at least (default %g, smoke run %g)" %
                        (DEFAULT_MIN_TIME, SMOKE_MIN_TIME))
    parser.add_argument("--out", help="also write the table to this file")
    parser.add_argument("--python", action="append", metavar="LABEL=PATH",
                        help="an interpreter to measure under, once for each (default: this one); "
                        "its kelm_module is the build tree's for 2.7, its python3/ folder's for 3")
    parser.add_argument("--worker", choices=sorted(WORKERS))
    parser.add_argument("--size", type=int, default=1000)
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
        result = WORKERS[args.worker](args, Timing(*timing_options(args, smoke=False)))
        sys.stdout.write("RESULT %s\n" % json.dumps(result))
    elif args.memory_child:
        args.kind, args.file = args.memory_child
        memory_child(args)
    elif args.show_calls:
        sys.stdout.write("%d\n" % args.calls)
    elif args.prepare:
        prepare(args)
    elif args.profile:
        profile(args)
    else:
        main_run(args)


if __name__ == "__main__":
    main()
