# Shared by tools/run-tests.sh (make test) and tests/sanitizers/run.sh:
# quiet builds and ctest runs that end in one summary line.  Sourced, not
# run.  JOBS is the number of build and test jobs (default: the cores, up
# to 8); KELM_RESULTS, when set, the file that collects each group's counts
# for the total.
kelm_here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

kelm_default_jobs() {
    local cores
    cores=$(nproc 2>/dev/null || echo 2)
    echo $((cores < 8 ? cores : 8))
}
JOBS=${JOBS:-$(kelm_default_jobs)}

# kelm_build TREE LABEL [cmake --build arguments]: builds TREE with its
# output in TREE/build.log, which is shown (its end) only when it fails.
kelm_build() {
    local tree=$1 label=$2
    shift 2
    local log=$tree/build.log
    echo "$label: building (log: $log)"
    if ! cmake --build "$tree" -j "$JOBS" "$@" >"$log" 2>&1; then
        echo "========================================================================"
        tail -n 80 "$log"
        echo "========================================================================"
        echo "$label: the build failed; its whole log is $log"
        [ -z "${KELM_RESULTS:-}" ] || printf '%s\t0\t1\t0\n' "$label (build)" >>"$KELM_RESULTS"
        return 1
    fi
}

# kelm_ctest TREE LABEL [ctest arguments]: runs ctest in TREE, its output
# in TREE/Testing/ctest.log; prints the output of every test that failed
# and the group's line.  Fails when a test failed.
kelm_ctest() {
    local tree=$1 label=$2
    shift 2
    mkdir -p "$tree/Testing"
    # ctest takes a relative JUnit path as relative to the tree.
    local log=$tree/Testing/ctest.log junit
    junit=$(cd "$tree/Testing" && pwd)/junit.xml
    rm -f "$junit"
    local count
    count=$(cd "$tree" && ctest -N "$@" | sed -n 's/^Total Tests: //p')
    echo "$label: running ${count:-the} tests, $JOBS at a time (log: $log)"
    (cd "$tree" && ctest -j "$JOBS" --output-on-failure --output-junit "$junit" "$@") >"$log" 2>&1
    local status=$?
    if [ ! -f "$junit" ]; then
        tail -n 80 "$log"
        echo "$label: ctest did not run (exit $status); its log is $log"
        [ -z "${KELM_RESULTS:-}" ] || printf '%s\t0\t1\t0\n' "$label" >>"$KELM_RESULTS"
        return 1
    fi
    # The tree's own Python 3 reads the results.
    local python
    python=$(sed -n 's/^PYTHON3:FILEPATH=//p' "$tree/CMakeCache.txt")
    "${python:-python3}" "$kelm_here/tools/test_summary.py" "$label" "$junit" "$log" \
        ${KELM_RESULTS:+--results "$KELM_RESULTS"}
}
