"""Every shell command README.md shows (a line `$ command` in an indented
block) runs as written, in order, in one shell, from a clean clone after
`make example`, and prints what the README shows under it.

The clone is a copy of the repository's files in a temporary folder, its
`build` the tree under test, in which `make example` is run first.  HOME is
a folder of its own there, so `~/kelm-venv`, `--user` and `~/kelm` touch
nothing of the user's, and `cmake --install build` without `--prefix`, which
would write into the machine's /usr/local, runs with DESTDIR set to a
folder there.  Where the system allows it (unshare -n), the commands run
without a network.

A command's expected output is the indented lines under it, up to the next
command or the end of the block, compared as doctest compares (whitespace
normalised, "..." for any text); a command shown without output may print
anything.  Every command must exit 0.  The commands right before a `>>>`
session run it: its source lines are their standard input.

Usage: readme_commands.py SOURCE_DIR BUILD_DIR
"""
import doctest
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT, BUILD = (os.path.abspath(path) for path in sys.argv[1:3])
README = os.path.join(ROOT, "README.md")
# A default-prefix install writes below DESTDIR.
SYSTEM_INSTALL = re.compile(r"^cmake --install \S+\s*(#.*)?$")


class Command(object):
    def __init__(self, line, text):
        self.line = line      # in README.md, from 1
        self.text = text
        self.expected = []    # output lines shown under it
        self.session = None   # source of the session it runs, if any


def commands(path):
    """The commands of the README, in order, with their expected output and
    the sessions they run."""
    found = []
    waiting = []  # commands followed by nothing yet, which a session may follow
    current = None
    in_session = False
    with open(path) as f:
        lines = f.read().splitlines()
    for number, line in enumerate(lines, 1):
        if not line.startswith("    ") or not line.strip():
            current, waiting, in_session = None, [], False
            continue
        text = line[4:]
        if text.startswith("$ "):
            current = Command(number, text[2:])
            found.append(current)
            waiting.append(current)
            in_session = False
        elif text.startswith(">>> ") or text == ">>>":
            if not in_session:
                source = []
                for command in waiting:
                    command.session = source
                in_session, current = True, None
            source.append(text[4:])
        elif in_session:
            if text.startswith("... ") or text == "...":
                source.append(text[4:])
        elif current is not None:
            current.expected.append(text)
            waiting = []
    return found


def clean_clone(into):
    """The repository's files, as a clone has them, without build trees."""
    os.makedirs(into)
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if listed.returncode == 0:
        names = [name for name in listed.stdout.decode().split("\0") if name]
    else:
        names = []
        for folder, subfolders, files in os.walk(ROOT):
            subfolders[:] = [s for s in subfolders if not (folder == ROOT and (s.startswith("build") or s == ".git"))]
            names += [os.path.relpath(os.path.join(folder, name), ROOT) for name in files]
    for name in names:
        source = os.path.join(ROOT, name)
        if not os.path.lexists(source):
            continue
        target = os.path.join(into, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target, follow_symlinks=False)


def quoted(text):
    return "'" + text.replace("'", "'\\''") + "'"


class ReadmeCommands(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kelm-readme-")

    def tearDown(self):
        shutil.rmtree(self.work)

    def test_every_command_runs_as_written(self):
        shown = commands(README)
        self.assertGreater(len(shown), 10, "README.md lost its commands")
        example = subprocess.run(["make", "-C", ROOT, "example", "BUILD=" + BUILD], stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT)
        self.assertEqual(example.returncode, 0, example.stdout.decode(errors="replace"))

        clone, home, files = (os.path.join(self.work, name) for name in ("clone", "home", "runs"))
        clean_clone(clone)
        os.symlink(BUILD, os.path.join(clone, "build"))
        os.makedirs(home)
        os.makedirs(files)
        environment = dict(os.environ, HOME=home, PIP_DISABLE_PIP_VERSION_CHECK="1", PYTHONDONTWRITEBYTECODE="1")
        for name in ("PYTHONPATH", "DESTDIR", "PYTHONUSERBASE", "PIP_CONFIG_FILE", "VIRTUAL_ENV"):
            environment.pop(name, None)
        # pyenv finds its versions below HOME unless told where they are.
        if "PYENV_ROOT" not in environment and shutil.which("pyenv"):
            environment["PYENV_ROOT"] = subprocess.run(["pyenv", "root"], stdout=subprocess.PIPE,
                                                       universal_newlines=True).stdout.strip()

        script = ["cd %s" % quoted(clone)]
        for i, command in enumerate(shown):
            run = command.text
            if SYSTEM_INSTALL.match(run):
                run = "DESTDIR=%s %s" % (quoted(os.path.join(self.work, "root")), run)
            stdin = "/dev/null"
            if command.session is not None:
                stdin = os.path.join(files, "%d.in" % i)
                with open(stdin, "w") as f:
                    f.write("\n".join(command.session) + "\n")
            out, err, status = (os.path.join(files, "%d.%s" % (i, kind)) for kind in ("out", "err", "status"))
            script.append("{ %s\n} <%s >%s 2>%s; echo $? >%s" % (run, quoted(stdin), quoted(out), quoted(err),
                                                                  quoted(status)))
        allowed = subprocess.run(["unshare", "-n", "true"], stderr=subprocess.DEVNULL).returncode == 0
        offline = ["unshare", "-n"] if allowed else []
        subprocess.run(offline + ["bash", "-c", "\n".join(script)], env=environment, check=True)

        checker = doctest.OutputChecker()
        flags = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE
        failures = []
        for i, command in enumerate(shown):
            def read(kind):
                path = os.path.join(files, "%d.%s" % (i, kind))
                if not os.path.exists(path):
                    return None
                with open(path, errors="replace") as f:
                    return f.read()
            status, out, err = read("status"), read("out"), read("err")
            where = "README.md:%d: $ %s" % (command.line, command.text)
            if status is None:
                failures.append("%s\n  did not run" % where)
                continue
            wanted = "\n".join(command.expected) + "\n" if command.expected else None
            if status.strip() != "0":
                failures.append("%s\n  exit %s\n--- stdout:\n%s--- stderr:\n%s" % (where, status.strip(), out, err))
            elif wanted is not None and not checker.check_output(wanted, out, flags):
                failures.append("%s\n--- expected:\n%s--- got:\n%s--- stderr:\n%s" % (where, wanted, out, err))
            elif command.session is not None and "Traceback" in err:
                failures.append("%s\n  the session raised:\n%s" % (where, err))
        if failures:
            self.fail("\n\n".join(failures))
        print("%d commands of README.md ran as written%s" % (len(shown), ", offline" if offline else ""))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
