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


if __name__ == "__main__":
    unittest.main()
