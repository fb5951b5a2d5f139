"""A short session with the installed modules, run from outside the
sources by each interpreter a package was installed for: both modules come
from the folder given, kelm_module and kelm_tools pass nodes to each other
through one copy of libVarnCpp (the one beside them), and the units,
expressions and edits work.  Usage: session.py SITE_FOLDER MODULE_FILE"""
import os
import sys

site, module_file = sys.argv[1], sys.argv[2]
import kelm_module
import kelm_tools

for module in (kelm_module, kelm_tools):
    assert os.path.dirname(os.path.realpath(module.__file__)) == os.path.realpath(site), module.__file__
with open("/proc/self/maps") as maps:
    loaded = set(line.split()[-1] for line in maps if "libVarnCpp" in line)
expected = os.path.join(os.path.realpath(site), "kelm_module.libs", "libVarnCpp.so.0.1")
assert loaded == set([expected]), loaded

m = kelm_module.KelmModule(module_file)
assert m.get_name() == "DetectorStage", m.get_name()
part = kelm_tools.copy(m, "Tracker/Layer3")
assert type(part) is kelm_module.KelmModule
kelm_tools.set(part, "", "Thickness", "double", 0.5 * kelm_tools.units["mm"])
kelm_tools.replace(m, "Tracker/Layer3", part)
assert kelm_tools.get(m, "Tracker/Layer3", "Thickness", "double") == 0.5
assert kelm_tools.evaluate("1.2*m + 25*cm") / kelm_tools.units["cm"] == 145.0
assert ("double", "Thickness", 0.5) in kelm_tools.properties(m, "Tracker/Layer3")
changes = kelm_tools.diff(kelm_module.KelmModule(module_file), m)
assert [c[:4] for c in changes] == [("property-changed", "Tracker/Layer3", "double", "Thickness")], changes
print("Python %d.%d: kelm_module and kelm_tools from %s work" % (sys.version_info[0], sys.version_info[1], site))
