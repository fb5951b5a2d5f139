"""Ways for Python code to run in the middle of a call into an extension.

A call that converts its arguments, looks keys up in dicts, encodes unicode
or allocates objects the collector tracks can run arbitrary Python code
half way through, and that code may change the very objects the call is
working on.  Each route here makes one such step run a hook, a callable
without arguments, once:

    route = FloatHook(hook)
    route.run(module.set_property, ("Length", "double", route.number(2.5)))
    assert route.reached  # how many steps reached the hook; it ran at the first

`number(value)`, `text(value)`, `path(value)` and `key(value)` stand for a
number that the call converts, a string that it parses, a file name that it
opens and a dict key that it looks up; each is the plain value unless the
route carries its hook there (a file name is a text unless the route says
otherwise).
`run(function, args, kwargs)` makes the call with whatever the route needs
around it (a codec, the collector's settings, a second thread) and restores
that afterwards; build the arguments before, since building them may
already take the step.  `reaches` names the kinds of step a route hooks;
`calls_hook(unit)` tells whether this interpreter's conversion `unit` ("i"
for a C int, "d" for a C double) reaches a number route's hook at all.
"""
import codecs
import contextlib
import ctypes
import decimal
import gc
import itertools
import sys
import threading
import weakref

PY2 = sys.version_info[0] == 2

# Kinds of step: converting a number with the "i" or "d" unit, parsing a
# string, converting a file name, looking a key up in a dict, allocating a
# tracked object.
INT, DOUBLE, TEXT, PATH, KEY, ALLOCATION = "i", "d", "text", "path", "key", "allocation"

# The special methods that the interpreter's own conversions call.
if PY2:
    CONVERSION_HOOKS = {INT: ("__int__",), DOUBLE: ("__float__",)}
elif sys.version_info < (3, 10):
    CONVERSION_HOOKS = {INT: ("__index__", "__int__"), DOUBLE: ("__float__", "__index__")}
else:
    CONVERSION_HOOKS = {INT: ("__index__",), DOUBLE: ("__float__", "__index__")}

# Long enough for any machine; a route that waits this long has failed.
TIMEOUT = 60.0


class Route(object):
    """The plain route: no hook anywhere.  Subclasses carry it somewhere."""

    name = "plain"
    reaches = ()

    def __init__(self, hook=None):
        self._hook = hook
        self.reached = 0

    def fire(self):
        """Runs the hook the first time a step reaches it."""
        self.reached += 1
        if self.reached == 1:
            self._hook()

    def calls_hook(self, unit):
        return unit in self.reaches

    def number(self, value):
        return value

    def text(self, value):
        return value

    def key(self, value):
        return value

    def path(self, value):
        return self.text(value)

    def run(self, function, args=(), kwargs=None):
        with self.active():
            return _call(function, args, kwargs)

    @contextlib.contextmanager
    def active(self):
        yield self


def keywords(route, **kwds):
    """Keyword arguments with the names as the route gives dict keys."""
    return dict((route.key(name), value) for name, value in kwds.items())


def _call(function, args, kwargs):
    # Without keywords the function gets no dict at all, as in a plain call;
    # f(*args, **{}) would hand it an empty one.
    return function(*args, **kwargs) if kwargs else function(*args)


def _conversion_route(method, units):
    """A route whose numbers are objects with only `method`, which runs the
    hook and gives the value."""

    class Hooked(object):
        def __init__(self, route, value):
            self.route, self.value = route, value

    def convert(self):
        self.route.fire()
        return float(self.value) if method == "__float__" else int(self.value)

    setattr(Hooked, method, convert)

    class ConversionRoute(Route):
        name = method
        reaches = units

        def calls_hook(self, unit):
            return method in CONVERSION_HOOKS[unit]

        def number(self, value):
            return Hooked(self, value)

    return ConversionRoute


FloatHook = _conversion_route("__float__", (DOUBLE,))
IntHook = _conversion_route("__int__", (INT,))
IndexHook = _conversion_route("__index__", (INT, DOUBLE))


class KeyHook(Route):
    """Dict keys that compare equal to the plain key through an `__eq__` of
    their own, which a lookup of the plain key calls."""

    name = "hostile dict key"
    reaches = (KEY,)

    def key(self, value):
        route = self

        class HostileKey(str):
            __hash__ = str.__hash__

            def __eq__(self, other):
                route.fire()
                return str.__eq__(self, other)

            def __ne__(self, other):
                return not self.__eq__(other)

        return HostileKey(value)


class _CodecSearch(object):
    """The one codec search function this process ever registers (codecs
    cannot be unregistered on 2.7); it serves the route that is active."""

    NAME = "kelm_reentrancy_ascii"
    route = None
    registered = False

    @classmethod
    def install(cls, route):
        if not cls.registered:
            codecs.register(cls.search)
            cls.registered = True
        cls.route = route

    @classmethod
    def search(cls, name):
        if name != cls.NAME:
            return None

        def encode(text, errors="strict"):
            if cls.route is not None:
                cls.route.fire()
            return codecs.ascii_encode(text, errors)

        return codecs.CodecInfo(encode, codecs.ascii_decode, name=cls.NAME)


class DefaultCodecHook(Route):
    """Unicode strings encoded through a default encoding whose codec runs
    the hook (2.7 only: later interpreters have no default encoding for
    argument strings)."""

    name = "default codec"
    reaches = (TEXT,) if PY2 else ()

    def text(self, value):
        # A new object each time: the encoded form is cached on it.
        return value.decode("ascii") if PY2 else value

    @contextlib.contextmanager
    def active(self):
        if not PY2:
            yield self
            return
        # The unicode API carries the build's code unit width in its names.
        width = "UCS4" if sys.maxunicode > 0xFFFF else "UCS2"
        set_default = getattr(ctypes.pythonapi, "PyUnicode%s_SetDefaultEncoding" % width)
        set_default.argtypes = [ctypes.c_char_p]
        saved = sys.getdefaultencoding()
        _CodecSearch.install(self)
        if set_default(_CodecSearch.NAME) != 0:
            raise RuntimeError("cannot make %s the default encoding" % _CodecSearch.NAME)
        try:
            yield self
        finally:
            set_default(saved)
            _CodecSearch.route = None


class FspathHook(Route):
    """File names that are os.PathLike objects whose __fspath__ runs the
    hook (Python 3 only: 2.7 takes only strings as file names)."""

    name = "__fspath__"
    reaches = () if PY2 else (PATH,)

    def path(self, value):
        route = self

        class HookedPath(object):
            def __fspath__(self):
                route.fire()
                return value

        return HookedPath() if not PY2 else value


class _Garbage(object):
    pass


class CollectionHook(Route):
    """A collection started by the call's next allocation of a tracked
    object (a list, a dict), which finds garbage watched by a weak reference
    whose callback runs the hook.  The free lists of lists and dicts are
    drained first, so that the allocation really asks the collector."""

    name = "collection during allocation"
    reaches = (ALLOCATION,)
    DRAIN = 200

    def run(self, function, args=(), kwargs=None):
        thresholds, enabled = gc.get_threshold(), gc.isenabled()
        drained = watch = None
        # No collection until everything is in place, so that the garbage is
        # still young when the call allocates; and nothing from here on
        # frees a list or a dict, which would refill a free list.
        gc.disable()
        try:
            gc.collect()
            drained = ([[] for _ in itertools.repeat(None, self.DRAIN)],
                       [{} for _ in itertools.repeat(None, self.DRAIN)])
            garbage = _Garbage()
            garbage.cycle = garbage
            watch = weakref.ref(garbage, self._collected)
            del garbage
            # 2.7 calls f(*args) with a new tuple of the arguments; one of
            # that size freed just before comes from the tuple free list,
            # so that making it does not start the collection yet.  Only a
            # tuple is freed here.
            if PY2 and len(args) > 1:
                spare = (None,) * len(args)
                del spare
            gc.set_threshold(1)
            gc.enable()
            # Called right here: calling a Python function first would
            # allocate its frame and start the collection too early.
            if kwargs:
                return function(*args, **kwargs)
            return function(*args)
        finally:
            gc.set_threshold(*thresholds)
            if not enabled:
                gc.disable()
            del drained, watch

    def _collected(self, reference):
        self.fire()


class _WaitingDecimal(decimal.Decimal):
    """Converts only once the route's hook has run on the other thread."""

    def __float__(self):
        self.route.wait_for_hook()
        return decimal.Decimal.__float__(self)

    def __int__(self):
        self.route.wait_for_hook()
        return decimal.Decimal.__int__(self)


class DecimalThreadHook(Route):
    """Numbers that are Decimals, converted in Python code that releases the
    interpreter's lock: while one converts, a second thread runs the hook,
    and the conversion waits for it to finish."""

    name = "second thread during a Decimal conversion"
    reaches = (INT, DOUBLE)

    def calls_hook(self, unit):
        return unit == DOUBLE or "__int__" in CONVERSION_HOOKS[INT]

    def number(self, value):
        number = _WaitingDecimal(repr(value))
        number.route = self
        return number

    def wait_for_hook(self):
        self._started.set()
        if not self._finished.wait(TIMEOUT):
            raise RuntimeError("the hook thread did not finish")

    @contextlib.contextmanager
    def active(self):
        self._started, self._finished = threading.Event(), threading.Event()
        errors, cancelled = [], []

        def hook_thread():
            self._started.wait(TIMEOUT)
            if self.reached == 0 and not cancelled:
                try:
                    self.fire()
                except BaseException:
                    errors.append(sys.exc_info())
            self._finished.set()

        thread = threading.Thread(target=hook_thread, name="reentrancy hook")
        thread.start()
        try:
            yield self
        finally:
            if not self._started.is_set():
                cancelled.append(True)
                self._started.set()
            thread.join(TIMEOUT)
        if errors:
            raise errors[0][1]


ROUTES = [FloatHook, IntHook, IndexHook, KeyHook, DefaultCodecHook, FspathHook, CollectionHook,
          DecimalThreadHook]
