"""The benchmark harness: timing, worker processes, memory children, the
table, and the declarations the table's rows are made of.  What is
measured (the parts, their workers and their rows) is bench.py's and
tools_bench.py's; nothing here knows an operation.

A part is a set of measurements at each of its sizes (`Part`); each size
runs, under each interpreter, in fresh worker processes of that
interpreter.  A row (`Row`, `Growth`, `Together`) names its part and says
how its figures come from that part's results; the table is the rows in
the order they are declared, each at every size its part ran at.
"""
from __future__ import division

import argparse
import gc
import itertools
import json
import math
import os
import subprocess
import sys
import time

PY2 = sys.version_info[0] == 2
# The script the workers and memory children are runs of.
ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bench.py")

SMOKE_MIN_TIME = 0.002
DEFAULT_MIN_TIME = 0.2


def fail(message):
    sys.stderr.write("bench: %s\n" % message)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail("check failed: " + message)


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


def first_call(cold, key, call):
    """Times one call, the first of its kind in the process, into
    cold[key]; returns its result."""
    t0 = time.time()
    result = call()
    cold[key] = time.time() - t0
    return result


def timing_options(args, smoke):
    """Repetitions and the shortest timed loop, as given on the command line
    or as the kind of run sets them."""
    reps = args.reps or (2 if smoke else 5)
    if args.min_time is not None:
        return reps, args.min_time
    return reps, SMOKE_MIN_TIME if smoke else DEFAULT_MIN_TIME


# --- In a worker ---------------------------------------------------------------

def imports(build_dir):
    """kelm_module and the floor extension as built for this interpreter:
    below the build tree for 2.7, below its python3/ folder for Python 3."""
    root = build_dir if PY2 else os.path.join(build_dir, "python3")
    for path in (os.path.join(root, "bench"), root):
        if path not in sys.path:
            sys.path.insert(0, path)
    import kelm_module
    import kelm_floor
    return kelm_module, kelm_floor


def as_bytes(text):
    """A dump as the bytes of the file it came from."""
    return text if PY2 else text.encode("utf-8", "surrogateescape")


def _status():
    fields = {}
    with open("/proc/self/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(rest.split()[0]) * 1024
    return fields


def memory_of(load):
    """Resident and peak memory that `load()` adds to this fresh process,
    in bytes, with what it made still held."""
    gc.disable()
    before = _status()
    made = load()
    after = _status()
    result = {"resident": after["VmRSS"] - before["VmRSS"], "peak": after["VmHWM"] - before["VmRSS"]}
    del made
    return result


def report(result):
    """A worker's or a memory child's answer to the main run."""
    sys.stdout.write("RESULT %s\n" % json.dumps(result))


# --- Child processes -------------------------------------------------------------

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


class Run(object):
    """What a part's measurement needs of the main run: the options every
    child takes, and a way to start one."""

    def __init__(self, args, reps, min_time):
        self.args = args
        self.reps = reps
        self.min_time = min_time
        self.common = ["--build-dir", args.build_dir, "--data-dir", args.data_dir, "--reps", str(reps),
                       "--min-time", str(min_time)]

    def child(self, python, argv):
        """bench.py under the interpreter `python` with `argv` and the
        common options; what it printed after RESULT."""
        return run_result([python, ENTRY] + argv + self.common)

    def worker(self, python, part, n):
        return self.child(python, ["--worker", part] + ([] if n is None else ["--size", str(n)]))


class Part(object):
    """One set of measurements, taken at each of its sizes under each
    interpreter.

    `sizes(args)`: the sizes it runs at for the command line given, or
    [None] for a part without sizes (its rows show "-").  `prepare(data_dir,
    n)` writes what it reads, before anything is timed.  `worker(args,
    timing)` runs in a fresh process of the interpreter measured and
    returns its figures.  `measure(run, python, n)` takes the part's
    figures at one size; by default one worker's.  `what` names a size's
    measurements in the progress lines ("%d" for the size)."""

    def __init__(self, name, sizes, prepare, worker, what, measure=None):
        self.name = name
        self.sizes = sizes
        self.prepare = prepare
        self.worker = worker
        self.what = what
        self.measure = measure or (lambda run, python, n: run.worker(python, name, n))


def run_parts(run, parts, sizes, pythons, progress):
    """{label: {part: {size: figures}}} for every part, size and
    interpreter; the interpreters take turns at each size."""
    results = dict((label, {}) for label, _ in pythons)
    for part in parts:
        for n in sizes[part.name]:
            for label, python in pythons:
                results[label].setdefault(part.name, {})[n] = part.measure(run, python, n)
                progress("%s done under %s" % (part.what if n is None else part.what % n, label))
    return results


# --- Figures and their ratios ---------------------------------------------------

SPEED, COST = "speed", "cost"


class Unit(object):
    """How a figure is shown, and which way is better."""

    def __init__(self, show, higher_is_better):
        self.show = show
        self.higher_is_better = higher_is_better


def fmt_rate(value, unit):
    return "%.3g %s" % (value, unit)


def fmt_time(seconds):
    for scale, unit in ((1e-9, "ns"), (1e-6, "us"), (1e-3, "ms")):
        if seconds < scale * 1000:
            return "%.3g %s" % (seconds / scale, unit)
    return "%.3g s" % seconds


def fmt_bytes(n):
    return "%.0f B" % n


SECONDS = Unit(fmt_time, False)
BYTES = Unit(fmt_bytes, False)
MB_PER_S = Unit(lambda v: fmt_rate(v, "MB/s"), True)
NODES_PER_S = Unit(lambda v: fmt_rate(v, "nodes/s"), True)


def ratio(ours, base, unit, kind):
    """A speed ratio is how many times faster ours is than the baseline, a
    cost ratio how many times dearer: in seconds a speed is base / ours,
    in a rate ours / base."""
    if (kind == SPEED) == unit.higher_is_better:
        return ours / base
    return base / ours


def growth(costs):
    """Per-unit cost at each size relative to the smallest, and the worst
    such factor."""
    factors = [c / costs[0] for c in costs]
    return factors, max(factors)


def only_at(size, bound):
    """A target held at one size alone."""
    return lambda n: bound if n == size else None


def from_size(size, bound):
    """A target held from one size up."""
    return lambda n: bound if n is not None and n >= size else None


# --- The table ---------------------------------------------------------------------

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
        return ratio >= bound if kind == SPEED else ratio <= bound

    @staticmethod
    def _target_text(bound, kind):
        if bound is None:
            return "-"
        if isinstance(bound, tuple):
            return "%.3gx to %.3gx" % bound
        return (">= %.3gx" if kind == SPEED else "<= %.3gx") % bound

    def add(self, operation, size, baseline, kind, target, figures, floor=None, floor_target=None):
        """`figures(results)` gives (ours, baseline figure, ratio) from one
        interpreter's results.  `kind` is SPEED (higher is better) or COST
        (lower is better); `target` the bound the ratio is held against,
        or None, or a dict of such bounds by interpreter label when each
        interpreter has its own; a bound (low, high) holds the ratio
        between the two.  `floor(results)`, for a row with a floor, gives
        (floor figure, ours / floor in time, or None where the row has no
        such ratio), held against `floor_target` (a cost bound)."""
        cells, statuses = [], []
        for label, results in self.results:
            ours, base_figure, ratio = figures(results)
            self._check_ratio(ratio, operation, size, label)
            cells += [ours, base_figure, "%.3gx %s" % (ratio, "speed" if kind == SPEED else "cost")]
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
                        words.append("floor " + ("met" if self._met(floor_ratio, floor_bound, COST) else "missed"))
            statuses.append(", ".join(words) or "-")
        shown = []
        for bound_of, kind_of, prefix in ((target, kind, ""), (floor_target, COST, "floor ")):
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


# --- Rows as declarations --------------------------------------------------------

class Row(object):
    """An operation of one part, a row at each size the part ran at.

    `ours(r)` and `base(r)` are our figure and the baseline's from the
    part's results r at that size, in `unit`; the ratio between them is a
    `kind` (SPEED or COST) ratio held against `target`: a bound, a band
    (low, high), a dict of either by interpreter label, a function of the
    size giving one (only_at, from_size), or None.  `floor(r)`, in the
    same unit, is what the operation's own work costs at least; ours /
    floor is a cost held against `floor_target`.  `note(r)` is shown after
    our figure; `at(n)` picks the sizes the row is shown at."""

    def __init__(self, operation, part, baseline, unit, kind, ours, base, target=None, floor=None,
                 floor_target=None, note=None, at=None):
        self.operation, self.part, self.baseline = operation, part, baseline
        self.unit, self.kind, self.ours, self.base = unit, kind, ours, base
        self.target, self.floor, self.floor_target = target, floor, floor_target
        self.note, self.at = note, at

    def shown_at(self, n):
        return self.at is None or self.at(n)

    def add(self, table, n):
        unit, kind = self.unit, self.kind

        def figures(R):
            r = R[self.part][n]
            ours, base = self.ours(r), self.base(r)
            shown = unit.show(ours) + (self.note(r) if self.note else "")
            return shown, unit.show(base), ratio(ours, base, unit, kind)

        def floor(R):
            r = R[self.part][n]
            figure = self.floor(r)
            return unit.show(figure), ratio(self.ours(r), figure, unit, COST)

        target = self.target(n) if callable(self.target) else self.target
        table.add(self.operation, "-" if n is None else n, self.baseline, kind, target, figures,
                  floor if self.floor else None, self.floor_target)

    def add_all(self, table, sizes):
        for n in sizes:
            if self.shown_at(n):
                self.add(table, n)


class Together(object):
    """Rows of one part that take turns at each size, as one block: for
    one operation against two baselines, or two operations read side by
    side."""

    def __init__(self, *rows):
        self.rows = rows
        self.operation, self.part = rows[0].operation, rows[0].part
        assert all(row.part == self.part for row in rows), "rows taken together belong to one part"

    def add_all(self, table, sizes):
        for n in sizes:
            for row in self.rows:
                if row.shown_at(n):
                    row.add(table, n)


class Growth(object):
    """How a per-unit cost grows with the size, one row over every size of
    the part (at least two): `ours(r)` and `base(r)` (and `floor(r)`, if
    given) at each size against the smallest; the ratio is the worst
    factor of ours, held against `target`.  `at(n)` picks the sizes."""

    def __init__(self, label, part, baseline, ours, base, floor=None, target=1.5, at=None):
        self.label, self.part, self.baseline = label, part, baseline
        self.ours, self.base, self.floor, self.target, self.at = ours, base, floor, target, at

    def add_all(self, table, sizes):
        where = [n for n in sizes if n is not None and (self.at is None or self.at(n))]
        if len(where) < 2:
            return

        def over(R, quantity):
            return growth([quantity(R[self.part][n]) for n in where])

        def text(factors):
            return " ".join("%.2f" % f for f in factors)

        def figures(R):
            own, worst = over(R, self.ours)
            return text(own), text(over(R, self.base)[0]), worst

        def floor(R):
            return text(over(R, self.floor)[0]), None

        table.add("growth: " + self.label, "%d..%d" % (where[0], where[-1]), self.baseline, COST, self.target,
                  figures, floor if self.floor else None)


def check_rows(rows, parts):
    """Fails on a row of no declared part, which would otherwise never
    be shown."""
    names = set(part.name for part in parts)
    for row in rows:
        if row.part not in names:
            fail("a row of %r names the part %r, which is not one of %s" %
                 (getattr(row, "operation", getattr(row, "label", "?")), row.part, ", ".join(sorted(names))))


def build_table(results, sizes, rows):
    """The table of `rows` in their order, each at every size its part ran
    at: `results` is [(label, {part: {size: figures}})], `sizes` {part:
    [size]} for the parts that ran."""
    table = Table(results)
    for row in rows:
        row.add_all(table, sizes.get(row.part, []))
    return table


# --- The main run ------------------------------------------------------------------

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


def chosen_parts(args, parts):
    """The parts --parts names, in the order declared; all by default."""
    names = [part.name for part in parts]
    wanted = args.parts.split(",") if args.parts else names
    for name in wanted:
        if name not in names:
            fail("unknown part %r; the parts are %s" % (name, ", ".join(names)))
    return [part for part in parts if part.name in wanted]


def main_run(args, title, parts, rows):
    """Writes what the parts read, measures every part at its sizes under
    every interpreter, and prints the table of `rows`."""
    smoke = args.smoke
    check_rows(rows, parts)
    parts = chosen_parts(args, parts)
    sizes = dict((part.name, part.sizes(args)) for part in parts)
    reps, min_time = timing_options(args, smoke)
    pythons = interpreters(args)
    started = time.time()

    def progress(message):
        if not smoke:
            sys.stderr.write("[%5.0f s] %s\n" % (time.time() - started, message))

    progress("generating geometries in %s" % args.data_dir)
    for part in parts:
        for n in sizes[part.name]:
            part.prepare(args.data_dir, n)
    results = run_parts(Run(args, reps, min_time), parts, sizes, pythons, progress)

    table = build_table([(label, results[label]) for label, _ in pythons], sizes, rows)
    text = table.text()
    versions = " and ".join("Python %s" % python_version(python) for _, python in pythons)
    heading = ("%s (%s; best of %d; %s)\n" %
               (title, "smoke run" if smoke else "full run", reps, machine_line(versions)))
    sys.stdout.write(heading + "\n" + text + "\n")
    met, missed = table.counts()
    sys.stdout.write("\n%d rows; targets met %d, missed %d (counted per interpreter); %.0f s\n" %
                     (len(table.rows), met, missed, time.time() - started))
    if args.out:
        with open(args.out, "w") as f:
            f.write(heading + "\n" + text + "\n")


def argument_parser(description, parts):
    """The options of a main run and of its workers; the caller adds its
    own sizes and modes."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--data-dir", required=True)
    parser.add_argument("--smoke", action="store_true", help="smallest size, few repetitions")
    parser.add_argument("--parts", help="comma-separated parts to run: %s (default all)" %
                        ", ".join(part.name for part in parts))
    parser.add_argument("--reps", type=int, default=0)
    parser.add_argument("--min-time", type=float, default=None,
                        help="seconds a timed loop runs at least (default %g, smoke run %g)" %
                        (DEFAULT_MIN_TIME, SMOKE_MIN_TIME))
    parser.add_argument("--out", help="also write the table to this file")
    parser.add_argument("--python", action="append", metavar="LABEL=PATH",
                        help="an interpreter to measure under, once for each (default: this one); "
                        "its kelm_module is the build tree's for 2.7, its python3/ folder's for 3")
    parser.add_argument("--worker", choices=sorted(part.name for part in parts))
    parser.add_argument("--size", type=int, default=1000)
    return parser


def run_worker(args, parts):
    """--worker PART: one set of measurements, in this fresh process."""
    worker = dict((part.name, part.worker) for part in parts)[args.worker]
    report(worker(args, Timing(*timing_options(args, smoke=False))))
