#!/usr/bin/env bash
# Instruction counts of one operation under callgrind, which are stable on
# a noisy machine where times are not.
#   bash bench/profile.sh OP [NODES]
# OP: load, load_units (the same tree, every double and component value*mm),
# load_detector, load_detector_plain (a detector written with units and
# constants, and the same in plain numbers), dump, get_children, set_children, set_children_flat (on a tree
# of NODES nodes, default 10000), or get_TYPE / set_TYPE / floor_get /
# floor_set / floor_fast / floor_fair_TYPE (100000 calls on the
# 50-property node), or the load and dump floors floor_read,
# floor_tokenise, floor_layout, floor_format (module_floors, three passes
# over the tree of NODES nodes).  Writes $build/callgrind.OP.out and
# prints the functions that dominate.
# KELM_PROFILE_PYTHON=3 profiles the Python 3 build instead of 2.7's.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
op=${1:?usage: bash bench/profile.sh OP [NODES]}
nodes=${2:-10000}
KELM_EXTRA_PACKAGES="valgrind ${KELM_EXTRA_PACKAGES:-}" \
    bash "$root/tools/bootstrap.sh" "$build" -DCMAKE_BUILD_TYPE=Release
major=${KELM_PROFILE_PYTHON:-2}
case $major in
    2) targets="kelm_module kelm_floor module_floors" ;;
    3) targets="kelm_module_py3 kelm_floor_py3 module_floors" ;;
    *) echo "KELM_PROFILE_PYTHON is 2 or 3, not $major" >&2; exit 2 ;;
esac
# shellcheck disable=SC2086 # several target names
cmake --build "$build" -j "${JOBS:-$(nproc 2>/dev/null || echo 2)}" --target $targets
python=$(bash "$root/tools/find-python$major.sh")
# The geometry is written before callgrind starts, so its cost is not counted.
file=$("$python" "$root/bench/bench.py" --build-dir "$build" --data-dir "$build/bench-data" --prepare "$op" \
    --size "$nodes")
# Only the binding entry point that does the work is counted: not the
# interpreter starting, nor the file read that sets up a dump or a copy.
# Callgrind toggles on entering and on leaving each matching function, so
# the patterns name the entry points exactly: the lambdas inside them
# (which end in "const") must not match as well.
case $op in
    load|load_*) entry='VARN::PyKelmModule::_init(*)' ;;
    dump) entry='VARN::PyKelmModule::_str(*)' ;;
    get_children) entry='VARN::PyKelmModule::get_children(*)' ;;
    set_children|set_children_flat) entry='VARN::PyKelmModule::set_children(*)' ;;
    get_*) entry='VARN::PyKelmModule::get_property(*)' ;;
    set_*) entry='VARN::PyKelmModule::set_property(*)' ;;
    floor_get) entry='(anonymous namespace)::get_property(*)' ;;
    floor_set) entry='(anonymous namespace)::set_property(*)' ;;
    floor_fast) entry='(anonymous namespace)::get_fast(*)' ;;
    floor_fair_*) entry='*::get_result<*' ;;
    floor_read) entry='floors::readFile(*)' ;;
    floor_tokenise|floor_layout|floor_format) entry="floors::${op#floor_}(*)" ;;
    *) echo "unknown operation $op" >&2; exit 2 ;;
esac
out="$build/callgrind.$op.out"
# The floor program's passes are counted from the second on: the first
# builds what the others start from.
passes=3
case $op in
    floor_read|floor_tokenise|floor_layout|floor_format)
        command=("$build/bench/module_floors" --profile "${op#floor_}" --calls "$passes"
                 "$file") ;;
    *) command=("$python" "$root/bench/bench.py" --build-dir "$build" --data-dir "$build/bench-data"
                --profile "$op" --size "$nodes") ;;
esac
valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect="$entry" \
    "${command[@]}" 2>&1 | grep -E '^==[0-9]+== (Collected|I +refs)' || true
total=$(callgrind_annotate "$out" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
case $op in
    load|load_*|dump|get_children|set_children*) units=$nodes; what=node ;;
    floor_format) units=$((nodes * passes)); what=node ;;
    floor_read|floor_tokenise|floor_layout) units=$((nodes * (passes + 1))); what=node ;;
    *) units=$("$python" "$root/bench/bench.py" --build-dir "$build" --data-dir "$build/bench-data" --show-calls); what=call ;;
esac
echo "$op: $total instructions, $((total / units)) per $what"
echo "--- inclusive, below the interpreter (top 30)"
callgrind_annotate --inclusive=yes "$out" 2>/dev/null | sed -n '/^Ir/,$p' | sed -n '3,$p' |
    grep -vE 'below main|ld-linux|ceval\.c|libc-start|libc_start|python\.c|main\.c:|methodobject\.c|pythonrun\.c|abstract\.c|classobject\.c|typeobject\.c|PROGRAM TOTALS' |
    head -30 | cut -c1-200
echo "--- self (top 30)"
callgrind_annotate "$out" 2>/dev/null | sed -n '/^Ir/,$p' | sed -n '3,32p' | cut -c1-200
