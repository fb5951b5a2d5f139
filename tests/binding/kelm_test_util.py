"""Helpers shared by the binding suites: paths of the data files, every
fixed message of the binding, the names of the C pointer objects, the
hostile helper classes, small tools for counting nodes and re-reading
dumps, and the few things that differ between Python 2.7 and Python 3 (the
suites are one source for both, written in their common subset)."""
import contextlib
import gc
import os
import sys
import tempfile

import kelm_module
import kelm_testing
import reentrancy

HERE = os.path.dirname(os.path.abspath(__file__))


def data(name):
    return os.path.join(HERE, "data", name)


STAGE = data("stage.module")
OTHER = data("other.module")

# The binding's fixed messages; %s stands for what a call fills in.
NOT_INITIALISED = "KelmModule was not properly initialised"
NOT_RESOLVED = "Failed to resolve object as KelmModule"
UNKNOWN_TYPE = ("Did not recognise type '%s'  - should be one of bool, int, "
                "string, double, hep3vector")
NOT_A_DICT = "Failed to resolve Hep3Vector as a dict"
NO_XYZ = "could not find x, y and z in hep3vector dictionary"
NOT_A_NUMBER = "value['%s'] could not be converted to a number"
NOT_A_LIST = "Argument should be a list"
NOT_A_MODULE = "List object was not a KelmModule"
NO_CHILD = "Could not find KelmModule"
PICKLE_REFUSED = ("KelmModule objects cannot be pickled: save a tree as text with "
                  "str(module) and read it back with KelmModule(file_name)")

# The C pointer objects of the C-level entry points, as PyKelmModule.h
# names them.
C_POINTERS = ["C_API_CREATE_EMPTY_MODULE", "C_API_GET_KELM_MODULE", "C_API_SET_KELM_MODULE"]

# --- Where the interpreters differ ---------------------------------------------

PY2 = sys.version_info[0] == 2
INTEGER_TYPES = (int, long) if PY2 else (int,)  # noqa: F821 (long is 2.7's)
# The type of a C pointer object, and what a text with a zero byte raises:
# the parser's TypeError on 2.7, Python 3's ValueError.
C_POINTER_TYPE = "PyCObject" if PY2 else "PyCapsule"
ZERO_BYTE_ERROR = TypeError if PY2 else ValueError
# A text that this interpreter cannot turn into a node's bytes: any
# non-ASCII unicode on 2.7, whose default codec is ASCII; on Python 3 a
# surrogate that is not an escaped byte.  Both raise UnicodeEncodeError.
UNENCODABLE = u"\u00b5" if PY2 else u"\ud800"


def by_interpreter(py2, py3):
    """The one of two expectations that holds for this interpreter."""
    return py2 if PY2 else py3


def as_text(raw):
    """The str that the bytes `raw` of a node reach a script as: the bytes
    themselves on 2.7, decoded from UTF-8 with surrogateescape on 3."""
    return raw if PY2 else raw.decode("utf-8", "surrogateescape")


def clear_exception():
    """Drops the last handled exception, whose frames keep references and
    nodes alive on 2.7; Python 3 drops it when the handler ends."""
    if PY2:
        sys.exc_clear()


def empty_wrapper():
    return kelm_module.KelmModule.__new__(kelm_module.KelmModule)


class Subclass(kelm_module.KelmModule):
    pass


# Hostile arguments.
class Boom(Exception):
    """Raised by the hostile conversion methods, so that its arrival shows
    the interpreter ran them and passed their failure on."""


class Raising(object):
    def __int__(self):
        raise Boom("__int__")

    def __long__(self):
        raise Boom("__long__")

    def __float__(self):
        raise Boom("__float__")

    def __index__(self):
        raise Boom("__index__")

    def __str__(self):
        raise Boom("__str__")

    def __len__(self):
        raise Boom("__len__")

    def __iter__(self):
        raise Boom("__iter__")

    def __getitem__(self, key):
        raise Boom("__getitem__")


class OnlyIndex(object):
    def __index__(self):
        raise Boom("__index__")


class WrongResults(object):
    def __int__(self):
        return "not an int"

    def __float__(self):
        return "not a float"


# Subclasses of the types the binding accepts, with every method the binding
# could be tempted to call made to fail: the binding reads the underlying
# value and must not need any of them.
class HostileStr(str):
    def __str__(self):
        raise Boom("__str__")

    def lower(self):
        raise Boom("lower")

    def __hash__(self):
        raise Boom("__hash__")


class HostileInt(int):
    def __int__(self):
        raise Boom("__int__")

    def __index__(self):
        raise Boom("__index__")


class HostileFloat(float):
    def __float__(self):
        raise Boom("__float__")


class HostileLong(INTEGER_TYPES[-1]):
    # On 2.7 a long reaches a C int through __int__, so this one fails for
    # int; Python 3 reads the value of an int subclass itself.
    def __int__(self):
        raise Boom("__int__")


class PathLike(object):
    """An os.PathLike (Python 3) for `path`."""

    def __init__(self, path):
        self.path = path

    def __fspath__(self):
        return self.path


class HostileDict(dict):
    def __getitem__(self, key):
        raise Boom("__getitem__")

    def get(self, key, default=None):
        raise Boom("get")

    def __contains__(self, key):
        raise Boom("__contains__")


class HostileList(list):
    def __len__(self):
        raise Boom("__len__")

    def __iter__(self):
        raise Boom("__iter__")

    def __getitem__(self, index):
        raise Boom("__getitem__")


@contextlib.contextmanager
def live_nodes_change(test, expected):
    """Asserts that the block changes the number of live nodes by `expected`
    once its own garbage is collected."""
    gc.collect()
    before = kelm_testing.live_nodes()
    yield
    gc.collect()
    test.assertEqual(kelm_testing.live_nodes() - before, expected)


def state(module):
    """The dump of a module, or None for an empty one."""
    try:
        return str(module)
    except TypeError as error:
        if str(error) != NOT_INITIALISED:
            raise
        return None


class RouteTable(object):
    """Every route of reentrancy.ROUTES in every call of a table that it
    reaches, with a hook that either re-initialises the receiver or leaves
    it empty; mixed into a unittest.TestCase, whose test runs
    check_every_route().

    A call acts on the tree its receiver holds when it touches it: a change
    the hook made before that is seen (a store lands in the new tree, a read
    reads it, an empty receiver is reported as not initialised and nothing
    changes), one made after it is not.  Other trees stay as they were and
    no node leaks.  The test case gives:

    CALLS      [(what, kinds of step before the call touches the receiver's
                tree, kinds after, (callable, args, kwargs) for (route,
                cell), view(cell, result): what of the outcome to compare,
                whether the call fills an empty receiver)]
    BEFORE     the file the receiver is read from
    AFTER      the file the hook re-initialises it with
    MISSING    a file that is not there, for the hook to empty it with
    make_cell(source)  the objects of one call: `receiver`, read from
                `source`; `bystander`, a tree the call may be handed;
                `newcomers`, the trees the hook reads
    """
    longMessage = True
    maxDiff = None

    def hook(self, cell, reinitialise):
        """Empties `cell.receiver`, its tree deleted, while a tree read from
        BEFORE goes into the memory that tree held and to `cell.newcomers`
        (a stale node pointer would then reach that tree); then, if asked,
        gives the receiver the tree of AFTER."""
        def hook():
            try:
                cell.receiver.__init__(self.MISSING)
            except ValueError:
                pass
            cell.newcomers.append(kelm_module.KelmModule(self.BEFORE))
            if reinitialise:
                cell.receiver.__init__(self.AFTER)
        return hook

    def plain(self, call, view, source):
        """(what to compare, receiver's state) of the call without any hook,
        on a fresh receiver read from `source`."""
        cell, route = self.make_cell(source), reentrancy.Route()
        return view(cell, route.run(*call(route, cell))), state(cell.receiver)

    def run_cell(self, what, route_class, entry, reinitialise):
        _, before, after, call, view, fills = entry
        reached = [kind for kind in before + after if kind in route_class.reaches]
        units = [kind for kind in reached if kind in (reentrancy.INT, reentrancy.DOUBLE)]
        refused = reached == units and not any(route_class().calls_hook(u) for u in units)
        after_access = not set(before) & set(route_class.reaches)
        if refused:
            expected = TypeError, None, str(kelm_module.KelmModule(self.BEFORE))
        elif after_access:
            outcome, _ = self.plain(call, view, self.BEFORE)
            expected = None, outcome, str(kelm_module.KelmModule(self.AFTER)) if reinitialise else None
        elif fills or reinitialise:
            outcome, receiver = self.plain(call, view, self.AFTER)
            expected = None, outcome, receiver
        else:
            expected = NOT_INITIALISED, None, None

        clear_exception()
        gc.collect()
        nodes = kelm_testing.live_nodes()
        cell = self.make_cell(self.BEFORE)
        bystander = str(cell.bystander)
        route = route_class(self.hook(cell, reinitialise))
        error = outcome = None
        arguments = call(route, cell)
        try:
            outcome = view(cell, route.run(*arguments))
        except TypeError as caught:
            error = TypeError if expected[0] is TypeError else str(caught)
        self.assertEqual((error, outcome, state(cell.receiver)), expected, what)
        self.assertEqual(route.reached > 0, not refused, what + ": whether the hook ran")
        self.assertEqual(str(cell.bystander), bystander, what)
        newcomer = str(kelm_module.KelmModule(self.BEFORE))
        self.assertEqual(list(map(str, cell.newcomers)), [newcomer] * len(cell.newcomers), what)
        del cell, route, outcome, arguments
        clear_exception()
        gc.collect()
        self.assertEqual(kelm_testing.live_nodes(), nodes, what + ": nodes leaked")

    def check_every_route(self):
        tried, failures = set(), []
        for route_class in reentrancy.ROUTES:
            for entry in self.CALLS:
                if not set(entry[1] + entry[2]) & set(route_class.reaches):
                    continue
                for verb, reinitialise in (("re-initialises", True), ("empties", False)):
                    what = "%s: %s %s the receiver" % (entry[0], route_class.name, verb)
                    try:
                        self.run_cell(what, route_class, entry, reinitialise)
                    except AssertionError as failure:
                        # Its traceback would keep the cell's trees alive.
                        failures.append(str(failure))
                        del failure
                        clear_exception()
                tried.add(route_class)
        if failures:
            self.fail("%d cells failed:\n%s" % (len(failures), "\n".join(failures)))
        # Every route that this interpreter has meets some call.
        self.assertEqual(tried, set(r for r in reentrancy.ROUTES if r.reaches))


def as_bytes(text):
    """The bytes a node stores for the str `text` (as_text's inverse)."""
    return text if PY2 else text.encode("utf-8", "surrogateescape")


def reread(module):
    """A new KelmModule read from `module`'s dump written to a file."""
    handle, path = tempfile.mkstemp(suffix=".module")
    try:
        with os.fdopen(handle, "wb") as out:
            out.write(as_bytes(str(module)))
        return kelm_module.KelmModule(path)
    finally:
        os.remove(path)
