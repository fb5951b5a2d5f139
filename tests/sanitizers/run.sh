#!/usr/bin/env bash
# Configures (once), builds (what changed) and tests the sanitizer tree.
# Usage: tests/sanitizers/run.sh [BUILD_DIR]   (default: build-asan)
# Extra arguments after BUILD_DIR go to ctest.
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build-asan}
shift || true
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# bootstrap.sh reconfigures whenever it is given cmake arguments, so pass
# the option only while the tree does not have it yet.
if grep -qx 'KELM_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
    bash "$here/tools/bootstrap.sh" "$build"
else
    bash "$here/tools/bootstrap.sh" "$build" -DKELM_SANITIZE=ON
fi
echo "Sanitizer tree $build: ASan + LSan + UBSan"
cmake --build "$build" -j "$jobs"
cd "$build"
ctest --output-on-failure -j "$jobs" "$@"
