"""The benchmark harness's own workings: what a run hands its workers,
how a declared row becomes cells of the table, and the order of the run."""
import unittest

import bench
import harness
from harness import COST, MB_PER_S, SECONDS, SPEED, Growth, Part, Row, Together


def options(*argv):
    return bench.argument_parser().parse_args(["--build-dir", "b", "--data-dir", "d"] + list(argv))


class TimingOptions(unittest.TestCase):
    def test_min_time_given_is_used_in_every_kind_of_run(self):
        # A full run used to time its loops for 0.2 s whatever was asked.
        self.assertEqual(harness.timing_options(options("--min-time", "1.5"), smoke=False), (5, 1.5))
        self.assertEqual(harness.timing_options(options("--min-time", "0.5", "--reps", "3"), smoke=True), (3, 0.5))

    def test_defaults_depend_on_the_kind_of_run(self):
        self.assertEqual(harness.timing_options(options(), smoke=False), (5, harness.DEFAULT_MIN_TIME))
        self.assertEqual(harness.timing_options(options(), smoke=True), (2, harness.SMOKE_MIN_TIME))


class TableTargets(unittest.TestCase):
    """Each ratio of a row is judged against its own target, for each
    interpreter, and the summary counts every judgement."""

    def table(self):
        return harness.Table([("2.7", {"ours": 2.0}), ("3", {"ours": 1.0})])

    def test_baseline_and_floor_targets_are_judged_apart(self):
        t = self.table()
        # ours / floor is 1.25 under 2.7 and 0.8 under 3, against 1.2.
        t.add("op", 1, "base", "speed", 5, lambda R: ("a", "b", 10.0 / R["ours"]),
              lambda R: ("f", R["ours"] / 1.6), 1.2)
        row = t.rows[-1]
        self.assertEqual(row[-2], ">= 5x; floor <= 1.2x")
        self.assertEqual(row[-1], "met, floor missed / met, floor met")
        self.assertEqual(t.counts(), (3, 1))

    def test_a_bound_of_two_holds_the_ratio_between_them(self):
        t = self.table()
        t.add("op", 1, "base", "cost", (0.9, 1.1), lambda R: ("a", "b", R["ours"] * 1.05))
        self.assertEqual(t.rows[-1][-1], "missed / met")
        self.assertEqual(t.counts(), (1, 1))

    def test_a_floor_without_a_ratio_shows_its_figure_alone(self):
        t = self.table()
        t.add("op", 1, "base", "cost", None, lambda R: ("a", "b", 1.0), lambda R: ("1.00 1.20", None), 1.5)
        row = t.rows[-1]
        self.assertEqual((row[6], row[7], row[-1]), ("1.00 1.20", "-", "-"))
        self.assertEqual(t.counts(), (0, 0))


# Two interpreters' figures of one part at two sizes.
RESULTS = [("2.7", {"p": {10: {"ours": 2e-6, "base": 8e-6, "floor": 1e-6, "n": 10},
                          20: {"ours": 6e-6, "base": 8e-6, "floor": 2e-6, "n": 20}}}),
           ("3", {"p": {10: {"ours": 4e-6, "base": 2e-6, "floor": 4e-6, "n": 10},
                        20: {"ours": 4e-6, "base": 4e-6, "floor": 4e-6, "n": 20}}})]
SIZES = {"p": [10, 20]}


def table_of(*rows):
    return harness.build_table(RESULTS, SIZES, rows)


def cells(row, *columns):
    names = dict((name, i) for i, name in enumerate(table_of().header()))
    return tuple(row[names[column]] for column in columns)


def row(kind, unit=SECONDS, **more):
    return Row("op", "p", "base", unit, kind, ours=lambda r: r["ours"], base=lambda r: r["base"], **more)


class DeclaredRows(unittest.TestCase):
    """A row declares its figures; the harness derives the ratio, judges
    it and lays it out at each size of the part."""

    def test_the_ratio_follows_the_kind_and_the_unit(self):
        # ours 2 us against a baseline of 8 us under 2.7, at size 10.
        cases = (
            (SPEED, SECONDS, "4x speed"),                       # base / ours in time
            (COST, SECONDS, "0.25x cost"),                      # ours / base in time
            (SPEED, MB_PER_S, "0.25x speed"),                   # ours / base in a rate
            (COST, MB_PER_S, "4x cost"),                        # base / ours in a rate
        )
        for kind, unit, expected in cases:
            first = table_of(row(kind, unit)).rows[0]
            self.assertEqual(cells(first, "ratio (2.7)"), (expected,), (kind, unit.higher_is_better))

    def test_a_row_is_shown_at_every_size_with_its_figures(self):
        rows = table_of(row(SPEED)).rows
        self.assertEqual([cells(r, "nodes", "ours (2.7)", "baseline (3)") for r in rows],
                         [("10", "2 us", "2 us"), ("20", "6 us", "4 us")])

    def test_ours_over_the_floor_is_a_cost_in_time_whatever_the_unit(self):
        # The floor as a rate (work / floor) against ours as a rate
        # (work / ours) still gives ours / floor in time: 2 and 1 at size 10.
        work = 1e-6
        rate = Row("op", "p", "base", MB_PER_S, SPEED, ours=lambda r: work / r["ours"],
                   base=lambda r: work / r["base"], floor=lambda r: work / r["floor"], floor_target=1.5)
        first = table_of(rate).rows[0]
        self.assertEqual(cells(first, "floor (2.7)", "ours / floor (2.7)", "ours / floor (3)", "status (2.7 / 3)"),
                         ("1 MB/s", "2x cost", "1x cost", "floor missed / floor met"))

    def test_targets_by_size_and_by_interpreter(self):
        by_size = table_of(row(SPEED, target=harness.only_at(20, 1.5))).rows
        self.assertEqual([cells(r, "target", "status (2.7 / 3)") for r in by_size],
                         [("-", "-"), (">= 1.5x", "missed / missed")])
        from_size = table_of(row(SPEED, target=harness.from_size(10, 1.5))).rows
        self.assertEqual([cells(r, "target")[0] for r in from_size], [">= 1.5x", ">= 1.5x"])
        by_label = table_of(row(SPEED, target={"2.7": 3, "3": 0.4})).rows[0]
        self.assertEqual(cells(by_label, "target", "status (2.7 / 3)"), (">= 3x / >= 0.4x", "met / met"))

    def test_a_note_follows_our_figure_and_at_picks_sizes(self):
        rows = table_of(row(SPEED, note=lambda r: " (n %d)" % r["n"], at=lambda n: n > 10)).rows
        self.assertEqual([cells(r, "nodes", "ours (2.7)") for r in rows], [("20", "6 us (n 20)")])

    def test_rows_together_take_turns_at_each_size(self):
        a = Row("a", "p", "base", SECONDS, COST, ours=lambda r: r["ours"], base=lambda r: r["base"])
        b = Row("b", "p", "base", SECONDS, COST, ours=lambda r: r["ours"], base=lambda r: r["base"])
        alone = table_of(a, b).rows
        together = table_of(Together(a, b)).rows
        self.assertEqual([(r[0], r[1]) for r in alone], [("a", "10"), ("a", "20"), ("b", "10"), ("b", "20")])
        self.assertEqual([(r[0], r[1]) for r in together], [("a", "10"), ("b", "10"), ("a", "20"), ("b", "20")])

    def test_a_part_that_did_not_run_has_no_rows_and_one_without_sizes_shows_a_dash(self):
        results = [("2.7", {"q": {None: {"ours": 1.0, "base": 2.0}}})]
        other = Row("op", "p", "base", SECONDS, COST, ours=lambda r: r["ours"], base=lambda r: r["base"])
        sizeless = Row("op", "q", "base", SECONDS, COST, ours=lambda r: r["ours"], base=lambda r: r["base"])
        rows = harness.build_table(results, {"q": [None]}, [other, sizeless]).rows
        self.assertEqual([(r[1], r[5]) for r in rows], [("-", "0.5x cost")])

    def test_a_row_of_an_undeclared_part_fails(self):
        parts = [Part("p", lambda args: [10], None, None, "p %d")]
        harness.check_rows([row(SPEED)], parts)
        with self.assertRaises(SystemExit):
            harness.check_rows([row(SPEED), Row("op", "tree", "b", SECONDS, COST, None, None)], parts)

    def test_the_declared_rows_name_declared_parts(self):
        harness.check_rows(bench.ROWS, bench.PARTS)


class GrowthRows(unittest.TestCase):
    def test_factors_against_the_smallest_size_and_the_worst_as_the_ratio(self):
        g = Growth("op", "p", "base", lambda r: r["ours"], lambda r: r["base"], floor=lambda r: r["floor"])
        (only,) = table_of(g).rows
        self.assertEqual(cells(only, "operation", "nodes", "ours (2.7)", "baseline (2.7)", "ratio (2.7)",
                               "floor (2.7)", "ours / floor (2.7)", "ratio (3)", "target", "status (2.7 / 3)"),
                         ("growth: op", "10..20", "1.00 3.00", "1.00 1.00", "3x cost", "1.00 2.00", "-", "1x cost",
                          "<= 1.5x", "missed / met"))

    def test_fewer_than_two_sizes_give_no_row(self):
        g = Growth("op", "p", "base", lambda r: r["ours"], lambda r: r["base"], at=lambda n: n > 10)
        self.assertEqual(table_of(g).rows, [])


class RunOrder(unittest.TestCase):
    def test_parts_in_order_each_size_under_each_interpreter_in_turn(self):
        calls = []

        def measure(name):
            return lambda run, python, n: calls.append((name, n, python)) or {"n": n}

        parts = [Part("a", None, None, None, "a at %d", measure=measure("a")),
                 Part("b", None, None, None, "b", measure=measure("b"))]
        progress = []
        results = harness.run_parts(None, parts, {"a": [1, 2], "b": [None]}, [("2.7", "py2"), ("3", "py3")],
                                    progress.append)
        self.assertEqual(calls, [("a", 1, "py2"), ("a", 1, "py3"), ("a", 2, "py2"), ("a", 2, "py3"),
                                 ("b", None, "py2"), ("b", None, "py3")])
        self.assertEqual(results["3"], {"a": {1: {"n": 1}, 2: {"n": 2}}, "b": {None: {"n": None}}})
        self.assertEqual(progress[:2], ["a at 1 done under 2.7", "a at 1 done under 3"])

    def test_parts_chosen_keep_their_declared_order_and_an_unknown_one_fails(self):
        names = [p.name for p in harness.chosen_parts(options("--parts", "tools,tree"), bench.PARTS)]
        self.assertEqual(names, ["tree", "tools"])
        with self.assertRaises(SystemExit):
            harness.chosen_parts(options("--parts", "tree,trees"), bench.PARTS)


class FloorRuns(unittest.TestCase):
    def test_two_runs_give_the_faster_warm_figures_and_the_first_cold_ones(self):
        first = {"modules": 10, "bytes": 400, "tokenise": 2.0, "layout": 1.0, "cold_tokenise": 5.0}
        second = {"modules": 10, "bytes": 400, "tokenise": 1.5, "layout": 3.0, "cold_tokenise": 4.0}
        self.assertEqual(bench.best_floors(first, second),
                         {"modules": 10, "bytes": 400, "tokenise": 1.5, "layout": 1.0, "cold_tokenise": 5.0})

    def test_runs_on_different_files_fail(self):
        with self.assertRaises(SystemExit):
            bench.best_floors({"modules": 10, "bytes": 400}, {"modules": 10, "bytes": 401})


if __name__ == "__main__":
    unittest.main()
