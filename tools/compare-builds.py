#!/usr/bin/env python3
"""Runs two build trees on the same module files and compares what they say.

    python3 tools/compare-builds.py BASE_BUILD NEW_BUILD [--mutants N] [--seed S]

For a change that must not alter behaviour: both trees read every *.module
file of the repository and N mutants of tests/fuzz/corpus (bytes deleted,
inserted, replaced, lines swapped, dictionary words put in, made the same
way for the same seed), through the kelm program (check, dump, tree
--properties, and diff against the file mutated, as text and --json: the
exit status, standard output and standard error) and through kelm_module and
kelm_tools under Python 2.7 and Python 3 (str() of the tree or the text of
the exception; kelm_tools.diff against the file mutated).  Every case is
run in the same temporary folder for both trees, so file names in messages
agree.  Prints the number of cases and of differences, and the first few
differences; exits 1 when there is any.
"""

import argparse
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Run by each interpreter of each tree: one JSON object per line of input
# (a case: its file and the file it was mutated from, or null); texts go
# out as repr(), which holds any byte under both interpreters.
PYTHON_RUNNER = r'''
import json, sys
import kelm_module, kelm_tools

def outcome(call):
    try:
        return repr("ok\n" + call())
    except Exception as error:
        return repr("%s: %s" % (type(error).__name__, error))

def read(path):
    return kelm_module.KelmModule(path)

for line in sys.stdin:
    case = json.loads(line)
    result = {"read": outcome(lambda: str(read(case["file"])))}
    if case["original"] is not None:
        result["diff"] = outcome(lambda: repr(kelm_tools.diff(read(case["original"]), read(case["file"]))))
    sys.stdout.write(json.dumps(result, sort_keys=True) + "\n")
    sys.stdout.flush()
'''


def python_of(major):
    return subprocess.check_output(["bash", os.path.join(ROOT, "tools", "find-python%d.sh" % major)],
                                   universal_newlines=True).strip()


def read_dictionary():
    words = []
    with open(os.path.join(ROOT, "tests", "fuzz", "module.dict"), "rb") as f:
        for line in f:
            m = re.match(rb'^[A-Za-z0-9_]+="(.*)"$', line.strip())
            if m:
                words.append(m.group(1).decode("unicode_escape").encode("latin-1"))
    return words


INTERESTING = bytearray(b'{}()=,"#\\\n\r\t +-*/^.eE0123456789xmabz_\x00\xef\xbb\xbf\xff')


def mutate(data, rng, words):
    data = bytearray(data)
    for _ in range(rng.randint(1, 3)):
        kind = rng.randrange(6)
        at = rng.randrange(len(data) + 1)
        if kind == 0 and data:
            del data[min(at, len(data) - 1):min(at, len(data) - 1) + rng.randint(1, 4)]
        elif kind == 1:
            data[at:at] = bytes([rng.choice(INTERESTING)])
        elif kind == 2 and data:
            data[min(at, len(data) - 1)] = rng.choice(INTERESTING)
        elif kind == 3:
            data[at:at] = rng.choice(words)
        elif kind == 4:
            lines = bytes(data).split(b"\n")
            if len(lines) > 2:
                i, j = rng.randrange(len(lines)), rng.randrange(len(lines))
                lines[i], lines[j] = lines[j], lines[i]
                data = bytearray(b"\n".join(lines))
        elif data:
            start = rng.randrange(len(data))
            data[at:at] = data[start:start + rng.randint(1, 40)]
    return bytes(data)


def make_cases(work, count, seed):
    """(file, original or None) pairs: the repository's module files where
    they are, the corpus and its mutants in `work`, beside each other so
    that the corpus's includes resolve among them."""
    listed = subprocess.check_output(["git", "ls-files", "*.module"], cwd=ROOT, universal_newlines=True).split()
    cases = [(os.path.join(ROOT, name), None) for name in sorted(listed)]
    corpus = os.path.join(ROOT, "tests", "fuzz", "corpus")
    seeds = sorted(n for n in os.listdir(corpus) if n.endswith(".module"))
    for name in seeds:
        shutil.copy(os.path.join(corpus, name), os.path.join(work, name))
    rng = random.Random(seed)
    words = read_dictionary()
    for i in range(count):
        name = seeds[i % len(seeds)]
        with open(os.path.join(work, name), "rb") as f:
            data = f.read()
        path = os.path.join(work, "mutant-%05d-%s" % (i, name))
        with open(path, "wb") as f:
            f.write(mutate(data, rng, words))
        cases.append((path, os.path.join(work, name)))
    return cases


def run_kelm(kelm, args, cwd):
    try:
        p = subprocess.run([kelm] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        return "%d\n%s\n--\n%s" % (p.returncode, p.stdout.decode("latin-1"), p.stderr.decode("latin-1"))
    except subprocess.TimeoutExpired:
        return "timeout"


def outputs(build, cases, work):
    kelm = os.path.join(build, "cli", "kelm")
    results = {}
    for major, folder in ((2, build), (3, os.path.join(build, "python3"))):
        env = dict(os.environ, PYTHONPATH=folder, PYTHONDONTWRITEBYTECODE="1")
        p = subprocess.Popen([python_of(major), "-c", PYTHON_RUNNER], cwd=work, env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, universal_newlines=True)
        lines = "".join(json.dumps({"file": f, "original": o}) + "\n" for f, o in cases)
        out, _ = p.communicate(lines)
        if p.returncode != 0:
            sys.exit("the Python %d runner of %s failed" % (major, build))
        for (f, _), line in zip(cases, out.splitlines()):
            for key, value in json.loads(line).items():
                results[(f, "python%d %s" % (major, key))] = value
    for f, original in cases:
        results[(f, "kelm check")] = run_kelm(kelm, ["check", f], work)
        results[(f, "kelm dump")] = run_kelm(kelm, ["dump", f], work)
        results[(f, "kelm tree --properties")] = run_kelm(kelm, ["tree", "--properties", f], work)
        if original is not None:
            results[(f, "kelm diff")] = run_kelm(kelm, ["diff", original, f], work)
            results[(f, "kelm diff --json")] = run_kelm(kelm, ["diff", "--json", original, f], work)
    return results


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("base")
    parser.add_argument("new")
    parser.add_argument("--mutants", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=20)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="kelm-compare-")
    try:
        cases = make_cases(work, args.mutants, args.seed)
        base = outputs(os.path.abspath(args.base), cases, work)
        new = outputs(os.path.abspath(args.new), cases, work)
    finally:
        shutil.rmtree(work)
    differing = sorted(key for key in base if base[key] != new.get(key))
    reads = sum(1 for (f, what), text in base.items() if what == "python3 read" and text.startswith("'ok\\n"))
    print("%d files (%d of the repository, %d mutants of the fuzz corpus), %d read without error; "
          "%d outputs compared, %d differ" % (len(cases), len(cases) - args.mutants, args.mutants, reads,
                                             len(base), len(differing)))
    for key in differing[:10]:
        print("--- %s: %s\nbase: %r\nnew:  %r" % (key[0], key[1], base[key][:400], new[key][:400]))
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())
