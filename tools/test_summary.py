"""One suite group's results from ctest's JUnit file: the output of every
test that failed, then one line, "LABEL: N passed, N failed" (and the
skipped, when there are any).  With --results FILE the counts are added to
FILE as a line "LABEL<TAB>passed<TAB>failed<TAB>skipped" for the total of
the run.  Exits 1 when a test failed.

Usage: test_summary.py LABEL JUNIT_FILE CTEST_LOG [--results FILE]"""
import re
import sys
import xml.etree.ElementTree as ElementTree

# What a failing test's output is cut to; the whole is in the ctest log.
SHOWN_LINES = 300


def reasons(log):
    """ctest's reason for each failed test (Failed, Timeout, Not Run...),
    from the list at the end of its output."""
    found = {}
    try:
        with open(log, errors="replace") as f:
            text = f.read()
    except OSError:
        return found
    listed = text.split("The following tests FAILED:", 1)
    if len(listed) == 2:
        for match in re.finditer(r"^\s*\d+ - (.+) \(([^()]*)\)\s*$", listed[1], re.M):
            found[match.group(1)] = match.group(2)
    return found


def main(argv):
    label, junit, log = argv[1:4]
    results = argv[argv.index("--results") + 1] if "--results" in argv else None
    cases = ElementTree.parse(junit).getroot().iter("testcase")
    why = reasons(log)
    passed, failed, skipped = 0, [], 0
    for case in cases:
        name = case.get("name")
        skip = case.find("skipped")
        if case.get("status") == "run":
            passed += 1
        elif skip is not None and (skip.get("message") or "").startswith("SKIP_"):
            skipped += 1
        else:
            output = case.findtext("system-out") or ""
            if skip is not None:
                output = (skip.get("message") or "") + "\n" + output
            failed.append((name, why.get(name, "Failed"), output))
    for name, reason, output in failed:
        lines = output.rstrip("\n").splitlines()
        print("=" * 72)
        print("FAILED %s (%s)" % (name, reason))
        if len(lines) > SHOWN_LINES:
            print("... %d lines cut; all of it in %s" % (len(lines) - SHOWN_LINES, log))
            lines = lines[-SHOWN_LINES:]
        print("\n".join(lines) if lines else "(no output)")
    if failed:
        print("=" * 72)
    line = "%s: %d passed, %d failed" % (label, passed, len(failed))
    if skipped:
        line += ", %d skipped" % skipped
    if failed:
        line += " (%s)" % ", ".join(name for name, _, _ in failed)
    print(line)
    if results:
        with open(results, "a") as f:
            f.write("%s\t%d\t%d\t%d\n" % (label, passed, len(failed), skipped))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
