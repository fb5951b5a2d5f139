#!/usr/bin/env bash
# Prints the path of a Python 2.7 interpreter that really runs, or says on
# stderr what was tried and exits 1.  Order: $PYTHON2, python2.7 on PATH,
# pyenv's 2.7.18.
tried=()
works() { "$1" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (2, 7) else 1)' >/dev/null 2>&1; }

if [ -n "${PYTHON2:-}" ]; then
    if works "$PYTHON2"; then echo "$PYTHON2"; exit 0; fi
    echo "PYTHON2=$PYTHON2 does not run as a Python 2.7 interpreter." >&2
    exit 1
fi
if p=$(command -v python2.7 2>/dev/null); then
    if works "$p"; then
        # A pyenv shim runs only while 2.7 is selected; name the real binary.
        real=$("$p" -c 'import sys; print(sys.executable)' 2>/dev/null)
        echo "${real:-$p}"; exit 0
    fi
    tried+=("python2.7 on PATH ($p, does not run)")
else
    tried+=("python2.7 on PATH (none)")
fi
if command -v pyenv >/dev/null 2>&1; then
    if prefix=$(pyenv prefix 2.7.18 2>/dev/null) && works "$prefix/bin/python2.7"; then
        echo "$prefix/bin/python2.7"; exit 0
    fi
    tried+=("pyenv prefix 2.7.18 (${prefix:-not installed})")
else
    prefix="${PYENV_ROOT:-$HOME/.pyenv}/versions/2.7.18"
    if works "$prefix/bin/python2.7"; then echo "$prefix/bin/python2.7"; exit 0; fi
    tried+=("pyenv prefix 2.7.18 (no pyenv on PATH, nothing at $prefix)")
fi
{
    echo "No Python 2.7 interpreter found. Tried:"
    for t in "${tried[@]}"; do echo "  - $t"; done
    echo "Set PYTHON2=/path/to/python2.7 and run again."
} >&2
exit 1
