#!/usr/bin/env bash
# Installs what the build needs when it is missing (as root, with apt-get),
# finds Python 2.7 and Python 3 and configures the build tree given as $1.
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
