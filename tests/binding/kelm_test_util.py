"""Helpers shared by the binding suites."""
import contextlib
import gc
import os
import tempfile

import kelm_module
import kelm_testing

HERE = os.path.dirname(os.path.abspath(__file__))


def data(name):
    return os.path.join(HERE, "data", name)


STAGE = data("stage.module")
OTHER = data("other.module")

NOT_INITIALISED = "KelmModule was not properly initialised"
NOT_RESOLVED = "Failed to resolve object as KelmModule"


def empty_wrapper():
    return kelm_module.KelmModule.__new__(kelm_module.KelmModule)


class Subclass(kelm_module.KelmModule):
    pass


@contextlib.contextmanager
def live_nodes_change(test, expected):
    """Asserts that the block changes the number of live nodes by `expected`
    once its own garbage is collected."""
    gc.collect()
    before = kelm_testing.live_nodes()
    yield
    gc.collect()
    test.assertEqual(kelm_testing.live_nodes() - before, expected)


def reread(module):
    """A new KelmModule read from `module`'s dump written to a file."""
    handle, path = tempfile.mkstemp(suffix=".module")
    try:
        with os.fdopen(handle, "w") as out:
            out.write(str(module))
        return kelm_module.KelmModule(path)
    finally:
        os.remove(path)
