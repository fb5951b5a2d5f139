#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and checks what it holds:
# exactly the public headers, the versioned library and its CMake package.
# Then builds against that tree alone a C++ tool and the kelm program from
# its sources, and a client extension for each interpreter, and uses them.
# Usage: run_install_test.sh BUILD_DIR PYTHON2 PYTHON3 VERSION [PROGRAM_FLAGS]
# PROGRAM_FLAGS: compiler and linker flags of the C++ programs built here
# (the sanitizer tree's, whose installed library is instrumented).
set -euo pipefail
build=$1
python2=$2
python3=$3
version=$4
program_flags=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null

# The headers at the top of module_tree/, the version header and the
# binding's three headers for clients; nothing of module_tree/detail/ or
# of the binding's own.
expected=$( (cd "$root/module_tree" && ls -- *.h; printf '%s\n' KelmVersion.h PyKelmModule.h PyKelmCompat.h PyKelmProperties.h) | sort)
installed=$(cd "$work/prefix/include/kelm" && find . -type f | sed 's|^\./||' | sort)
if [ "$installed" != "$expected" ]; then
    echo "the installed headers are not the public ones (< public, > installed):"
    diff <(echo "$expected") <(echo "$installed") || true
    exit 1
fi
grep -qx "#define KELM_VERSION_STRING \"$version\"" "$work/prefix/include/kelm/KelmVersion.h"
library=$(find "$work/prefix" -name "libVarnCpp.so.$version")
test -n "$library" || { echo "libVarnCpp.so.$version was not installed"; exit 1; }
soname=$(objdump -p "$library" | awk '$1 == "SONAME" {print $2}')
[ "$soname" = "libVarnCpp.so.${version%.*}" ] || { echo "libVarnCpp's SONAME is $soname"; exit 1; }

# A C++ tool and kelm's own sources, against the installed tree alone.
cmake -S "$here/tool" -B "$work/tool" -DCMAKE_PREFIX_PATH="$work/prefix" -DKELM_VERSION="$version" \
    -DKELM_CLI_SOURCES="$root/cli" -DCMAKE_CXX_FLAGS="$program_flags" -DCMAKE_EXE_LINKER_FLAGS="$program_flags" >/dev/null
cmake --build "$work/tool" >/dev/null
# The package version file refuses a version the tree does not give.
if cmake -S "$here/tool" -B "$work/tool-too-new" -DCMAKE_PREFIX_PATH="$work/prefix" \
        -DKELM_VERSION="$((${version%%.*} + 1)).0" >/dev/null 2>&1; then
    echo "find_package(Kelm $((${version%%.*} + 1)).0) accepted the installed $version"
    exit 1
fi
example=$root/examples/geometry/detector.module
[ "$("$work/tool/kelm_outline" --version)" = "kelm_outline, built against kelm $version" ]
outline=$("$work/tool/kelm_outline" "$example")
expected_outline='DetectorStage: 7 properties
    bool Active = true
    string Description = "H4 test-beam stage, 2024 configuration"'
[ "$(head -n 3 <<<"$outline")" = "$expected_outline" ] || { echo "unexpected outline:"; head -n 3 <<<"$outline"; exit 1; }
[ "$("$work/tool/kelm_outline" "$example" Double Length)" = "12000" ]
[ "$("$work/tool/kelm" --version)" = "kelm $version" ]
"$work/tool/kelm" check "$example"
[ "$("$work/tool/kelm" tree --properties "$example")" = "$("$build/cli/kelm" tree --properties "$example")" ]
echo "a C++ tool and kelm build against the installed tree alone"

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
