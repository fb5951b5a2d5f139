#!/usr/bin/env bash
# make bench: an optimised build of its own, synthetic geometries of
# growing size, one table against baselines timed in the same run, under
# Python 2.7 and Python 3.
#   BENCH_BUILD_DIR  build tree (default build-bench/ in the repository)
#   JOBS             parallel build jobs (default: every core)
#   extra arguments  go to bench/bench.py (--sizes 1000,10000, --reps 3, ...)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
bash "$root/tools/bootstrap.sh" "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target kelm_module kelm_floor kelm_tools \
    kelm_module_py3 kelm_floor_py3 kelm_tools_py3 module_floors
python2=$(bash "$root/tools/find-python2.sh")
python3=$(bash "$root/tools/find-python3.sh")
exec "$python2" "$root/bench/bench.py" --build-dir "$build" --data-dir "$build/bench-data" \
    --python "2.7=$python2" --python "3=$python3" --out "$build/bench-table.md" "$@"
