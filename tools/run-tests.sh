#!/usr/bin/env bash
# make test: every suite group in turn, each built quietly (its log kept in
# its tree) and summed up in one line, then the total:
#   normal tree      BUILD (build/): ctest, every suite under both interpreters
#   sanitizer tree   BUILD-asan: the same under ASan, LSan and UBSan
#   fuzz             BUILD-fuzz: the fuzzers' smoke run (tests/fuzz/run.sh)
# A failing test's output is printed before its group's line.  A build that
# fails ends the run there.  Usage: tools/run-tests.sh [BUILD_DIR]; JOBS
# sets the number of jobs (default: the cores, up to 8).
set -uo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
. "$here/tools/test-lib.sh"
export JOBS
export KELM_RESULTS=$build/test-results.txt
: >"$KELM_RESULTS"
start=$SECONDS

# Each group returns 0 when all passed, 1 when a test failed, 2 when its
# tree could not be built.
normal() {
    kelm_build "$build" "normal tree" || return 2
    kelm_ctest "$build" "normal tree"
}

sanitizer() {
    local tree=$build-asan
    mkdir -p "$tree"
    if ! bash "$here/tests/sanitizers/run.sh" --configure-only "$tree" >"$tree/configure.log" 2>&1; then
        cat "$tree/configure.log"
        printf 'sanitizer tree (configure)\t0\t1\t0\n' >>"$KELM_RESULTS"
        return 2
    fi
    kelm_build "$tree" "sanitizer tree" || return 2
    kelm_ctest "$tree" "sanitizer tree"
}

fuzz() {
    local tree=$build-fuzz
    mkdir -p "$tree"
    echo "fuzz: building and running the smoke run (log: $tree/run.log)"
    FUZZ_RESULTS=$KELM_RESULTS bash "$here/tests/fuzz/run.sh" smoke "$tree" >"$tree/run.log" 2>&1
    local status=$?
    if [ $status -ne 0 ]; then
        echo "========================================================================"
        tail -n 80 "$tree/run.log"
        echo "========================================================================"
    fi
    awk -F '\t' '$1 ~ /^fuzz/ { p += $2; f += $3 } END { printf "fuzz: %d passed, %d failed\n", p, f }' "$KELM_RESULTS"
    [ $status -eq 0 ] || return $((status == 2 ? 2 : 1))
}

total() {
    awk -F '\t' -v seconds=$((SECONDS - start)) -v left="$1" '
        { passed += $2; failed += $3; skipped += $4 }
        END {
            line = sprintf("total: %d passed, %d failed", passed, failed)
            if (skipped) line = line sprintf(", %d skipped", skipped)
            line = line sprintf(" in %dm%02ds", seconds / 60, seconds % 60)
            if (left != "") line = line " (not run: " left ")"
            print line
        }' "$KELM_RESULTS"
}

groups=(normal sanitizer fuzz)
failed=0
for i in "${!groups[@]}"; do
    "${groups[$i]}"
    status=$?
    [ $status -eq 0 ] || failed=1
    if [ $status -eq 2 ]; then
        total "${groups[*]:$((i + 1))}"
        exit 1
    fi
done
total ""
exit $failed
