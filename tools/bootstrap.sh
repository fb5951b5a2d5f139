#!/usr/bin/env bash
# Installs what the build needs when it is missing (as root, with apt-get),
# finds Python 2.7 and Python 3, configures the build tree given as $1 and
# installs the npm packages of the browser and editor tests into its
# node/ folder (npm ci, from tests/node/package-lock.json).
# Extra Debian packages may be named in KELM_EXTRA_PACKAGES.
set -euo pipefail
build_dir=${1:-build}
shift || true
here=$(cd "$(dirname "$0")/.." && pwd)

need=()
have() { [[ "$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null)" == *'install ok installed'* ]]; }
for pkg in cmake g++ make libclhep-dev python3-dev py3c-dev libgtest-dev binutils clang-14 libclang-rt-14-dev locales libcli11-dev nlohmann-json3-dev ${KELM_EXTRA_PACKAGES:-}; do
    have "$pkg" || need+=("$pkg")
done
# Programs the tests run, by the package that brings them: found on PATH
# they need no package (Node.js and a browser may come from elsewhere).
for pair in node:nodejs npm:npm chromium:chromium vim:vim; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
done
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing ${need[*]}"
        apt-get update -qq
        apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
    else
        echo "Missing packages: ${need[*]}. Install them with:" >&2
        echo "  sudo apt-get update && sudo apt-get install -y ${need[*]}" >&2
        exit 1
    fi
fi

python2=$(bash "$here/tools/find-python2.sh")
python3=$(bash "$here/tools/find-python3.sh")
cache=$build_dir/CMakeCache.txt
if [ ! -f "$cache" ] || ! grep -qx "PYTHON2:FILEPATH=$python2" "$cache" ||
        ! grep -qx "PYTHON3:FILEPATH=$python3" "$cache" || [ $# -gt 0 ]; then
    cmake -S "$here" -B "$build_dir" -DPYTHON2="$python2" -DPYTHON3="$python3" "$@" >/dev/null
fi

# The tests' npm packages, installed anew whenever the lock file changed.
node_dir=$build_dir/node
lock=$here/tests/node/package-lock.json
if [ ! -d "$node_dir/node_modules" ] || ! cmp -s "$lock" "$node_dir/package-lock.json"; then
    mkdir -p "$node_dir"
    cp "$here/tests/node/package.json" "$lock" "$node_dir/"
    echo "Installing the tests' npm packages into $node_dir"
    (cd "$node_dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi
