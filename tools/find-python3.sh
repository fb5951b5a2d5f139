#!/usr/bin/env bash
# Prints the path of the Python 3 interpreter to build against, or says on
# stderr what was tried and exits 1.  Order: $PYTHON3, then the python3 of
# Debian's python3-minimal package (the one whose headers python3-dev
# installs).  A python3 that comes first on PATH, such as a pyenv shim, is
# not the default: it may lack the development headers.
tried=()
works() { "$1" -c 'import sys; sys.exit(0 if sys.version_info[0] == 3 else 1)' >/dev/null 2>&1; }

if [ -n "${PYTHON3:-}" ]; then
    if works "$PYTHON3"; then echo "$PYTHON3"; exit 0; fi
    echo "PYTHON3=$PYTHON3 does not run as a Python 3 interpreter." >&2
    exit 1
fi
if listed=$(dpkg-query -L python3-minimal 2>/dev/null); then
    p=$(printf '%s\n' "$listed" | grep -E '/bin/python3$' | head -n 1)
    if [ -n "$p" ] && works "$p"; then echo "$p"; exit 0; fi
    tried+=("python3 of Debian's python3-minimal (${p:-no bin/python3 listed}, does not run)")
else
    tried+=("python3 of Debian's python3-minimal (package not installed)")
fi
{
    echo "No Python 3 interpreter found. Tried:"
    for t in "${tried[@]}"; do echo "  - $t"; done
    echo "Install python3-dev (tools/bootstrap.sh does, as root), or set PYTHON3=/path/to/python3."
} >&2
exit 1
