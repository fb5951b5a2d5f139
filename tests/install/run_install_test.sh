#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, builds a client extension
# against that tree alone for each interpreter, and uses both from it.
# Usage: run_install_test.sh BUILD_DIR PYTHON2 PYTHON3
set -euo pipefail
build=$1
python2=$2
python3=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
test -f "$work/prefix/include/kelm/PyKelmModule.h"
test -f "$work/prefix/include/kelm/PyKelmCompat.h"
test -f "$work/prefix/include/kelm/PyKelmProperties.h"

for python in "$python2" "$python3"; do
    # The module file this interpreter imports, and where its platlib put it.
    suffix=$("$python" -c 'import sysconfig; print(sysconfig.get_config_var("EXT_SUFFIX") or ".so")')
    major=$("$python" -c 'import sys; print(sys.version_info[0])')
    site=$(find "$work/prefix" -name "kelm_module$suffix" -printf '%h\n')
    test -n "$site" || { echo "kelm_module$suffix was not installed"; exit 1; }
    expected=$("$python" -c "import sysconfig; print(sysconfig.get_path('platlib', vars={'base': '$work/prefix', 'platbase': '$work/prefix'}))")
    test "$site" = "$expected" || { echo "kelm_module$suffix in $site, not in $expected"; exit 1; }

    client=$work/client$major
    cmake -S "$here/client" -B "$client" -DCMAKE_PREFIX_PATH="$work/prefix" \
        -DKELM_CLIENT_PYTHON="$major" -DKELM_CLIENT_SUFFIX="$suffix" >/dev/null
    cmake --build "$client" >/dev/null

    # Only the installed tree and the client are on the path, and the test
    # runs from elsewhere, so nothing of the build tree can be picked up.
    cd "$work"
    PYTHONPATH="$site:$client" "$python" - <<'PY'
import os, sys
import kelm_module, kelm_client, kelm_tools
assert kelm_module.__file__.startswith(os.getcwd()), kelm_module.__file__
assert os.path.dirname(kelm_tools.__file__) == os.path.dirname(kelm_module.__file__), kelm_tools.__file__
m = kelm_client.make_detector("Telescope")
assert m.get_name() == "Telescope", m.get_name()
assert m.get_property("Length", "double") == 1500.0
assert [c.get_name() for c in m.get_children()] == ["Layer0"]
assert kelm_client.node_name(m) == "Telescope"
m.set_children([m])
kelm_tools.set(m, "Telescope/Layer0", "Length", "double", 2.5)
assert kelm_tools.get(m, "Telescope/Layer0", "Length", "double") == 2.5
assert kelm_client.node_name(m.get_children()[0]) == "Telescope"
try:
    kelm_client.node_name(3)
except TypeError as error:
    assert str(error) == "Failed to resolve object as KelmModule"
else:
    raise AssertionError("node_name(3) did not raise")
print("installed tree and client extension work under Python %d.%d" % sys.version_info[:2])
PY
done
