#!/usr/bin/env bash
# pip install . as README.md gives it, offline, for each interpreter the
# build is for, in a temporary folder removed afterwards:
#   Python 3: a venv with the system's site packages (its setuptools and
#     wheel), pip install --no-build-isolation --no-index ., a session from
#     outside the sources, pip uninstall;
#   Python 3: pip wheel --no-build-isolation --no-index ., the wheel into a
#     venv of its own (no system site packages), a session there;
#   Python 2.7: pip install --no-use-pep517 --no-index --user . with HOME
#     and PYTHONUSERBASE in the temporary folder, a session, pip uninstall.
# Where the system allows it (unshare -n), every step runs without a
# network.  Usage: run_pip_checks.sh PYTHON2 PYTHON3 SOURCE_DIR
set -euo pipefail
python2=$1
python3=$2
root=$(cd "$3" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
example=$root/examples/geometry/detector.module

# The sources as a clone has them, without build trees: pip builds in them
# (Python 3's pip in place), and runs of this test must not share one.
mkdir "$work/src" "$work/elsewhere" "$work/home"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard | (cd "$root" && tar --null -cf - -T -) |
        tar -xf - -C "$work/src"
else
    (cd "$root" && tar --exclude='./build*' -cf - .) | tar -xf - -C "$work/src"
fi

# Nothing of the user's: no pip configuration, home or cache; no version
# check, which would ask the index.
export HOME=$work/home PYTHONUSERBASE=$work/home/.local PIP_CONFIG_FILE=/dev/null
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 PYTHONDONTWRITEBYTECODE=1
offline=()
if unshare -n true 2>/dev/null; then
    offline=(unshare -n)
    echo "every step runs in a network namespace of its own, without a network"
else
    echo "unshare -n is not allowed here: the steps run with the network there is, and --no-index"
fi
run() { "${offline[@]}" "$@"; }
step() { echo "--- $*"; }
session() { (cd "$work/elsewhere" && run "$1" "$here/session.py" "$2" "$example"); }
no_kelm_left() {
    local left
    left=$(find "$1" -iname '*kelm*' 2>/dev/null)
    [ -z "$left" ] || { echo "left after pip uninstall:"; echo "$left"; exit 1; }
}

step "Python 3 ($python3): venv, pip install ."
run "$python3" -m venv --system-site-packages "$work/venv3"
site3=$("$work/venv3/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
start=$(date +%s)
(cd "$work/src" && run "$work/venv3/bin/pip" install --no-build-isolation --no-index . >"$work/pip3.log" 2>&1) ||
    { cat "$work/pip3.log"; exit 1; }
echo "built and installed in $(($(date +%s) - start)) s"
session "$work/venv3/bin/python" "$site3"
run "$work/venv3/bin/pip" uninstall -y kelm_module >/dev/null
no_kelm_left "$site3"
if (cd "$work/elsewhere" && "$work/venv3/bin/python" -c 'import kelm_module' 2>/dev/null); then
    echo "kelm_module still imports after pip uninstall"; exit 1
fi

step "Python 3: pip wheel ., the wheel in another venv"
(cd "$work/src" && run "$python3" -m pip wheel --no-build-isolation --no-index --no-deps -w "$work/wheels" . \
    >"$work/wheel.log" 2>&1) || { cat "$work/wheel.log"; exit 1; }
wheels=("$work"/wheels/*.whl)
[ ${#wheels[@]} -eq 1 ] || { echo "pip wheel made ${#wheels[@]} wheels"; exit 1; }
echo "$(basename "${wheels[0]}")"
run "$python3" -m venv "$work/venv-wheel"
run "$work/venv-wheel/bin/pip" install --no-index "${wheels[0]}" >/dev/null
session "$work/venv-wheel/bin/python" \
    "$("$work/venv-wheel/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')"

step "Python 2.7 ($python2): pip install --user ."
"$python2" -c 'import pip, setuptools' 2>/dev/null ||
    { echo "$python2 has no pip or no setuptools, which pip install needs"; exit 1; }
site2=$("$python2" -c 'import site; print(site.USER_SITE)')
case "$site2" in "$work"/*) ;; *) echo "the user site $site2 is not in the temporary folder"; exit 1 ;; esac
(cd "$work/src" && run "$python2" -m pip install --no-use-pep517 --no-index --user . >"$work/pip2.log" 2>&1) ||
    { cat "$work/pip2.log"; exit 1; }
session "$python2" "$site2"
run "$python2" -m pip uninstall -y kelm_module >/dev/null 2>&1
no_kelm_left "$work/home/.local"
echo "pip install, pip wheel and pip uninstall work offline under both interpreters"
