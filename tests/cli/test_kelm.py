"""The kelm program, run as a user runs it.

One table of cases (arguments, environment, expected exit status, standard
output, standard error) covers every command, its errors and its exit
statuses; the tests after it cover what a table row cannot: a check of
good and bad files in one run, diff's symmetry, --json read back, dump
against the module's own str(), a closed pipe and a full disk.

Runs under Python 2.7 and 3.  KELM names the program, KELM_VERSION its
version; kelm_module must be importable.
"""
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

KELM = os.environ["KELM"]

FILES = {
    "good.module": (
        "module Stage {\n"
        "    double Length = 1200\n"
        "    string Material = \"G4_AIR\"\n"
        "    bool Active = true\n"
        "    module Tracker {\n"
        "        int NumberOfLayers = 2\n"
        "        module Layer { double Thickness = 0.32 }\n"
        "        module Layer { double Thickness = 0.5 }\n"
        "    }\n"
        "    include \"beam.module\"\n"
        "    module \"Inner Box\" { }\n"
        "}\n"),
    "beam.module": "module Beam { hep3vector Direction = (0, 0, 1) }\n",
    "bad.module": "module Bad {\n    double L = 1.5x\n}\n",
    "top.module": "module Top {\n    include \"broken.module\"\n}\n",
    "broken.module": "module Broken {\n    int N = 1\n    int N = 2\n}\n",
    "uses-shared.module": "module UsesShared { include \"shared.module\" }\n",
    "shared/Models/Configurations/shared.module": "module Shared { }\n",
    "a.module": (
        "module Stage {\n"
        "    double Length = 1200\n"
        "    string Material = \"G4_AIR\"\n"
        "    module Tracker {\n"
        "        int NumberOfLayers = 2\n"
        "        module Layer { double Thickness = 0.32 }\n"
        "        module Layer { double Thickness = 0.32 }\n"
        "    }\n"
        "    module Old { }\n"
        "}\n"),
    "b.module": (
        "module Stage {\n"
        "    double Length = 1250\n"
        "    string Material = \"G4 air\"\n"
        "    bool Active = true\n"
        "    module Tracker {\n"
        "        module Layer { double Thickness = 0.32 }\n"
        "        module Layer { double Thickness = 0.5 }\n"
        "        module Layer { }\n"
        "    }\n"
        "    module New { int N = 1 }\n"
        "}\n"),
    "renamed.module": "module Stage2 { double Length = 1200 string Material = \"G4_AIR\" }\n",
    # a.module's values in other texts.
    "texts.module": (
        "module Stage {\n"
        "    double Length = 1.2*m\n"
        "    string Material = \"G4_AIR\"\n"
        "    module Tracker {\n"
        "        int NumberOfLayers = +2\n"
        "        module Layer { double Thickness = 0.320 }\n"
        "        module Layer { double Thickness = 320*um }\n"
        "    }\n"
        "    module Old { }\n"
        "}\n"),
    "set.module": (
        "module Stage {\n"
        "    constant Pitch = 55*um\n"
        "    double Thickness = 320*um   # silicon\n"
        "    include \"beam.module\"\n"
        "}\n"),
    "twice.module": "module Twice {\n    include \"beam.module\"\n    include \"beam.module\"\n}\n",
    # Names and values that must not get out of their strings in a page.
    "hostile.module": (
        b'module "</script><!--<script>" {\n'
        b'    string "<b>&amp;</b>" = "</SCRIPT ><img src=x onerror=alert(1)>\\x01\\xff\\xfe\\xc3\\xa9\\xed\\xa0\\x80"\n'
        b'    module "\\xff\\xe2\\x80\\xa8" { }\n'
        b'    module "\\"q\\"" { }\n'
        b'}\n'),
}

GOOD_DUMP = (
    "module Stage {\n"
    "    bool       Active = true\n"
    "    string     Material = \"G4_AIR\"\n"
    "    double     Length = 1200\n"
    "    module Tracker {\n"
    "        int        NumberOfLayers = 2\n"
    "        module Layer {\n"
    "            double     Thickness = 0.32\n"
    "        }\n"
    "        module Layer {\n"
    "            double     Thickness = 0.5\n"
    "        }\n"
    "    }\n"
    "    module Beam {\n"
    "        hep3vector Direction = (0,0,1)\n"
    "    }\n"
    "    module \"Inner Box\" { }\n"
    "}\n")

GOOD_TREE = (
    "Stage  (root)  3 properties, 3 daughters\n"
    "    Tracker  Tracker  1 property, 2 daughters\n"
    "        Layer  Tracker/Layer  1 property, 0 daughters\n"
    "        Layer  Tracker/Layer[1]  1 property, 0 daughters\n"
    "    Beam  Beam  1 property, 0 daughters\n"
    "    \"Inner Box\"  \"Inner Box\"  0 properties, 0 daughters\n")

DIFF_A_B = (
    "+ (root): bool Active true\n"
    "~ (root): string Material \"G4_AIR\" -> \"G4 air\"\n"
    "~ (root): double Length 1200 -> 1250\n"
    "- Tracker: int NumberOfLayers 2\n"
    "~ Tracker/Layer[1]: double Thickness 0.32 -> 0.5\n"
    "+ Tracker/Layer[2]\n"
    "+ New\n"
    "- Old\n")


class Has(object):
    """Standard output that holds this text somewhere."""

    def __init__(self, *fragments):
        self.fragments = fragments


class Case(object):
    """`out`: the whole standard output, or Has(...).  `err`: None for an
    empty standard error, or a text it holds."""

    def __init__(self, args, status, out="", err=None, env=None):
        self.args, self.status, self.out, self.err, self.env = args, status, out, err, env or {}


def commands_help(name, example):
    return Case([name, "--help"], 0, Has("Usage: kelm " + name + " [OPTIONS]", "Example:\n  kelm " + example))


CASES = [
    # check
    Case(["check", "good.module"], 0),
    Case(["check", "good.module", "beam.module"], 0),
    Case(["check", "bad.module"], 1, err="bad.module:2:16: '1.5x' is not a double\n"),
    Case(["check", "--quiet", "bad.module", "top.module"], 1),
    Case(["check", "-q", "good.module"], 0),
    Case(["check", "missing.module", "good.module"], 1,
         err="missing.module:1:1: cannot find module file 'missing.module'; tried missing.module\n"),
    Case(["check", "uses-shared.module"], 0, env={"KELMFILES": "shared"}),
    Case(["check", "uses-shared.module"], 1, err="cannot find included file 'shared.module'",
         env={"KELMFILES": ""}),
    Case(["check"], 2, err="kelm check: FILE is required (kelm check --help)\n"),
    Case(["check", "--frob", "good.module"], 2,
         err="kelm check: The following argument was not expected: --frob (kelm check --help)\n"),
    # dump
    Case(["dump", "good.module"], 0, GOOD_DUMP),
    Case(["dump", "missing.module"], 2, err="cannot find module file 'missing.module'"),
    Case(["dump", "bad.module"], 2, err="bad.module:2:16: '1.5x' is not a double\n"),
    Case(["dump", "good.module", "beam.module"], 2, err="The following argument was not expected: beam.module"),
    # tree
    Case(["tree", "good.module"], 0, GOOD_TREE),
    Case(["tree", "--depth", "0", "good.module"], 0, "Stage  (root)  3 properties, 3 daughters\n"),
    Case(["tree", "--depth", "99999999999999999999", "good.module"], 0, GOOD_TREE),
    Case(["tree", "good.module", "--depth", "1"], 0,
         "Stage  (root)  3 properties, 3 daughters\n"
         "    Tracker  Tracker  1 property, 2 daughters\n"
         "    Beam  Beam  1 property, 0 daughters\n"
         "    \"Inner Box\"  \"Inner Box\"  0 properties, 0 daughters\n"),
    Case(["tree", "--properties", "good.module", "Tracker"], 0,
         "Tracker  Tracker  1 property, 2 daughters\n"
         "    int NumberOfLayers = 2\n"
         "    Layer  Tracker/Layer  1 property, 0 daughters\n"
         "        double Thickness = 0.32\n"
         "    Layer  Tracker/Layer[1]  1 property, 0 daughters\n"
         "        double Thickness = 0.5\n"),
    Case(["tree", "--properties", "--depth", "0", "good.module", "Beam"], 0,
         "Beam  Beam  1 property, 0 daughters\n"
         "    hep3vector Direction = (0,0,1)\n"),
    Case(["tree", "good.module", "Tracker/Strip"], 1,
         err="kelm: no module 'Tracker/Strip': 'Tracker' has no daughter Strip (step 2 of 2);"
             " its daughters are named Layer\n"),
    Case(["tree", "good.module", "/Tracker"], 2, err="kelm: bad path '/Tracker' at column 1"),
    Case(["tree", "--depth", "-1", "good.module"], 2, err="kelm tree: --depth: expected a whole number from 0"),
    Case(["tree", "--depth", "two", "good.module"], 2, err="found 'two'"),
    # get
    Case(["get", "good.module", "Tracker", "NumberOfLayers", "int"], 0, "2\n"),
    Case(["get", "good.module", "Tracker/Layer[1]", "Thickness", "double"], 0, "0.5\n"),
    Case(["get", "good.module", "", "Material", "string"], 0, "G4_AIR\n"),
    Case(["get", "good.module", "", "Active", "Boolean"], 0, "1\n"),
    Case(["get", "good.module", "Beam", "Direction", "hep3vector"], 0, "(0,0,1)\n"),
    Case(["get", "good.module", "Tracker/Layer[1]"], 0, "module Layer {\n    double     Thickness = 0.5\n}\n"),
    Case(["get", "good.module", "\"Inner Box\""], 0, "module \"Inner Box\" { }\n"),
    Case(["get", "good.module", "Tracker", "Missing", "int"], 1,
         err="kelm: No int property 'Missing' in module 'Tracker' (at Tracker)\n"),
    Case(["get", "good.module", "", "Length", "int"], 1, err="No int property 'Length' in module 'Stage' (at (root))"),
    Case(["get", "good.module", "Tracker/Layer[2]"], 1, err="it has 2 daughters named Layer\n"),
    Case(["get", "good.module", "Inner Box"], 2, err="a blank cannot appear in a bare name"),
    Case(["get", "good.module", "--", "-x"], 1, err="kelm: no module '-x'"),
    Case(["get", "good.module", "Tracker", "N", "float"], 2,
         err="kelm: unknown property type 'float'; the types are bool (or boolean), int, string, double,"
             " hep3vector\n"),
    Case(["get", "good.module", "Tracker", "N", "t" * 100], 2,
         err="kelm: unknown property type '" + "t" * 40 + "...'; the types are bool (or boolean),"),
    Case(["get", "good.module", "Tracker", "N"], 2, err="kelm get: NAME without TYPE"),
    Case(["get", "good.module"], 2, err="kelm get: PATH is required"),
    # diff
    Case(["diff", "a.module", "b.module"], 1, DIFF_A_B),
    Case(["diff", "a.module", "renamed.module"], 1,
         "~ (root): name Stage -> Stage2\n- Tracker\n- Old\n"),
    Case(["diff", "good.module", "good.module"], 0),
    Case(["diff", "--json", "good.module", "good.module"], 0, "[]\n"),
    Case(["diff", "a.module", "missing.module"], 2, err="cannot find module file 'missing.module'"),
    Case(["diff", "a.module"], 2, err="kelm diff: B is required"),
    # values compared, and texts when asked
    Case(["diff", "a.module", "texts.module"], 0),
    Case(["diff", "--text", "a.module", "texts.module"], 1,
         "~ Tracker: int NumberOfLayers 2 -> +2\n~ Tracker/Layer: double Thickness 0.32 -> 0.320\n"
         "~ Tracker/Layer[1]: double Thickness 0.32 -> 0.32000000000000001\n"),
    Case(["diff", "--text", "--json", "a.module", "texts.module"], 1, Has('"old":"2","new":"+2"')),
    # set: a dry run shows the change; the errors write nothing
    Case(["set", "--dry-run", "set.module", "", "Thickness", "double", "0.3*mm"], 0,
         "--- a/set.module\n+++ b/set.module\n@@ -1,5 +1,5 @@\n module Stage {\n     constant Pitch = 55*um\n"
         "-    double Thickness = 320*um   # silicon\n+    double Thickness = 300*um   # silicon\n"
         "     include \"beam.module\"\n }\n"),
    Case(["set", "--dry-run", "set.module", "Beam", "Direction", "hep3vector", "(0, 1, 1)"], 0,
         Has("--- a/beam.module\n", "-module Beam { hep3vector Direction = (0, 0, 1) }\n",
             "+module Beam { hep3vector Direction = (0, 1, 1) }\n")),
    Case(["set", "--dry-run", "set.module", "", "Thickness", "double", "0.32"], 0),
    Case(["set", "--dry-run", "set.module", "", "Width", "double", "2*Pitch"], 2,
         err="kelm: VALUE '2*Pitch' is not a double as a module file writes one: unknown name 'Pitch'"),
    Case(["set", "set.module", "", "Width", "double", "1.5x"], 2,
         err="kelm: VALUE '1.5x' is not a double as a module file writes one: '1.5x' is not a double\n"),
    Case(["set", "set.module", "", "Width", "double", "1 double Other = 2"], 2,
         err="kelm: VALUE '1 double Other = 2' is not a double as a module file writes one: it holds more than"
             " one value\n"),
    Case(["set", "set.module", "", "Name", "string", "G4_Si"], 2,
         err="is not a string as a module file writes one: expected a string in double quotes, found 'G4_Si'\n"),
    Case(["set", "set.module", "Nowhere", "N", "int", "1"], 2,
         err="kelm: no module 'Nowhere': the root has no daughter Nowhere (step 1 of 1); its daughters are named"
             " Beam\n"),
    Case(["set", "set.module", "", "N", "float", "1"], 2, err="kelm: unknown property type 'float'"),
    Case(["set", "set.module", "/x", "N", "int", "1"], 2, err="kelm: bad path '/x' at column 1"),
    Case(["set", "missing.module", "", "N", "int", "1"], 2, err="cannot find module file 'missing.module'"),
    Case(["set", "twice.module", "Beam", "Direction", "hep3vector", "(1, 0, 0)"], 2,
         err="kelm: cannot update 'twice.module': the change \"~ Beam: hep3vector Direction (0,0,1) -> (1,0,0)\" would"
             " be written in 'beam.module', which the read includes 2 times (at twice.module:2:5, twice.module:3:5)"),
    Case(["set", "set.module", "", "N", "int"], 2, err="kelm set: VALUE is required (kelm set --help)\n"),
    # html
    Case(["html", "good.module", "-o", "good.html"], 0),
    Case(["html", "--path", "Tracker", "--depth", "0", "a.module", "b.module", "-o", "ab.html"], 0),
    Case(["html", "good.module"], 0, Has("<!DOCTYPE html>", '<script type="application/json" id="kelm-data">',
                                         '"files":["good.module"]', "</html>\n")),
    Case(["html"], 2, err="kelm html: A is required (kelm html --help)\n"),
    Case(["html", "a.module", "b.module", "good.module"], 2, err="The following argument was not expected: good.module"),
    Case(["html", "--depth", "-1", "good.module"], 2, err="kelm html: --depth: expected a whole number from 0"),
    Case(["html", "good.module", "-o", ""], 2, err="kelm html: --output: expected a file name, found nothing"),
    Case(["html", "good.module", "--path", "Tracker/Strip"], 1,
         err="kelm: no module 'Tracker/Strip': 'Tracker' has no daughter Strip (step 2 of 2);"
             " its daughters are named Layer\n"),
    Case(["html", "a.module", "b.module", "--path", "Nowhere"], 1,
         err="kelm: no module 'Nowhere': the root has no daughter Nowhere (step 1 of 1); its daughters are named"
             " Tracker, New; nor has a.module\n"),
    Case(["html", "good.module", "--path", "/x"], 2, err="kelm: bad path '/x' at column 1"),
    Case(["html", "missing.module"], 2, err="cannot find module file 'missing.module'"),
    Case(["html", "good.module", "-o", "shared"], 2, err="kelm: cannot save 'shared': it is a folder"),
    # the program
    Case([], 2, err="kelm: no command given; the commands are check, dump, tree, get, diff, html and set"
                    " (kelm --help)\n"),
    Case(["frobnicate", "good.module"], 2, err="kelm: unknown command 'frobnicate'"),
    Case(["--frob", "check", "good.module"], 2, err="kelm: unknown option '--frob'"),
    Case(["--version"], 0, "kelm %s\n" % os.environ["KELM_VERSION"]),
    Case(["--help"], 0, Has("Usage: kelm [OPTIONS] COMMAND", "  check ", "  dump ", "  tree ", "  get ",
                            "  diff ", "  html ", "  set ")),
    commands_help("check", "check examples/geometry/*.module"),
    commands_help("dump", "dump examples/geometry/detector.module"),
    commands_help("tree", "tree --depth 2 examples/geometry/detector.module"),
    commands_help("get", "get examples/geometry/detector.module Tracker NumberOfLayers int"),
    commands_help("diff", "diff old/detector.module new/detector.module"),
    commands_help("html", "html examples/geometry/detector.module -o detector.html"),
    commands_help("set", "set --dry-run examples/geometry/detector.module Tracker/Layer3 Thickness double 0.3*mm"),
]


def as_bytes(text):
    return text if isinstance(text, bytes) else text.encode("utf-8")


class KelmTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelm-cli-")
        for name, text in FILES.items():
            path = os.path.join(cls.folder, name)
            if not os.path.isdir(os.path.dirname(path)):
                os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(as_bytes(text))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def kelm(self, args, env=None, stdout=subprocess.PIPE):
        """(status, standard output, standard error) of one run in the
        fixture folder."""
        environment = dict(os.environ)
        environment.pop("KELMFILES", None)
        environment.update(env or {})
        process = subprocess.Popen([KELM] + list(args), cwd=self.folder, env=environment, stdin=subprocess.PIPE,
                                   stdout=stdout, stderr=subprocess.PIPE)
        out, err = process.communicate()
        return process.returncode, out, err

    def test_every_case_of_the_table(self):
        failures = []
        for case in CASES:
            status, out, err = self.kelm(case.args, case.env)
            problems = []
            if status != case.status:
                problems.append("exit status %d, expected %d" % (status, case.status))
            if isinstance(case.out, Has):
                problems.extend("standard output lacks %r" % f for f in case.out.fragments
                                if as_bytes(f) not in out)
            elif out != as_bytes(case.out):
                problems.append("standard output %r, expected %r" % (out, case.out))
            if case.err is None and err:
                problems.append("standard error %r, expected nothing" % err)
            if case.err is not None and as_bytes(case.err) not in err:
                problems.append("standard error %r lacks %r" % (err, case.err))
            if problems:
                failures.append("kelm %s:\n    %s" % (" ".join(case.args), "\n    ".join(problems)))
        self.assertEqual(failures, [], "\n".join(failures))

    def test_check_reports_every_bad_file_and_include_in_order(self):
        status, out, err = self.kelm(["check", "good.module", "bad.module", "top.module", "beam.module"])
        self.assertEqual(status, 1)
        self.assertEqual(out, b"")
        self.assertEqual(err, as_bytes(
            "bad.module:2:16: '1.5x' is not a double\n"
            "broken.module:3:9: duplicate int property 'N' in module 'Broken'; first defined at broken.module:2:5\n"
            "    included from top.module:2:5\n"))

    def test_diff_of_b_and_a_mirrors_diff_of_a_and_b(self):
        def mirrored(line):
            sign, rest = line[:2], line[2:]
            if sign == "~ ":
                head, _, new = rest.rpartition(" -> ")
                head, _, old = head.rpartition(" ")
                return "~ %s %s -> %s" % (head, new, old)
            return {"+ ": "- ", "- ": "+ "}[sign] + rest

        _, forward, _ = self.kelm(["diff", "a.module", "b.module"])
        status, backward, _ = self.kelm(["diff", "b.module", "a.module"])
        self.assertEqual(status, 1)
        self.assertEqual(backward.decode("utf-8").splitlines(),
                         [mirrored(line) for line in forward.decode("utf-8").splitlines()])

    def test_json_reads_back_as_the_text_lines_say(self):
        status, out, err = self.kelm(["diff", "--json", "a.module", "b.module"])
        self.assertEqual((status, err), (1, b""))
        self.assertEqual(json.loads(out.decode("utf-8")), [
            {"change": "property-added", "path": "", "type": "bool", "name": "Active", "new": "1"},
            {"change": "property-changed", "path": "", "type": "string", "name": "Material", "old": "G4_AIR",
             "new": "G4 air"},
            {"change": "property-changed", "path": "", "type": "double", "name": "Length", "old": "1200",
             "new": "1250"},
            {"change": "property-removed", "path": "Tracker", "type": "int", "name": "NumberOfLayers", "old": "2"},
            {"change": "property-changed", "path": "Tracker/Layer[1]", "type": "double", "name": "Thickness",
             "old": "0.32", "new": "0.5"},
            {"change": "module-added", "path": "Tracker/Layer[2]"},
            {"change": "module-added", "path": "New"},
            {"change": "module-removed", "path": "Old"},
        ])
        _, renamed, _ = self.kelm(["diff", "--json", "a.module", "renamed.module"])
        self.assertEqual(json.loads(renamed.decode("utf-8"))[0],
                         {"change": "root-renamed", "path": "", "old": "Stage", "new": "Stage2"})

    def test_dump_is_the_text_of_str(self):
        import kelm_module
        status, out, _ = self.kelm(["dump", "good.module"])
        module = kelm_module.KelmModule(os.path.join(self.folder, "good.module"))
        self.assertEqual((status, out), (0, as_bytes(str(module))))

    def test_a_closed_pipe_ends_the_program_quietly(self):
        big = os.path.join(self.folder, "big.module")
        with open(big, "wb") as f:
            f.write(b"module Big {\n")
            for i in range(20000):
                f.write(as_bytes("    module M%d { double Length = %d.5 }\n" % (i, i)))
            f.write(b"}\n")
        process = subprocess.Popen([KELM, "dump", big], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        first = process.stdout.readline()
        process.stdout.close()  # long before the dump (over 1 MB) is written
        err = process.stderr.read()
        process.stderr.close()
        status = process.wait()
        self.assertEqual(first, b"module Big {\n")
        self.assertEqual(err, b"")
        self.assertIn(status, (0, -signal.SIGPIPE))

    DATA_START = b'<script type="application/json" id="kelm-data">'

    def page_data(self, page):
        """The page's data: the text between its data element's tags, and
        that text read as JSON."""
        start = page.index(self.DATA_START) + len(self.DATA_START)
        end = page.index(b"</script>", start)
        return page[start:end], json.loads(page[start:end].decode("utf-8"))

    def test_html_keeps_every_byte_and_lets_none_out_of_its_string(self):
        status, page, err = self.kelm(["html", "hostile.module"])
        self.assertEqual((status, err), (0, b""))
        text, data = self.page_data(page)
        # Nothing in the data can end its element or start markup, and
        # nothing in it is a raw control byte.
        for forbidden in (b"<", b">", b"&", b"\x01"):
            self.assertNotIn(forbidden, text)
        self.assertEqual(page.count(self.DATA_START), 1)

        def bytes_of(string):
            # A byte outside valid UTF-8 comes as U+DC00 + byte.
            return b"".join(bytes(bytearray([ord(c) - 0xdc00])) if 0xdc80 <= ord(c) <= 0xdcff else c.encode("utf-8")
                            for c in string)

        strings = [bytes_of(string) for string in data["strings"] + data["names"]]
        self.assertIn(b"</SCRIPT ><img src=x onerror=alert(1)>\x01\xff\xfe\xc3\xa9\xed\xa0\x80", strings)
        # Names as a path or a module file writes them, the bytes outside
        # UTF-8 as escapes (U+2028 is UTF-8 and stays).
        for name in (b'"</script><!--<script>"', b'"<b>&amp;</b>"', b'"\\xff\xe2\x80\xa8"', b'"\\"q\\""'):
            self.assertIn(name, strings)
        self.assertEqual(data["written"], 3)

        # The page around the data is the same whatever the tree.
        _, other, _ = self.kelm(["html", "good.module"])
        self.assertEqual(page[:page.index(self.DATA_START)], other[:other.index(self.DATA_START)])
        self.assertEqual(page[page.index(b"</script>", page.index(self.DATA_START)):],
                         other[other.index(b"</script>", other.index(self.DATA_START)):])

    def test_html_writes_the_same_page_to_a_file_and_to_standard_output(self):
        _, first, _ = self.kelm(["html", "a.module", "b.module"])
        _, again, _ = self.kelm(["html", "a.module", "b.module"])
        status, out, err = self.kelm(["html", "a.module", "b.module", "-o", "page.html"])
        self.assertEqual((status, out, err), (0, b"", b""))
        with open(os.path.join(self.folder, "page.html"), "rb") as f:
            self.assertEqual(f.read(), first)
        self.assertEqual(first, again)
        # The counts of the differences are those of kelm diff.
        _, listed, _ = self.kelm(["diff", "--json", "a.module", "b.module"])
        _, data = self.page_data(first)
        self.assertEqual(data["counts"], [sum(1 for d in json.loads(listed.decode("utf-8")) if d["change"] == kind)
                                          for kind in data["kinds"]])

    def test_html_depth_and_path_record_what_is_left_out(self):
        cases = [
            # options, records written, [record, daughters, modules, differences] of each cut, the first path
            (["--depth", "1", "good.module"], 4, [[1, 2, 2, 0]], ""),
            (["--depth", "0", "good.module"], 1, [[0, 3, 5, 0]], ""),
            (["--path", "Tracker/Layer[1]", "good.module"], 1, [], "Tracker/Layer[1]"),
            (["--path", "Tracker", "--depth", "0", "a.module", "b.module"], 1, [[0, 3, 3, 2]], "Tracker"),
        ]
        for options, written, cuts, path in cases:
            status, page, err = self.kelm(["html"] + options)
            self.assertEqual((status, err), (0, b""), options)
            _, data = self.page_data(page)
            self.assertEqual((data["written"], data["cuts"], data["path"]), (written, cuts, path), options)
        # Below Tracker: NumberOfLayers removed, Layer[1] changed, Layer[2] added.
        _, page, _ = self.kelm(["html", "--path", "Tracker", "--depth", "0", "a.module", "b.module"])
        _, data = self.page_data(page)
        self.assertEqual(data["counts"], [0, 0, 1, 1, 1, 0])
        self.assertEqual(data["hiddenCounts"], [0, 0, 0, 1, 1, 0])

    def test_set_writes_the_value_into_the_file_and_nothing_else(self):
        where = tempfile.mkdtemp(prefix="kelm-set-")
        try:
            for name in ("set.module", "beam.module"):
                shutil.copy(os.path.join(self.folder, name), where)
            top, beam = (os.path.join(where, name) for name in ("set.module", "beam.module"))

            def run(*args, **kwds):
                environment = dict(os.environ)
                process = subprocess.Popen([KELM, "set"] + list(args), cwd=where, env=environment,
                                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwds)
                out, err = process.communicate()
                return process.returncode, out, err

            def read(path):
                with open(path, "rb") as f:
                    return f.read()
            self.assertEqual(run("set.module", "", "Thickness", "double", "0.3*mm"), (0, b"", b""))
            self.assertEqual(read(top), as_bytes(FILES["set.module"]).replace(b"320*um", b"300*um"))
            self.assertEqual(read(beam), as_bytes(FILES["beam.module"]))
            self.assertEqual(run("set.module", "Beam", "Direction", "hep3vector", "(0, 1, 1)"), (0, b"", b""))
            self.assertEqual(read(beam), b"module Beam { hep3vector Direction = (0, 1, 1) }\n")
            # The value the file holds already: nothing to write.
            written = os.stat(top).st_mtime, os.stat(top).st_ino
            self.assertEqual(run("set.module", "", "Thickness", "double", "300*um"), (0, b"", b""))
            self.assertEqual((os.stat(top).st_mtime, os.stat(top).st_ino), written)
            # A file that cannot be written: trouble, and the file as it was.
            before = read(top)

            def small_files():
                import resource
                resource.setrlimit(resource.RLIMIT_FSIZE, (16, 16))
            handler = signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            try:
                status, out, err = run("set.module", "", "Thickness", "double", "0.25*mm", preexec_fn=small_files)
            finally:
                signal.signal(signal.SIGXFSZ, handler)
            self.assertEqual((status, out), (2, b""))
            self.assertIn(b"kelm: cannot save 'set.module': writing the temporary file", err)
            self.assertEqual(read(top), before)
        finally:
            shutil.rmtree(where)

    def test_a_full_disk_is_an_error(self):
        with open("/dev/full", "wb") as full:
            status, _, err = self.kelm(["dump", "good.module"], stdout=full)
        self.assertEqual(status, 2)
        self.assertEqual(err, b"kelm: cannot write the output: No space left on device\n")


if __name__ == "__main__":
    unittest.main()
