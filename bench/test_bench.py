"""The benchmark harness's own options: what a run hands its workers."""
import unittest

import bench


def options(*argv):
    return bench.argument_parser().parse_args(["--build-dir", "b", "--data-dir", "d"] + list(argv))


class TimingOptions(unittest.TestCase):
    def test_min_time_given_is_used_in_every_kind_of_run(self):
        # A full run used to time its loops for 0.2 s whatever was asked.
        self.assertEqual(bench.timing_options(options("--min-time", "1.5"), smoke=False), (5, 1.5))
        self.assertEqual(bench.timing_options(options("--min-time", "0.5", "--reps", "3"), smoke=True), (3, 0.5))

    def test_defaults_depend_on_the_kind_of_run(self):
        self.assertEqual(bench.timing_options(options(), smoke=False), (5, bench.DEFAULT_MIN_TIME))
        self.assertEqual(bench.timing_options(options(), smoke=True), (2, bench.SMOKE_MIN_TIME))


class TableTargets(unittest.TestCase):
    """Each ratio of a row is judged against its own target, for each
    interpreter, and the summary counts every judgement."""

    def table(self):
        return bench.Table([("2.7", {"ours": 2.0}), ("3", {"ours": 1.0})])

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
