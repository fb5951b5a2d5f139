#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, builds a client extension
# against that tree alone, and uses both from Python 2.7.
# Usage: run_install_test.sh BUILD_DIR PYTHON2
set -euo pipefail
build=$1
python=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
site=$(find "$work/prefix" -name kelm_module.so -printf '%h\n')
test -n "$site" || { echo "kelm_module.so was not installed"; exit 1; }
test -f "$work/prefix/include/kelm/PyKelmModule.h"

cmake -S "$here/client" -B "$work/client" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/client" >/dev/null

# Only the installed tree and the client are on the path, and the test runs
# from elsewhere, so nothing of the build tree can be picked up.
cd "$work"
PYTHONPATH="$site:$work/client" "$python" - <<'PY'
import kelm_module, kelm_client
assert kelm_module.__file__.startswith(__import__("os").getcwd()), kelm_module.__file__
m = kelm_client.make_detector("Telescope")
assert m.get_name() == "Telescope", m.get_name()
assert m.get_property("Length", "double") == 1500.0
assert [c.get_name() for c in m.get_children()] == ["Layer0"]
assert kelm_client.node_name(m) == "Telescope"
m.set_children([m])
assert kelm_client.node_name(m.get_children()[0]) == "Telescope"
try:
    kelm_client.node_name(3)
except TypeError as error:
    assert str(error) == "Failed to resolve object as KelmModule"
else:
    raise AssertionError("node_name(3) did not raise")
print "installed tree and client extension work"
PY
