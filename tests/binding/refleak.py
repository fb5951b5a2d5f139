"""Reference-leak check for the binding suites.

A leak of one reference or one node per call shows as growth in every
measured round; caches that fill once (interned strings, method caches,
free lists) grow during the warm-up or in a single round only, so they do
not trip the check.
"""
import gc
import sys

import kelm_testing


def fails(error, function, *args, **kwds):
    """Calls `function`, which must raise `error`: a leak check of an error
    path is worthless if the call took another path."""
    try:
        function(*args, **kwds)
    except error:
        return
    raise AssertionError("%r did not raise %s" % (function, error.__name__))


def _snapshot(watched):
    # 2.7's last exception keeps its frames, and with them references, alive.
    if hasattr(sys, "exc_clear"):
        sys.exc_clear()
    gc.collect()
    counts = [sys.getrefcount(obj) for obj in watched]
    return counts + [len(gc.get_objects()), kelm_testing.live_nodes()]


def _labels(watched):
    labels = ["refcount of None", "refcount of True", "refcount of False"]
    labels += ["refcount of argument %d (%s)" % (i, type(obj).__name__)
               for i, obj in enumerate(watched[3:])]
    return labels + ["gc-tracked objects", "live nodes"]


def assert_no_growth(test, call, args_to_watch=(), warmup=3, rounds=5, per_round=50):
    """Runs `call()` per_round times in each of `warmup` rounds and then of
    `rounds` measured rounds, and fails `test` when one measure grows in
    every measured round: the reference counts of None, True, False and of
    each object in `args_to_watch`, the number of gc-tracked objects and
    the number of live nodes.  `call` handles the exceptions it expects."""
    watched = [None, True, False] + list(args_to_watch)
    for _ in range(warmup):
        for _ in range(per_round):
            call()
    previous = _snapshot(watched)
    growth = [[] for _ in previous]
    for _ in range(rounds):
        for _ in range(per_round):
            call()
        current = _snapshot(watched)
        for i, (before, after) in enumerate(zip(previous, current)):
            growth[i].append(after - before)
        previous = current
    del watched
    leaking = ["%s grew by %s" % (label, deltas)
               for label, deltas in zip(_labels([None, True, False] + list(args_to_watch)), growth)
               if all(delta > 0 for delta in deltas)]
    if leaking:
        test.fail("%s: %s" % (getattr(call, "__name__", repr(call)), "; ".join(leaking)))
