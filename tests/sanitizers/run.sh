#!/usr/bin/env bash
# Configures (once), builds (what changed, quietly: the log is in
# BUILD_DIR/build.log) and tests the sanitizer tree, ending in one line of
# counts; a failing test's output is printed before it.
# Usage: tests/sanitizers/run.sh [--configure-only] [BUILD_DIR] [ctest arguments...]
# BUILD_DIR defaults to build-asan; JOBS sets the number of jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
configure_only=0
if [ "${1:-}" = "--configure-only" ]; then
    configure_only=1
    shift
fi
build=${1:-build-asan}
shift || true
. "$here/tools/test-lib.sh"

# bootstrap.sh reconfigures whenever it is given cmake arguments, so pass
# the option only while the tree does not have it yet.
if grep -qx 'KELM_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    bash "$here/tools/bootstrap.sh" "$build"
else
    bash "$here/tools/bootstrap.sh" "$build" -DKELM_SANITIZE=ON
fi
[ $configure_only -eq 0 ] || exit 0
kelm_build "$build" "sanitizer tree (ASan + LSan + UBSan)"
kelm_ctest "$build" "sanitizer tree (ASan + LSan + UBSan)" "$@"
