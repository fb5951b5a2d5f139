"""Fixtures of the kelm_tools suites: a small tree with every kind of path
step (namesakes, quoted names, the empty name, control bytes, UTF-8), its
canonical paths, and small helpers.  The binding's helpers
(kelm_test_util, reentrancy, refleak) are on the path too."""
import kelm_module
import kelm_tools
from kelm_test_util import as_text

KelmModule = kelm_module.KelmModule

# Namesakes among other daughters, and every kind of name a path quotes.
FIXTURE = b'''module Detector {
    double Length = 1200.0
    string Material = "G4_AIR"
    module Tracker {
        int Planes = 3
        module Layer { double Thickness = 0.3 }
        module Layer { double Thickness = 0.4 }
        module "Inner Box" { string Material = "G4_Si" }
        module Layer { double Thickness = 0.5 }
    }
    module "" { }
    module "a/b[c]\\"d" { }
    module "tab\\there" { }
    module "bell\\x07" { }
    module "\xc2\xb5" { }
    module Calorimeter {
        module Readout {
            bool ZeroSuppression = true
            int Channels = 40960
            hep3vector Position = (0, 0, 2500.0)
        }
    }
}
'''

# Its canonical paths in document order, as paths() gives them.
FIXTURE_PATHS = [as_text(p) for p in [
    b'', b'Tracker', b'Tracker/Layer', b'Tracker/Layer[1]', b'Tracker/"Inner Box"', b'Tracker/Layer[2]',
    b'""', b'"a/b[c]\\"d"', b'"tab\\there"', b'"bell\\x07"', b'"\xc2\xb5"', b'Calorimeter', b'Calorimeter/Readout',
]]


def fixture():
    """A new tree read from FIXTURE."""
    return kelm_tools.from_string(as_text(FIXTURE), "fixture.module")


def dumps(*trees):
    """The dumps of the trees, to compare before and after a call."""
    return [str(tree) for tree in trees]


def raises(test, error, message, function, *args, **kwds):
    """Asserts that the call raises `error` with exactly `message` (None:
    any message) and returns the exception."""
    with test.assertRaises(error) as caught:
        function(*args, **kwds)
    if message is not None:
        shown = caught.exception.args[0] if caught.exception.args else ""
        test.assertEqual(shown, message)
    return caught.exception
