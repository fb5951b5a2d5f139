"""Where the interpreter running this installs its modules below a prefix:
prints the folder relative to the prefix given as the one argument.

The folder is the one below the prefix where this interpreter looks for
site packages by itself: of the site folders on its own search path
(run it with -E, so that PYTHONPATH does not count), those in the prefix's
lib folders, the nearest to the prefix.  Debian's python3 gives
lib/python3.11/dist-packages for /usr/local; a pyenv interpreter gives
lib/python2.7/site-packages for its own prefix; a virtual environment's,
its site-packages.  Where it looks for none below the prefix, the folder is
the interpreter's platlib for that prefix in the standard layout
(sysconfig's posix_prefix scheme), lib/pythonX.Y/site-packages, which
PYTHONPATH then has to name.  Runs under Python 2.7 and Python 3."""
import os
import sys
import sysconfig


def main():
    prefix = os.path.realpath(sys.argv[1])
    searched = []
    for entry in sys.path:
        if os.path.basename(entry) not in ("site-packages", "dist-packages"):
            continue
        path = os.path.realpath(entry)
        if not path.startswith(prefix.rstrip("/") + "/"):
            continue
        relative = os.path.relpath(path, prefix)
        if relative.split("/")[0].startswith("lib"):
            searched.append(relative)
    if searched:
        # The first of the nearest, in the order of the search path.
        print(min(searched, key=lambda relative: relative.count("/")))
        return
    layout = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    print(os.path.relpath(layout, prefix))


if __name__ == "__main__":
    main()
