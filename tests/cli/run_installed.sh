#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and runs the installed
# kelm from elsewhere: it must find the installed library by itself.
# Usage: run_installed.sh BUILD_DIR EXAMPLE_MODULE_FILE
set -euo pipefail
build=$1
example=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
kelm=$work/prefix/bin/kelm
test -x "$kelm" || { echo "bin/kelm was not installed"; exit 1; }
cd "$work"
# ldd's output is taken whole first: grep -q stops reading at its match,
# and under pipefail the writer's broken pipe would fail the test.
libraries=$(ldd "$kelm")
grep -q "libVarnCpp.so[.0-9]* => $work/prefix/" <<<"$libraries" || { echo "installed kelm does not load the installed library:"; echo "$libraries"; exit 1; }
"$kelm" check "$example"
out=$("$kelm" tree --depth 0 "$example")
[ "$out" = "DetectorStage  (root)  7 properties, 4 daughters" ] || { echo "unexpected outline: $out"; exit 1; }
echo "installed kelm works"
