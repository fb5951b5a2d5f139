#!/usr/bin/env bash
# Builds the fuzzers (clang, libFuzzer, ASan, UBSan) in their own tree and
# runs each of them: the module file reader's, the path parser's and the
# direct reading of expressions against the evaluator.
#   tests/fuzz/run.sh smoke [BUILD_DIR]   replay corpora and regressions, then fuzz for 60 s in all
#   tests/fuzz/run.sh long  [BUILD_DIR]   replay, then fuzz for longer on every core
# BUILD_DIR defaults to build-fuzz.  FUZZ_SECONDS overrides the total
# fuzzing time, which the targets share by weight.  A crash input is copied
# into the target's regressions folder (commit it: it stays a regression
# case) and the run fails.
set -euo pipefail
mode=${1:-smoke}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${2:-$root/build-fuzz}
case "$mode" in
    smoke) seconds=${FUZZ_SECONDS:-60}; jobs=1 ;;
    long)  seconds=${FUZZ_SECONDS:-1800}; jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)} ;;
    *) echo "usage: $0 smoke|long [BUILD_DIR]" >&2; exit 2 ;;
esac

# Each target: name, corpus, dictionary, regressions folder (all in
# tests/fuzz/) and its weight in the fuzzing time.  The reader has far more
# to explore than the path syntax or the direct reading of expressions
# held against the evaluator.
targets=(
    "module_reader_fuzzer corpus module.dict regressions 3"
    "path_parser_fuzzer path-corpus path.dict path-regressions 1"
    "expression_fuzzer expression-corpus expression.dict expression-regressions 1"
)

# clang-14 and libclang-rt-14-dev (its sanitizer and fuzzer runtimes) are
# in tools/bootstrap.sh's package list; make runs bootstrap first.
cxx=${FUZZ_CXX:-clang++-14}
command -v "$cxx" >/dev/null || { echo "fuzz: no $cxx; run tools/bootstrap.sh as root, or install clang-14 and libclang-rt-14-dev" >&2; exit 1; }
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
fi
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}"

# One option set for every run: the first report ends it.
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

total_weight=0
for target in "${targets[@]}"; do
    read -r _ _ _ _ weight <<<"$target"
    total_weight=$((total_weight + weight))
done

for target in "${targets[@]}"; do
    read -r name corpus dict regressions_dir weight <<<"$target"
    fuzzer=$build/$name
    artifacts=$build/$name-artifacts
    work=$build/$name-corpus
    log=$build/$name
    share=$((seconds * weight / total_weight))
    [ "$share" -gt 0 ] || share=1
    mkdir -p "$artifacts" "$work"
    keep_crashes() {
        local found=0
        for crash in "$artifacts"/*; do
            [ -e "$crash" ] || continue
            cp "$crash" "$here/$regressions_dir/$(basename "$crash")"
            echo "fuzz: failing input saved as tests/fuzz/$regressions_dir/$(basename "$crash"); commit it" >&2
            rm -f "$crash"
            found=1
        done
        return $found
    }
    limits=(-rss_limit_mb=2048 -timeout=20 -max_len=20000 -artifact_prefix="$artifacts/")

    echo "fuzz: $name: replaying the corpus and the saved failing inputs"
    regressions=()
    for saved in "$here/$regressions_dir"/*; do
        [ -e "$saved" ] && regressions+=("$saved")
    done
    status=0
    "$fuzzer" "${limits[@]}" -runs=0 "$here/$corpus" >"$log-replay.log" 2>&1 || status=$?
    if [ $status -eq 0 ] && [ ${#regressions[@]} -gt 0 ]; then
        "$fuzzer" "${limits[@]}" "${regressions[@]}" >>"$log-replay.log" 2>&1 || status=$?
    fi
    if [ $status -ne 0 ]; then
        cat "$log-replay.log" >&2
        keep_crashes || true
        echo "fuzz: $name: replay failed (exit $status)" >&2
        exit 1
    fi
    echo "fuzz: $name: $(find "$here/$corpus" -type f | wc -l) corpus inputs and ${#regressions[@]} regression inputs pass"

    echo "fuzz: $name: fuzzing for ${share}s on $jobs job(s)"
    parallel=()
    [ "$jobs" -gt 1 ] && parallel=(-fork="$jobs" -use_value_profile=1)
    status=0
    "$fuzzer" "${limits[@]}" "${parallel[@]}" -max_total_time="$share" -dict="$here/$dict" \
        -print_final_stats=1 "$work" "$here/$corpus" >"$log-fuzz.log" 2>&1 || status=$?
    tail -n 12 "$log-fuzz.log"
    kept=0
    keep_crashes || kept=1
    if [ $status -ne 0 ] || [ $kept -ne 0 ]; then
        grep -B2 -A40 -m1 -E "^==[0-9]+==ERROR|$name: |runtime error" "$log-fuzz.log" >&2 || tail -n 60 "$log-fuzz.log" >&2
        echo "fuzz: $name found a failing input (exit $status); log in $log-fuzz.log" >&2
        exit 1
    fi
    echo "fuzz: $name: no failure in ${share}s"
done
