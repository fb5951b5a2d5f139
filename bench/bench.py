"""Benchmarks of kelm_module against baselines measured in the same run.

    bench.py [--smoke] [--sizes 1000,10000] [--include-sizes 100,1000] [--parts includes,...]
             --build-dir DIR --data-dir DIR [--out FILE]

Prints one table: for each operation and size, our figure, each
baseline's figure and the ratio between them, with the target the ratio is
held against and whether it is met.  Machines are shared and noisy, so
only ratios against a baseline timed in the same run mean anything; each
figure is the best of several repetitions, as timeit takes it.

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
import cPickle
import gc
import itertools
import json
import math
import os
import platform
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import geometry  # noqa: E402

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
PARTS = ("properties", "tree", "flat", "includes")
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
    exec compile(template % {"setup": setup, "stmt": stmt}, "<bench>", "exec") in namespace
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
    for path in (os.path.join(build_dir, "bench"), build_dir):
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
        tree = cPickle.load(f)
    nodes = geometry.count_nodes(tree)
    check(nodes == args.size, "tree has %d nodes, not %d" % (nodes, args.size))

    root = kelm_module.KelmModule(files["module"])
    dump = str(root)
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

    out = {"nodes": nodes, "module_bytes": len(text), "json_bytes": len(json_text)}
    ctx = {"K": kelm_module.KelmModule, "p": files["module"], "jp": files["json"], "loads": json.loads}
    out.update(timing.group([("load", "K(p)", ctx, True),
                             ("json_loads", "loads(open(jp, 'rb').read())", ctx, True)]))
    ctx = {"s": str, "m": root, "dumps": json.dumps, "t": tree}
    out.update(timing.group([("dump", "s(m)", ctx, True), ("json_dumps", "dumps(t)", ctx, True)]))

    dicts = tree["children"]
    ctx = {"g": root.get_children, "deepcopy": copy.deepcopy, "dicts": dicts,
           "dumps": cPickle.dumps, "loads": cPickle.loads}
    out.update(timing.group([("get_children", "g()", ctx, True),
                             ("deepcopy", "deepcopy(dicts)", ctx, True),
                             ("pickle", "loads(dumps(dicts, 2))", ctx, True)]))

    # The dict tree's counterpart of set_children: replace the children
    # with copies, dropping the former ones.
    ctx = {"set": root.set_children, "kids": root.get_children(), "t": tree, "deepcopy": copy.deepcopy,
           "dicts": dicts, "dumps": cPickle.dumps, "loads": cPickle.loads}
    out.update(timing.group([("set_children", "set(kids)", ctx, False),
                             ("set_deepcopy", "t.__setitem__('children', deepcopy(dicts))", ctx, False),
                             ("set_pickle", "t.__setitem__('children', loads(dumps(dicts, 2)))", ctx, False)]))
    check(str(root) == text, "the tree changed through get_children and set_children")
    return out


def worker_flat(args, timing):
    """Copies of one module with many daughters, where costs that grow
    with the number of daughters of one node show."""
    kelm_module, _ = _imports(args.build_dir)
    files = geometry.paths(args.data_dir, "flat", args.size)
    with open(files["pickle"], "rb") as f:
        tree = cPickle.load(f)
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
        check(str(root) == f.read(), "the flat tree changed through set_children")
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
    check(str(included) == text, "the tree read through includes dumps other than %s" % files["in_place"])
    check(str(kelm_module.KelmModule(files["in_place"])) == text, "str() of %s differs from the file" %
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
    floor = kelm_floor.Floor()
    plain = DictNode(dict((k, dict(node[k])) for k in TYPES))
    out = {}
    objects = (("ours", m), ("floor", floor), ("python", plain))
    for kind, name, value in PROPERTY_CASES:
        out.update(timing.calls([("get_%s_%s" % (kind, label), "g(n, t)", {"g": obj.get_property, "n": name, "t": kind})
                                 for label, obj in objects]))
        out.update(timing.calls([("set_%s_%s" % (kind, label), "s(n, t, v)",
                                  {"s": obj.set_property, "n": name, "t": kind, "v": value})
                                 for label, obj in objects]))
        got = m.get_property(name, kind)
        check(got == (int(value) if kind == "bool" else value),
              "%s property %s reads %r after storing %r" % (kind, name, got, value))
    return out


WORKERS = {"tree": worker_tree, "flat": worker_flat, "properties": worker_properties, "includes": worker_includes}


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
            tree = cPickle.load(f)
    after = _status()
    sys.stdout.write("RESULT %s\n" % json.dumps({
        "resident": after["VmRSS"] - before["VmRSS"],
        "peak": after["VmHWM"] - before["VmRSS"],
    }))
    del tree


# --- Profiling: fixed work for callgrind --------------------------------------

PROFILE_TREE_OPS = {"load": "nested", "dump": "nested", "get_children": "nested", "set_children": "nested",
                    "set_children_flat": "flat"}


def prepare(args):
    """Writes what --profile OP reads, so that writing it is not profiled."""
    ensure_properties(args.data_dir)
    if args.prepare in PROFILE_TREE_OPS:
        geometry.ensure(args.data_dir, PROFILE_TREE_OPS[args.prepare], args.size)


def profile(args):
    kelm_module, kelm_floor = _imports(args.build_dir)
    op = args.profile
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
    if action == "floor":
        m, action, kind = kelm_floor.Floor(), kind, "double"
    else:
        m = kelm_module.KelmModule(os.path.join(args.data_dir, "properties-v%d.module" % geometry.VERSION))
    case = [c for c in PROPERTY_CASES if c[0] == kind]
    if action not in ("get", "set") or not case:
        fail("unknown profile operation %r" % op)
    _, name, value = case[0]
    call = m.get_property if action == "get" else m.set_property
    extra = () if action == "get" else (value,)
    for _ in xrange(args.calls):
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


def run_child(argv, env):
    proc = subprocess.Popen([sys.executable, os.path.abspath(__file__)] + argv, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    stdout, stderr = proc.communicate()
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
    def __init__(self):
        self.rows = []

    def add(self, operation, size, ours, baseline, base_figure, ratio, kind, target):
        """`kind` is "speed" (ours/baseline in throughput, higher is better)
        or "cost" (ours/baseline in time or bytes, lower is better);
        `target` the bound the ratio is held against, or None."""
        if not isinstance(ratio, float) or math.isnan(ratio) or math.isinf(ratio) or ratio <= 0:
            fail("%s at %s: ratio %r is not a positive number" % (operation, size, ratio))
        if target is None:
            status, target_text = "-", "-"
        elif kind == "speed":
            status, target_text = ("met" if ratio >= target else "missed"), ">= %gx" % target
        else:
            status, target_text = ("met" if ratio <= target else "missed"), "<= %gx" % target
        ratio_text = "%.3gx %s" % (ratio, "speed" if kind == "speed" else "cost")
        self.rows.append((operation, str(size), ours, baseline, base_figure, ratio_text, target_text, status))

    def text(self):
        header = ("operation", "nodes", "ours", "baseline", "baseline figure", "ratio", "target", "status")
        widths = [max(len(r[i]) for r in self.rows + [header]) for i in range(len(header))]
        line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
        rule = "|" + "|".join("-" * (w + 2) for w in widths) + "|"
        return "\n".join([line(header), rule] + [line(r) for r in self.rows])


def growth(costs):
    """Per-unit cost at each size relative to the smallest, and the worst
    such factor."""
    factors = [c / costs[0] for c in costs]
    return factors, max(factors)


def build_table(sizes, flat_sizes, include_sizes, tree, flat, props, memory, includes):
    """The rows of every part that was run: a part left out has no sizes
    (tree, flat, includes) or no figures (properties)."""
    t = Table()
    mb = 1e6
    for n in sizes:
        r = tree[n]
        ours, base = r["module_bytes"] / r["load"] / mb, r["json_bytes"] / r["json_loads"] / mb
        t.add("load KelmModule(file), MB/s", n, fmt_rate(ours, "MB/s"), "json.loads", fmt_rate(base, "MB/s"),
              ours / base, "speed", 20)
    for n in sizes:
        r = tree[n]
        ours, base = r["nodes"] / r["load"], r["nodes"] / r["json_loads"]
        t.add("load KelmModule(file), nodes/s", n, fmt_rate(ours, "nodes/s"), "json.loads",
              fmt_rate(base, "nodes/s"), ours / base, "speed", None)
    for n in sizes:
        r = tree[n]
        ours, base = r["module_bytes"] / r["dump"] / mb, r["json_bytes"] / r["json_dumps"] / mb
        t.add("dump str(m), MB/s", n, fmt_rate(ours, "MB/s"), "json.dumps", fmt_rate(base, "MB/s"),
              ours / base, "speed", 5)
    for op, names in (("get_children", ("deepcopy", "pickle")), ("set_children", ("set_deepcopy", "set_pickle"))):
        for n in sizes:
            r = tree[n]
            copied = r["nodes"] - 1
            ours = r[op] / copied
            for key, label, target in ((names[0], "copy.deepcopy", 50), (names[1], "cPickle dumps+loads", None)):
                base = r[key] / copied
                t.add("%s, per node copied" % op, n, fmt_time(ours), label, fmt_time(base), base / ours, "speed",
                      target)
    for op in ("get_children", "set_children"):
        for n in flat_sizes:
            r = flat[n]
            ours = r[op] / (n - 1)
            base = r["deepcopy" if op == "get_children" else "set_deepcopy"] / (n - 1)
            t.add("%s, one module with n-1 daughters, per node" % op, n, fmt_time(ours), "copy.deepcopy",
                  fmt_time(base), base / ours, "speed", 50 if op == "set_children" else None)
    for n in include_sizes:
        r = includes[n]
        ours, base = r["load_includes"] / n, r["load_in_place"] / n
        t.add("load, n daughters through includes, per include", n, fmt_time(ours), "same daughters in place",
              fmt_time(base), ours / base, "cost", None)
    for action, target in ((("get", 1.3), ("set", 3)) if props else ()):
        for kind, _, _ in PROPERTY_CASES:
            ours = props["%s_%s_ours" % (action, kind)]
            for label, key, bound in (("floor (kelm_floor)", "floor", target), ("pure-Python dicts", "python", None)):
                base = props["%s_%s_%s" % (action, kind, key)]
                t.add("%s_property %s, per call" % (action, kind), "-", fmt_time(ours), label, fmt_time(base),
                      ours / base, "cost", bound)
    for key, label, target in (("peak", "peak memory per node after loading", 1.0),
                               ("resident", "resident memory per node after loading", None)):
        for n in sizes:
            ours, base = memory[n]["kelm"][key] / float(n), memory[n]["dict"][key] / float(n)
            t.add(label, n, fmt_bytes(ours), "dict tree (cPickle.load)", fmt_bytes(base), ours / base, "cost",
                  target)

    # Growth: per-unit cost at every size against the smallest size.
    series = []
    if len(sizes) > 0:
        span = "%d..%d" % (sizes[0], sizes[-1])
        series += [
            ("load, time per byte", [tree[n]["load"] / tree[n]["module_bytes"] for n in sizes],
             "json.loads", [tree[n]["json_loads"] / tree[n]["json_bytes"] for n in sizes], span),
            ("dump, time per byte", [tree[n]["dump"] / tree[n]["module_bytes"] for n in sizes],
             "json.dumps", [tree[n]["json_dumps"] / tree[n]["json_bytes"] for n in sizes], span),
            ("get_children, time per node", [tree[n]["get_children"] / n for n in sizes],
             "copy.deepcopy", [tree[n]["deepcopy"] / n for n in sizes], span),
            ("set_children, time per node", [tree[n]["set_children"] / n for n in sizes],
             "copy.deepcopy", [tree[n]["set_deepcopy"] / n for n in sizes], span),
            ("peak memory per node", [memory[n]["kelm"]["peak"] / float(n) for n in sizes],
             "dict tree", [memory[n]["dict"]["peak"] / float(n) for n in sizes], span),
        ]
    if len(flat_sizes) > 0:
        fspan = "%d..%d" % (flat_sizes[0], flat_sizes[-1])
        series += [
            ("get_children (n-1 daughters), time per node", [flat[n]["get_children"] / n for n in flat_sizes],
             "copy.deepcopy", [flat[n]["deepcopy"] / n for n in flat_sizes], fspan),
            ("set_children (n-1 daughters), time per node", [flat[n]["set_children"] / n for n in flat_sizes],
             "copy.deepcopy", [flat[n]["set_deepcopy"] / n for n in flat_sizes], fspan),
        ]
    if len(include_sizes) > 0:
        ispan = "%d..%d" % (include_sizes[0], include_sizes[-1])
        series.append(("load through includes, time per include",
                       [includes[n]["load_includes"] / n for n in include_sizes], "same daughters in place",
                       [includes[n]["load_in_place"] / n for n in include_sizes], ispan))
    # With one size there is no growth to show.
    series = [s for s in series if len(s[1]) > 1]
    for label, ours, base_label, base, where in series:
        factors, worst = growth(ours)
        base_factors, _ = growth(base)
        t.add("growth: " + label, where, " ".join("%.2f" % f for f in factors), base_label,
              " ".join("%.2f" % f for f in base_factors), worst, "cost", 1.5)
    return t


def machine_line():
    cpu = "unknown CPU"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except IOError:
        pass
    return "%s, %d cores, Python %s, %s" % (cpu, os.sysconf("SC_NPROCESSORS_ONLN"), platform.python_version(),
                                            time.strftime("%Y-%m-%d"))


SMOKE_MIN_TIME = 0.002
DEFAULT_MIN_TIME = 0.2


def timing_options(args, smoke):
    """Repetitions and the shortest timed loop, as given on the command line
    or as the kind of run sets them."""
    reps = args.reps or (2 if smoke else 5)
    if args.min_time is not None:
        return reps, args.min_time
    return reps, SMOKE_MIN_TIME if smoke else DEFAULT_MIN_TIME


def main_run(args):
    smoke = args.smoke
    parts = args.parts.split(",") if args.parts else PARTS
    for part in parts:
        if part not in PARTS:
            fail("unknown part %r; the parts are %s" % (part, ", ".join(PARTS)))
    sizes = [int(s) for s in args.sizes.split(",")] if args.sizes else ([1000] if smoke else list(FULL_SIZES))
    flat_sizes = [n for n in sizes if n <= FLAT_LIMIT] if "flat" in parts else []
    sizes = sizes if "tree" in parts else []
    include_sizes = ([int(s) for s in args.include_sizes.split(",")] if args.include_sizes else
                     ([100, 1000] if smoke else list(INCLUDE_SIZES))) if "includes" in parts else []
    reps, min_time = timing_options(args, smoke)
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.join(args.build_dir, "bench"), args.build_dir] +
                                        ([env["PYTHONPATH"]] if env.get("PYTHONPATH") else []))
    started = time.time()

    def progress(message):
        if not smoke:
            sys.stderr.write("[%5.0f s] %s\n" % (time.time() - started, message))

    progress("generating geometries in %s" % args.data_dir)
    for n in sizes:
        geometry.ensure(args.data_dir, "nested", n)
    for n in flat_sizes:
        geometry.ensure(args.data_dir, "flat", n)
    for n in include_sizes:
        geometry.ensure_includes(args.data_dir, n)
    ensure_properties(args.data_dir)

    common = ["--build-dir", args.build_dir, "--data-dir", args.data_dir, "--reps", str(reps),
              "--min-time", str(min_time)]
    props = {}
    if "properties" in parts:
        props = run_child(["--worker", "properties"] + common, env)
        progress("properties done")
    tree, flat, memory, includes = {}, {}, {}, {}
    for n in sizes:
        tree[n] = run_child(["--worker", "tree", "--size", str(n)] + common, env)
        progress("tree of %d nodes done" % n)
        files = geometry.paths(args.data_dir, "nested", n)
        memory[n] = {
            "kelm": run_child(["--memory-child", "kelm", files["module"]] + common, env),
            "dict": run_child(["--memory-child", "dict", files["pickle"]] + common, env),
        }
        progress("memory at %d nodes done" % n)
    for n in flat_sizes:
        flat[n] = run_child(["--worker", "flat", "--size", str(n)] + common, env)
        progress("module with %d daughters done" % n)
    for n in include_sizes:
        includes[n] = run_child(["--worker", "includes", "--size", str(n)] + common, env)
        progress("module with %d includes done" % n)

    table = build_table(sizes, flat_sizes, include_sizes, tree, flat, props, memory, includes)
    text = table.text()
    heading = ("kelm_module benchmarks (%s; best of %d; %s)\n" %
               ("smoke run" if smoke else "full run", reps, machine_line()))
    sys.stdout.write(heading + "\n" + text + "\n")
    met = sum(1 for r in table.rows if r[-1] == "met")
    missed = sum(1 for r in table.rows if r[-1] == "missed")
    sys.stdout.write("\n%d rows; targets met %d, missed %d; %.0f s\n" % (len(table.rows), met, missed,
                                                                       time.time() - started))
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
