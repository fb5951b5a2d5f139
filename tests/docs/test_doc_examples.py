"""Every `>>>` example of README.md and docs/*.md, run as a doctest: one
test for each file, whose examples run in order as one session.

The same text runs under Python 2.7 and Python 3, so an example prints what
both print (a dict's items in a fixed order, print() of one value).  An
example whose source line ends in "# Python 2 only" or "# Python 3 only"
runs under that interpreter alone.  Whitespace in expected output is
normalised, so a long result may be wrapped, and "..." stands for any
text.  The examples run in a fresh folder that holds a link to the
repository's examples/, so paths such as "examples/geometry/detector.module"
work and a file an example writes goes nowhere else."""
import doctest
import io
import os
import re
import shutil
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOCS = os.path.join(ROOT, "docs")
FILES = ["README.md"] + sorted("docs/" + name for name in os.listdir(DOCS) if name.endswith(".md"))
# Files that must hold examples: a session that loses its examples is not
# checked any more.
WITH_EXAMPLES = ["README.md", "docs/properties.md", "docs/tools.md"]

ONLY = re.compile(r"#\s*Python ([23]) only\s*$")
FLAGS = doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE


def runs_here(example):
    only = ONLY.search(example.source.splitlines()[0])
    return only is None or int(only.group(1)) == sys.version_info[0]


def read_text(path):
    """The text of a markdown file, its fence lines (```) blank: the line
    that closes a block must not read as expected output."""
    with io.open(path, encoding="utf-8") as f:
        text = re.sub(r"(?m)^[ \t]*```.*$", "", f.read())
    # Python 2.7 runs the examples as byte strings, as its own sessions are.
    return text.encode("utf-8") if sys.version_info[0] == 2 else text


class DocExamples(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="kelm-doc-examples-")
        os.symlink(os.path.join(ROOT, "examples"), os.path.join(self.folder, "examples"))
        self.former = os.getcwd()
        os.chdir(self.folder)

    def tearDown(self):
        os.chdir(self.former)
        shutil.rmtree(self.folder)

    def check_file(self, name):
        path = os.path.join(ROOT, name)
        test = doctest.DocTestParser().get_doctest(read_text(path), {}, name, path, 0)
        test.examples = [example for example in test.examples if runs_here(example)]
        if name in WITH_EXAMPLES:
            self.assertTrue(test.examples, "%s has no examples left to run" % name)
        report = []
        runner = doctest.DocTestRunner(optionflags=FLAGS)
        result = runner.run(test, out=report.append)
        self.assertEqual(result.failed, 0, "".join(report))


def test_of(name):
    def test(self):
        self.check_file(name)
    return test


for _name in FILES:
    setattr(DocExamples, "test_" + re.sub(r"\W", "_", _name), test_of(_name))


class Runner(unittest.TestCase):
    """The runner itself can fail: a wrong expected output, an example for
    the other interpreter, a file with none."""

    def run_text(self, text):
        test = doctest.DocTestParser().get_doctest(text, {}, "text", "text", 0)
        test.examples = [example for example in test.examples if runs_here(example)]
        result = doctest.DocTestRunner(optionflags=FLAGS).run(test, out=lambda _: None)
        return result.attempted, result.failed

    def test_a_wrong_output_fails(self):
        self.assertEqual(self.run_text("    >>> 1 + 1\n    3\n"), (1, 1))

    def test_output_may_be_wrapped_and_cut(self):
        self.assertEqual(self.run_text("    >>> list(range(30))\n    [0, 1, 2,\n     3, ...]\n"), (1, 0))

    def test_an_example_of_the_other_interpreter_is_left_out(self):
        other = 3 if sys.version_info[0] == 2 else 2
        self.assertEqual(self.run_text("    >>> 1 + 1  # Python %d only\n    3\n" % other), (0, 0))
        self.assertEqual(self.run_text("    >>> 1 + 1  # Python %d only\n    3\n" % sys.version_info[0]), (1, 1))


if __name__ == "__main__":
    unittest.main()
