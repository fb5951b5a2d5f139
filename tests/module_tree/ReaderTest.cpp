// The reader: the grammar, its errors and where they are reported,
// byte-order marks, nesting, includes and where files are looked for.  The
// limits on a whole read are in LimitsTest.cpp.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"

using namespace VARN;
using namespace VARN::testing;
using Map = std::map<std::string, std::string>;

namespace {

// One text holds the accepted forms together, and the resulting tree is compared map by map.
// Comparing the stored text as well as the values shows which spellings the reader keeps and which
// it rewrites.
TEST(ModuleFileReader, ReadsEveryFormOfTheGrammar) {
    MemorySource files;
    // The source answers the include from memory, under the very name that the text uses.
    files.files["tracker.module"] = "module Tracker { int NumberOfLayers = 6 }";
    // There are two layers of escapes. A doubled backslash reaches the reader as one backslash, so
    // "\\n" here is an escape that the reader has to decode, while a plain "\n" is a real line end
    // in the file.
    const std::string text =
        "# leading comment\n"
        "module Stage{# comment straight after the brace\n"
        "  bool Active = true  boolean Spare=false bool One = 1 bool Zero = 0\n"
        "  int Layers = -12 int Padded = 007 int Plus = +3\n"
        "  string Material = \"G4 \\\"Gal\\\"\\n\\t\\r\\x7f\\xC3\\xA9#not a comment\"\n"
        "  double Length = 1234.5 double Tiny = 1e-300 double Up = inf double Down = -inf double What = nan\n"
        "  double Signed = +2.5e3\n"
        "  hep3vector Position = ( 0 ,1,\n   -250 ) hep3vector Ahead = (+1, -0.5, +2e-3)\n"
        "  double Layers = 2.5   # the same name under another type\n"
        "  string \"odd name\" = \"\" string \"e\\x41\" = \"\\x42e\"\n"
        "  int module = 1        # a keyword is a plain name where a name is due\n"
        "  module \"Inner Box\" { }\n"
        "  module Inner { module Deeper {} }\n"
        "  include \"tracker.module\"\n"
        "}\n"
        "# trailing comment without newline";
    // Live nodes are counted relative to this value, so nodes that exist already do not disturb
    // the check at the end.
    long before = KelmModule::liveCount();
    std::unique_ptr<KelmModule> stage = ModuleTextFileIO::parse(text, "stage.module", files);
    EXPECT_EQ(stage->name, "Stage");
    EXPECT_EQ(stage->parent, nullptr);
    // Bools are rewritten to 1 and 0 whichever way they were spelled, whereas the ints below keep
    // the file's spelling, such as "007" and "+3".
    EXPECT_EQ(stage->boolProperties, (Map{{"Active", "1"}, {"Spare", "0"}, {"One", "1"}, {"Zero", "0"}}));
    EXPECT_EQ(stage->intProperties, (Map{{"Layers", "-12"}, {"Padded", "007"}, {"Plus", "+3"}, {"module", "1"}}));
    // Escapes are decoded in names as well as in values: "e\x41" becomes the key eA and "\x42e"
    // the value Be. Inside quotes '#' does not start a comment.
    EXPECT_EQ(stage->stringProperties,
              (Map{{"Material", "G4 \"Gal\"\n\t\r\x7f\xC3\xA9#not a comment"}, {"odd name", ""}, {"eA", "Be"}}));
    // Layers is also an int property of the same module. The two do not clash because duplicates
    // are looked for within one type.
    EXPECT_EQ(stage->doubleProperties, (Map{{"Length", "1234.5"},
                                            {"Tiny", "1e-300"},
                                            {"Up", "inf"},
                                            {"Down", "-inf"},
                                            {"What", "nan"},
                                            {"Signed", "+2.5e3"},
                                            {"Layers", "2.5"}}));
    // Blanks and the line break between components are dropped, but each component keeps its own
    // spelling, including a leading '+'.
    EXPECT_EQ(stage->hep3VectorProperties, (Map{{"Position", "(0,1,-250)"}, {"Ahead", "(+1,-0.5,+2e-3)"}}));
    // The getters read what the file said.
    EXPECT_EQ(stage->propertyIntThis("Plus"), 3);
    EXPECT_EQ(stage->propertyDoubleThis("Signed"), 2500.0);
    EXPECT_EQ(stage->propertyHep3VectorThis("Ahead"), Hep3Vector(1, -0.5, 0.002));
    // An ASSERT, because the following lines index the daughters and would read past the end if
    // one were missing.
    ASSERT_EQ(stage->daughters.size(), 3u);
    EXPECT_EQ(stage->daughters[0]->name, "Inner Box");
    EXPECT_EQ(stage->daughters[1]->name, "Inner");
    ASSERT_EQ(stage->daughters[1]->daughters.size(), 1u);
    EXPECT_EQ(stage->daughters[1]->daughters[0]->name, "Deeper");
    EXPECT_EQ(stage->daughters[1]->daughters[0]->parent, stage->daughters[1]);
    EXPECT_EQ(stage->daughters[2]->name, "Tracker");
    EXPECT_EQ(stage->daughters[2]->intProperties, (Map{{"NumberOfLayers", "6"}}));
    for (KelmModule* daughter : stage->daughters) EXPECT_EQ(daughter->parent, stage.get());
    // Five nodes: Stage, Inner Box, Inner, Deeper and Tracker. A higher count would mean that the
    // reader had left a helper node alive.
    EXPECT_EQ(KelmModule::liveCount(), before + 5);
}

// Each row is a small file and the place and reason reported for it. Lines and columns count from
// 1 and point at the offending token: in "module A { int n = 2147483648 }" nineteen characters
// precede the number, so the column is 20. Unterminated blocks and strings are reported where they
// open, since the end of the file would not tell which one was left open.
TEST(ModuleFileReader, RefusesBadTextWithThePlaceAndTheReason) {
    // Each message starts with the text given.
    const std::vector<ReadErrorCase> cases = {
        {"", "bad.module:1:1: expected 'module', found end of file"},
        {"# only a comment\n", "bad.module:2:1: expected 'module', found end of file"},
        {"Module A { }", "bad.module:1:1: expected 'module', found 'Module'"},
        {"module { }", "bad.module:1:8: expected a module name (a name or a quoted string), found '{'"},
        {"module A }", "bad.module:1:10: expected '{', found '}'"},
        {"module A { bool x true }", "bad.module:1:19: expected '=', found 'true'"},
        {"module A {\n  float x = 1\n}", "bad.module:2:3: unknown keyword 'float'"},
        {"module A { Int x = 1 }", "bad.module:1:12: unknown keyword 'Int'"},
        {"module A { @ }", "bad.module:1:12: expected a property, 'constant', 'module', 'include' or '}', found '@'"},
        {"module A { } module B { }",
         "bad.module:1:14: expected end of file after module 'A' (one module per file), found 'module'"},
        {"module A { } }", "bad.module:1:14: expected end of file after module 'A'"},
        {"module A {\n  string s = \"abc\n}", "bad.module:2:14: unterminated string"},
        {"module \"A", "bad.module:1:8: unterminated string"},
        {"module A { string s = \"a\\q\" }", "bad.module:1:25: unknown escape '\\q' in a string"},
        {"module A { string s = \"\\x4\" }", "bad.module:1:24: \\x must be followed by two hexadecimal digits"},
        {"module A { string s = \"\\x00\" }", "bad.module:1:24: \\x00 is not allowed in a string"},
        {"module A { string s = abc }", "bad.module:1:23: expected a string in double quotes, found 'abc'"},
        {"module A {\n  module B {\n    int n = 1\n", "bad.module:2:12: unterminated block: the '{' of module 'B'"},
        {"module A {", "bad.module:1:10: unterminated block: the '{' of module 'A'"},
        {"module A { int n = 2147483648 }", "bad.module:1:20: int overflow: '2147483648' does not fit in an int"},
        {"module A { int n = -2147483649 }", "bad.module:1:20: int overflow: '-2147483649' does not fit"},
        {"module A { int n = 12abc }", "bad.module:1:20: '12abc' is not an int"},
        {"module A { int n = }", "bad.module:1:20: expected an int, found '}'"},
        {"module A { double d = 1.5x }", "bad.module:1:23: '1.5x' is not a double"},
        {"module A { double d = ++1 }", "bad.module:1:24: two signs in a row"},
        {"module A { double d = +-1 }", "bad.module:1:24: two signs in a row"},
        {"module A { double d = +1e400 }", "bad.module:1:23: '+1e400' is out of the range of a double"},
        {"module A { int n = +-1 }", "bad.module:1:21: two signs in a row"},
        {"module A { int n = + }", "bad.module:1:22: expected a number, a name or '(' in an expression, found '}'"},
        {"module A { int n = +2147483648 }", "bad.module:1:20: int overflow: '+2147483648' does not fit in an int"},
        {"module A { hep3vector p = (1, ++2, 3) }", "bad.module:1:32: two signs in a row"},
        {"module A { double d = 1e400 }", "bad.module:1:23: '1e400' is out of the range of a double"},
        {"module A { double d = \"1\" }", "bad.module:1:23: expected a double, found a string"},
        {"module A { bool b = yes }", "bad.module:1:21: 'yes' is not a bool; write true or false"},
        {"module A { bool b = True }", "bad.module:1:21: 'True' is not a bool"},
        {"module A { hep3vector p = (1, 2) }",
         "bad.module:1:32: expected ',' between 3-vector components, found ')'"},
        {"module A { hep3vector p = (1, , 2) }", "bad.module:1:31: expected a double, found ','"},
        {"module A { hep3vector p = (1, 2, 3, 4) }",
         "bad.module:1:35: expected ')' after the third 3-vector component, found ','"},
        {"module A { hep3vector p = 1, 2, 3 }", "bad.module:1:27: expected a 3-vector such as (0, 0, 1)"},
        {"module A {\n double L = 1\n double L = 2\n}",
         "bad.module:3:9: duplicate double property 'L' in module 'A'; first defined at bad.module:2:2"},
        {"module A { include tracker }", "bad.module:1:20: expected the included file name as a quoted string"},
        {"module A { include \"\" }", "bad.module:1:20: empty file name in include"},
        {std::string("module A {\n  \0 }", 15), "bad.module:2:3: zero byte in the file"},
        {std::string("module A { string s = \"a\0b\" }", 29), "bad.module:1:25: zero byte in the file"},
    };
    MemorySource none;
    // With Match::Prefix a row can stop before the advice that some messages add at their end, so
    // rewording that advice does not break the table. Zero bytes are put in through strings of
    // explicit length.
    expectReadErrors(cases, none, "bad.module", Match::Prefix);
}

TEST(ModuleFileReader, NamesTheRealCauseWhereItIs) {
    // Each of these was once reported at a later place as something missing.
    const std::string quoteIt =
        "' cannot be a bare name, which holds only letters, digits and '_' and does not start with a digit;"
        " write it in quotes: ";
    // The shared text begins with the closing quote of the name, so each row supplies the opening
    // quote and the name, and then the quoted form to write instead. For decimal commas the rows
    // differ by what follows the comma: "1,5" is taken as one misspelled number, while in "1, int"
    // the comma itself is the error. In a vector the comma separates components, so (1,5, 2, 3)
    // has four of them and fails at the comma after the third.
    const std::vector<ReadErrorCase> cases = {
        // The '#' started a comment, and the '=' was looked for a line later.
        {"module A {\n  int a#b = 1\n  int c = 2\n}",
         "bad.module:2:7: 'a#b" + quoteIt + "\"a#b\" (unquoted, '#' starts a comment)"},
        {"module A#1 {\n}", "bad.module:1:8: 'A#1" + quoteIt + "\"A#1\" (unquoted, '#' starts a comment)"},
        {"module A { double a-b = 1 }", "bad.module:1:19: 'a-b" + quoteIt + "\"a-b\""},
        {"module A { string x.y = \"z\" }", "bad.module:1:19: 'x.y" + quoteIt + "\"x.y\""},
        {"module Gr\xc3\xb6\xc3\x9f" "e { }",
         "bad.module:1:8: 'Gr\xc3\xb6\xc3\x9f" "e" + quoteIt + "\"Gr\xc3\xb6\xc3\x9f" "e\""},
        {"module A { int 9lives = 9 }", "bad.module:1:16: '9lives" + quoteIt + "\"9lives\""},
        {"module A { int -x = 1 }", "bad.module:1:16: '-x" + quoteIt + "\"-x\""},
        // A comment after a name, with a blank, is a comment.
        {"module A { int a# comment\n int b = 1 }", "bad.module:2:2: expected '=', found 'int'"},
        {"module A { bool x true }", "bad.module:1:19: expected '=', found 'true'"},
        // A decimal comma, at the value rather than at the ',' left over.
        {"module A { double d = 1,5 }",
         "bad.module:1:23: '1,5' is not a double: the decimal point is '.', as in 1.5"},
        {"module A { double d = -12,5e3 }",
         "bad.module:1:23: '-12,5e3' is not a double: the decimal point is '.', as in -12.5e3"},
        {"module A { double d = 1.5,25 }", "bad.module:1:23: '1.5,25' is not a double: the decimal point is '.'"},
        {"module A { double d = 1, int n = 2 }",
         "bad.module:1:24: expected a property, 'constant', 'module', 'include' or '}', found ','"},
        {"module A { hep3vector v = (1,5, 2, 3) }",
         "bad.module:1:34: expected ')' after the third 3-vector component, found ','"},
    };
    MemorySource none;
    expectReadErrors(cases, none, "bad.module");
    // A comment straight after a name is still a comment when the file
    // goes on as it should.
    EXPECT_EQ(ModuleTextFileIO::parse("module A { int a#note\n = 1 }", "ok.module", none)->intProperties,
              (Map{{"a", "1"}}));
}

TEST(ModuleFileReader, TakesTheNumberSpellingsTheDocumentationListsAndNoOthers) {
    // A decimal number, inf or nan, each with one optional sign: what the
    // dump writes and docs/module-files.md lists.
    MemorySource none;
    // The accepted spellings, all in one module: both exponent letters, a missing digit before or
    // after the point, and inf and nan with either sign or none.
    std::unique_ptr<KelmModule> read = ModuleTextFileIO::parse(
        "module A { double a = inf double b = -inf double c = +inf double d = nan double e = -nan double f = +nan\n"
        "  double g = 1E5 double h = .5 double i = 5. hep3vector v = (-inf, +nan, 1e-3) }",
        "ok.module", none);
    // The map keeps what the file says, so 1E5, .5 and 5. are not brought into one common form.
    EXPECT_EQ(read->doubleProperties, (Map{{"a", "inf"}, {"b", "-inf"}, {"c", "+inf"}, {"d", "nan"}, {"e", "-nan"},
                                           {"f", "+nan"}, {"g", "1E5"}, {"h", ".5"}, {"i", "5."}}));
    EXPECT_EQ(read->hep3VectorProperties, (Map{{"v", "(-inf,+nan,1e-3)"}}));

    // Other spellings that a C library reads, each refused saying how to
    // write it; a payload after nan was reported as a stray '('.
    const std::vector<ReadErrorCase> cases = {
        {"module A { double d = infinity }", "bad.module:1:23: 'infinity' is not a double; write inf"},
        {"module A { double d = INF }", "bad.module:1:23: 'INF' is not a double; write inf"},
        {"module A { double d = Inf }", "bad.module:1:23: 'Inf' is not a double; write inf"},
        {"module A { double d = -Infinity }", "bad.module:1:23: '-Infinity' is not a double; write -inf"},
        {"module A { double d = NaN }", "bad.module:1:23: 'NaN' is not a double; write nan"},
        {"module A { double d = +NAN }", "bad.module:1:23: '+NAN' is not a double; write +nan"},
        {"module A { double d = nan(1) }", "bad.module:1:23: 'nan(1)' is not a double; write nan, without a payload"},
        {"module A { double d = -NaN() }", "bad.module:1:23: '-NaN()' is not a double; write -nan, without a payload"},
        {"module A { double d = nan(0x1\n}", "bad.module:1:23: 'nan(0x1' is not a double; write nan, without a payload"},
        {"module A { hep3vector v = (INF, 0, 0) }", "bad.module:1:28: 'INF' is not a double; write inf"},
        {"module A { hep3vector v = (0, nan(2), 0) }",
         "bad.module:1:31: 'nan(2)' is not a double; write nan, without a payload"},
        // Words and calls that are not numbers are names in an expression.
        {"module A { double d = infinite }", "bad.module:1:23: unknown name 'infinite': it is not a unit, pi, e or"
                                             " gamma, nor a constant defined earlier in this module or in a module"
                                             " around it in this file"},
        {"module A { double d = inf(1) }", "bad.module:1:23: 'inf' cannot be used in an expression, which must give"
                                           " a finite number; a double may be written inf, -inf or nan on its own"},
    };
    // The advice repeats the sign of the input: -Infinity gets -inf and +NAN gets +nan. A payload
    // without its closing bracket is quoted up to the end of the line. A word such as infinite is
    // no misspelling of a number but goes to the expression rules, which report an unknown name.
    expectReadErrors(cases, none, "bad.module");
}

TEST(ModuleFileReader, QuotesAtMostAShortPrefixOfTheInput) {
    // Ten megabytes of one bad value made a message of ten megabytes.
    const std::size_t huge = std::size_t(10) << 20;
    // Builds the oversized inputs, each a run of one repeated character that is easy to predict in
    // the message.
    auto run = [huge](char c) { return std::string(huge, c); };
    // The expected quotation of such a run: its first 40 bytes and three dots.
    auto cut = [](char c) { return std::string(40, c) + "..."; };
    const std::string quoteIt =
        " cannot be a bare name, which holds only letters, digits and '_' and does not start with a digit;"
        " write it in quotes";
    // The limit counts bytes of the quoted token from its start, so a 1 before a run of x leaves
    // room for 39 of them. With 39 letters before a two-byte character, byte 40 would be the first
    // half of it, so the cut comes after byte 39. The last row is exactly 40 bytes long and is
    // shown without dots. Columns still count the full input: after "module " and the name, the
    // brace stands at huge + 9.
    const std::vector<ReadErrorCase> cases = {
        {"module A { int n = " + run('9') + " }",
         "bad.module:1:20: int overflow: '" + cut('9') + "' does not fit in an int (-2147483648 to 2147483647)"},
        {"module A { int n = 1" + run('x') + " }", "bad.module:1:20: '1" + std::string(39, 'x') + "...' is not an int"},
        {"module A { double d = " + run('x') + " }",
         "bad.module:1:23: unknown name '" + cut('x') +
             "': it is not a unit, pi, e or gamma, nor a constant defined earlier in this module or in a module around"
             " it in this file"},
        {"module A { double d = 1+" + run('7') + "x }", "bad.module:1:25: '" + cut('7') + "' is not a number"},
        {"module A { double d = " + run('0') + ",5 }",
         "bad.module:1:23: '" + cut('0') + "' is not a double: the decimal point is '.', as in " + cut('0')},
        {"module A { bool b = " + run('y') + " }", "bad.module:1:21: '" + cut('y') + "' is not a bool; write true or false"},
        {"module A { string s = " + run('w') + " }",
         "bad.module:1:23: expected a string in double quotes, found '" + cut('w') + "'"},
        {"module A { " + run('k') + " x = 1 }",
         "bad.module:1:12: unknown keyword '" + cut('k') +
             "'; expected bool, int, string, double, hep3vector, constant, module, include or '}' (keywords are lower-case)"},
        {"module A { int " + run('a') + "-b = 1 }", "bad.module:1:16: '" + cut('a') + "'" + quoteIt},
        // Never half a UTF-8 character.
        {"module A { int " + std::string(39, 'a') + "\xc3\xa9" + run('a') + " = 1 }",
         "bad.module:1:16: '" + std::string(39, 'a') + "...'" + quoteIt},
        {"module " + run('M') + " {", "bad.module:1:" + std::to_string(huge + 9) +
                                            ": unterminated block: the '{' of module '" + cut('M') + "' is never closed"},
        {"module " + run('M') + " { } }", "bad.module:1:" + std::to_string(huge + 13) + ": expected end of file after module '" +
                                              cut('M') + "' (one module per file), found '}'"},
        {"module \"" + run('M') + "\" { int \"" + run('K') + "\" = 1 int \"" + run('K') + "\" = 2 }",
         "bad.module:1:" + std::to_string(2 * huge + 28) + ": duplicate int property '" + cut('K') + "' in module '" +
             cut('M') + "'; first defined at bad.module:1:" + std::to_string(huge + 13)},
        // Short input is quoted whole, to the last byte the limit allows.
        {"module A { double d = 1" + std::string(39, 'x') + " }",
         "bad.module:1:23: '1" + std::string(39, 'x') + "' is not a double"},
    };
    MemorySource none;
    expectReadErrors(cases, none, "bad.module");

    // File names are shown whole up to the longest path a system opens.
    std::string message = moduleFileError(
        [&] { ModuleTextFileIO::parse("module A { include \"" + run('f') + "\" }", "bad.module", none); });
    // File names have a larger limit than values, 4096 bytes. The name here is longer than that,
    // so it too ends in dots, both as the included name and in the list of places tried.
    const std::string shown = std::string(4096, 'f') + "...";
    EXPECT_EQ(message, "bad.module:1:12: cannot find included file '" + shown + "'; tried " + shown);
}

// Files that the cases of the error tables below include.
MemorySource includedFiles() {
    MemorySource files;
    // Holds an int X of its own, so including it checks that a daughter's X is not counted as a
    // second one in the including block.
    files.files["child.module"] = "module Child { int X = 1 }";
    files.files["twice.module"] = "module Twice {\n  int N = 1\n  module Inner { int N = 2 }\n  int N = 3\n}\n";
    files.files["bad.module"] = "module Bad {\n  bool B = yes\n}\n";
    return files;
}

// The message gives two places of different kinds: the error stands at the name of the second
// definition, while "first defined at" points to the type keyword of the first. In the first row
// these are 4:7 and 2:3. Names are compared after decoding, so "\x41b" and Ab are one name, as are
// properties declared with boolean and bool.
TEST(DuplicateProperty, PointsAtTheFirstDefinitionInTheSameBlock) {
    // Same names in daughters, in comments, in strings and under other
    // types are not definitions in the block; spellings of one name are.
    const std::vector<ReadErrorCase> cases = {
        {"module A {\n  int X = 1\n  module B { int X = 5 }\n  int X = 2\n}\n",
         "top.module:4:7: duplicate int property 'X' in module 'A'; first defined at top.module:2:3"},
        {"module A {\n  int X = 1\n  module B {\n    int Y = 1 module C { int X = 3 }\n    int X = 4\n"
         "    int X = 5\n  }\n}\n",
         "top.module:6:9: duplicate int property 'X' in module 'B'; first defined at top.module:5:5"},
        {"module A { double X = 1 string X = \"s\" int X = 2 int X = 3 }",
         "top.module:1:54: duplicate int property 'X' in module 'A'; first defined at top.module:1:40"},
        {"module A {\n  boolean On = true\n  bool On = false\n}",
         "top.module:3:8: duplicate bool property 'On' in module 'A'; first defined at top.module:2:3"},
        {"module A { string \"Name\" = \"a\"  string Name = \"b\" }",
         "top.module:1:40: duplicate string property 'Name' in module 'A'; first defined at top.module:1:12"},
        {"module A { int \"\\x41b\" = 1 int Ab = 2 }",
         "top.module:1:32: duplicate int property 'Ab' in module 'A'; first defined at top.module:1:12"},
        {"module A {\n  # int X = 0\n  string S = \"int X = 0 } {\"\n  module \"int X\" { }\n  int X = 1\n"
         "  int X = 2\n}",
         "top.module:6:7: duplicate int property 'X' in module 'A'; first defined at top.module:5:3"},
        {"module A {\n  include \"child.module\" int X = 1\n  include \"child.module\"\n  int X = 2\n}",
         "top.module:4:7: duplicate int property 'X' in module 'A'; first defined at top.module:2:26"},
        {"module A {\n  int X = 1\n  include \"twice.module\"\n}",
         "twice.module:4:7: duplicate int property 'N' in module 'Twice'; first defined at twice.module:2:3\n"
         "    included from top.module:3:3"},
        {"module A { hep3vector \"\" = (1,2,3) hep3vector \"\" = (4, 5, 6) }",
         "top.module:1:47: duplicate hep3vector property '' in module 'A'; first defined at top.module:1:12"},
        {"module A { int B = 1 int C = 2 int A = 0 int B = 3 }",
         "top.module:1:46: duplicate int property 'B' in module 'A'; first defined at top.module:1:12"},
        {"module A { int X = 1 int X = 1 int X = 1 }",
         "top.module:1:26: duplicate int property 'X' in module 'A'; first defined at top.module:1:12"},
        {"module A {\r\n\tint X = 1\r\n\tint X = 2\r\n}",
         "top.module:3:6: duplicate int property 'X' in module 'A'; first defined at top.module:2:2"},
        // Constants and expressions are read again, not defined and
        // evaluated again.
        {"module A {\n  constant W = 2*mm\n  double X = W*(1 +\n  2)\n  module B { constant W = 1 double X = W }\n"
         "  int N = 3*W\n  double X = 4\n}",
         "top.module:7:10: duplicate double property 'X' in module 'A'; first defined at top.module:3:3"},
    };
    MemorySource files = includedFiles();
    // Reported under top.module, except for the row whose duplicate lies inside an included file.
    // That row names the included file and adds the place of the include.
    expectReadErrors(cases, files, "top.module");
}

TEST(ModuleFileReader, ReportsTheProblemItMeetsFirst) {
    const std::vector<ReadErrorCase> cases = {
        // The whole file is checked for zero bytes before anything else.
        {std::string("module A { float F = 1 }\n# \0", 28),
         "top.module:2:3: zero byte in the file; module files are text"},
        // A value is read before its name is checked against the block.
        {"module A { int X = 1 int X = 2x }", "top.module:1:30: '2x' is not an int"},
        {"module A { int X = 1 int X = 2 @ }",
         "top.module:1:26: duplicate int property 'X' in module 'A'; first defined at top.module:1:12"},
        // An include is read where it stands, before the rest of its file.
        {"module A { include \"bad.module\" @ }",
         "bad.module:2:12: 'yes' is not a bool; write true or false\n    included from top.module:1:12"},
        {"module A { module B { int X = 1",
         "top.module:1:21: unterminated block: the '{' of module 'B' is never closed"},
        {[] {
             // Each "module a {" is ten characters long and all are on one line, so the 1001st
             // begins at column 10001. None of the blocks is closed, yet the depth is reported
             // first because it is checked as each module opens.
             std::string text;
             for (int i = 0; i < 1001; ++i) text += "module a {";
             return text;
         }(),
         "top.module:1:10001: modules nested deeper than 1000 levels (maxNesting)"},
    };
    MemorySource files = includedFiles();
    expectReadErrors(cases, files, "top.module");
}

TEST(ModuleFileReader, SkipsRunsOfBlanksOfAnyLengthUpToWhatEndsThem) {
    // Runs of blanks are skipped several bytes at a time: runs of every
    // length around those steps, ended by each kind of byte, by the end of
    // the file, or close to it.
    MemorySource none;
    // Zero is included on purpose: with no blanks at all the tokens stand directly side by side,
    // which must work wherever a separator is not required.
    for (std::size_t n = 0; n <= 20; ++n) {
        const std::string blanks(n, ' ');
        SCOPED_TRACE("run of " + std::to_string(n) + " blanks");
        // Ten characters, "module A {", and n blanks come before the '@'. With n = 3 it stands at
        // column 14, so a skip that is one byte off shows in the column.
        const std::string column = std::to_string(11 + n);
        expectReadErrors({{"module A {" + blanks + "@",
                           "bad.module:1:" + column + ": expected a property, 'constant', 'module', 'include' or "
                           "'}', found '@'"},
                          {"module A {" + blanks, "bad.module:1:10: unterminated block: the '{' of module 'A' "
                                                   "is never closed"},
                          {"module A {" + blanks + "}" + blanks + "x",
                           "bad.module:1:" + std::to_string(12 + 2 * n) +
                               ": expected end of file after module 'A' (one module per file), found 'x'"}},
                         none, "bad.module");
        // The single blanks inside " A" and " x" keep a keyword apart from its name when the run
        // is empty. Tabs, both kinds of line end and a comment straight after a number are mixed
        // in, so that runs end in different ways.
        const std::string text = "module" + blanks + " A" + blanks + "{\n" + blanks + "\t" + blanks + "int" +
                                 blanks + " x" + blanks + "=" + blanks + "1" + blanks + "# note" + blanks +
                                 "\r\n" + blanks + "hep3vector p = (" + blanks + "1" + blanks + "," + blanks + "2," +
                                 blanks + "3" + blanks + ")" + blanks + "\n}" + blanks;
        std::unique_ptr<KelmModule> read = treeFromText(text);
        EXPECT_EQ(read->name, "A");
        EXPECT_EQ(read->intProperties, (Map{{"x", "1"}}));
        EXPECT_EQ(read->hep3VectorProperties, (Map{{"p", "(1,2,3)"}}));
    }
}

// An end of file is reported one column past the last character, as in "module", six characters
// long, with the error at column 7. Where the last token is complete, as in "int n = 12", the open
// block is the error and its brace is the place. In "1.5e" the e has no exponent after it, so the
// message offers a product with the constant e.
TEST(ModuleFileReader, StopsEveryKindOfTokenAtTheEndOfTheFile) {
    // The scanners stop at the end of the text without comparing their
    // place with it: a file cut straight after each kind of token.
    const std::vector<ReadErrorCase> cases = {
        {"module", "cut.module:1:7: expected a module name (a name or a quoted string), found end of file"},
        {"module A", "cut.module:1:9: expected '{', found end of file"},
        {"module A { int", "cut.module:1:15: expected a property name (a name or a quoted string), found end of file"},
        {"module A { int n", "cut.module:1:17: expected '=', found end of file"},
        {"module A { int n =", "cut.module:1:19: expected an int, found end of file"},
        {"module A { int n = 12", "cut.module:1:10: unterminated block: the '{' of module 'A' is never closed"},
        {"module A { double d = 1.5e", "cut.module:1:23: '1.5e' is not a double; write 1.5*e"},
        {"module A { string s = \"ab", "cut.module:1:23: unterminated string: no closing '\"' on the line"},
        {"module A { string s = \"a\\", "cut.module:1:23: unterminated string: no closing '\"' on the line"},
        {"module A { hep3vector p = (1", "cut.module:1:29: expected ',' between 3-vector components, found end of file"},
        {"module A { bool b = true", "cut.module:1:10: unterminated block: the '{' of module 'A' is never closed"},
        {"module A { constant",
         "cut.module:1:20: expected the name of the constant, a bare name such as Pitch, found end of file"},
        {"module A { constant W = 2*m", "cut.module:1:10: unterminated block: the '{' of module 'A' is never closed"},
        {"module A { include", "cut.module:1:19: expected the included file name as a quoted string, found end of file"},
    };
    MemorySource none;
    expectReadErrors(cases, none, "cut.module");
    // The opposite case: a file may end right after the '#' of an empty comment, without a line
    // end, and is still complete.
    EXPECT_EQ(treeFromText("module A {}#")->name, "A");
}

TEST(ModuleFileReader, TakesAByteOrderMarkAtTheVeryStartOfAFileOnly) {
    // The three bytes of U+FEFF in UTF-8.
    const std::string mark = "\xEF\xBB\xBF";
    MemorySource files;
    files.files["part.module"] = mark + "module Part { int N = 1 }";
    // Here the mark comes after the blanks of the second line, so it is an error even though it is
    // the first mark in that file.
    files.files["late.module"] = "module Late {\n  " + mark + "int N = 1\n}";
    // At the start of the top file and of an included one; inside a string
    // it is three bytes like any others.
    std::unique_ptr<KelmModule> top = ModuleTextFileIO::parse(
        mark + "module Top { string S = \"" + mark + "\" include \"part.module\" }", "top.module", files);
    EXPECT_EQ(top->name, "Top");
    // The string value must still contain the mark. Removing marks throughout the text, instead of
    // once at its start, would leave it empty.
    EXPECT_EQ(top->stringProperties, (Map{{"S", mark}}));
    ASSERT_EQ(top->daughters.size(), 1u);
    EXPECT_EQ(top->daughters[0]->intProperties, (Map{{"N", "1"}}));

    // Shared by the rows where the mark stands in a wrong place; the part before it varies with
    // what the reader was looking for there. In the first row the mark is allowed, and '@' is
    // reported at column 12 just as without a mark. Two marks in a row fail at column 1, since the
    // first one is skipped uncounted and the second is not.
    const std::string named = "found a UTF-8 byte-order mark (one is allowed only at the very start of a file)";
    const std::vector<ReadErrorCase> cases = {
        // Not counted in the columns of the first line.
        {mark + "module A { @ }", "top.module:1:12: expected a property, 'constant', 'module', 'include' or '}', found '@'"},
        {" " + mark + "module A { }", "top.module:1:2: expected 'module', " + named},
        {mark + mark + "module A { }", "top.module:1:1: expected 'module', " + named},
        {"module A {\n" + mark + "int N = 1 }",
         "top.module:2:1: expected a property, 'constant', 'module', 'include' or '}', " + named},
        {"module A { int N = " + mark + "1 }", "top.module:1:20: expected an int, " + named},
        {"module A { }\n" + mark,
         "top.module:2:1: expected end of file after module 'A' (one module per file), " + named},
        {"module A { include \"late.module\" }",
         "late.module:2:3: expected a property, 'constant', 'module', 'include' or '}', " + named +
             "\n    included from top.module:1:12"},
    };
    expectReadErrors(cases, files, "top.module");
}

// A file that opens `depth` modules, one inside the other.
std::string nested(std::size_t depth) {
    std::string text;
    // Each module stands on a line of its own, so the module at depth n begins at line n, column
    // 1. The nesting test relies on this for its expected place.
    for (std::size_t i = 0; i < depth; ++i) text += "module M {\n";
    for (std::size_t i = 0; i < depth; ++i) text += "}\n";
    return text;
}

TEST(ModuleFileReader, GivesEachModuleItsDaughtersInFileOrder) {
    // A block's daughters are handed to its module as it closes: modules
    // and includes keep their order, at every level, with properties
    // between them.
    MemorySource files;
    files.files["child.module"] = "module Child { int X = 1 }";
    // A file with a nested module of its own, to show that an included tree arrives complete at
    // the place of the include.
    files.files["pair.module"] = "module Pair { module Inner { } int X = 1 }";
    long before = KelmModule::liveCount();
    {
        // Modules, includes and properties alternate, and child.module is included twice at
        // different depths. Each include makes its own node, and using a file twice is no cycle.
        std::unique_ptr<KelmModule> top = ModuleTextFileIO::parse(
            "module Top {\n"
            "  module A { module A1 { } include \"child.module\" module A2 { module A21 { } } }\n"
            "  int N = 1\n"
            "  include \"pair.module\"\n"
            "  module B { }\n"
            "  int M = 2\n"
            "  include \"child.module\"\n"
            "}",
            "top.module", files);
        // Each node's name, then its daughters in brackets.
        std::function<std::string(const KelmModule&)> shape = [&](const KelmModule& node) {
            // The lambda calls itself through the std::function it is stored in, which is why it
            // captures by reference. The parent links are checked on the same walk.
            std::string text = node.name;
            if (node.daughters.empty()) return text;
            text += "[";
            for (const KelmModule* daughter : node.daughters) {
                EXPECT_EQ(daughter->parent, &node) << daughter->name;
                // Each daughter is followed by a blank, and the last blank is then replaced by the
                // closing bracket: "A2[A21 " becomes "A2[A21]". The early return for a node
                // without daughters makes sure that there is such a blank.
                text += shape(*daughter) + " ";
            }
            text.back() = ']';
            return text;
        };
        EXPECT_EQ(shape(*top), "Top[A[A1 Child A2[A21]] Pair[Inner] B Child]");
        EXPECT_EQ(top->intProperties, (Map{{"M", "2"}, {"N", "1"}}));
        // Ten nodes: Top, A, A1, A2, A21, Pair, Inner, B and two separate nodes named Child.
        EXPECT_EQ(KelmModule::liveCount(), before + 10);
    }
    // The tree went out of scope with the block above, so every node that it owned must be gone.
    EXPECT_EQ(KelmModule::liveCount(), before);
}

TEST(ModuleFileReader, NestsModulesUpToTheLimit) {
    MemorySource none;
    // Exactly the limit must still be accepted; one level more is refused further down.
    std::unique_ptr<KelmModule> deepest = ModuleTextFileIO::parse(nested(ReadLimits().maxNesting), "deep.module", none);
    // Counting starts at 1 because the root is itself a level.
    std::size_t depth = 1;
    for (const KelmModule* m = deepest.get(); !m->daughters.empty(); m = m->daughters[0]) ++depth;
    EXPECT_EQ(depth, ReadLimits().maxNesting);

    long before = KelmModule::liveCount();
    std::string message = moduleFileError(
        [&] { ModuleTextFileIO::parse(nested(ReadLimits().maxNesting + 1), "deep.module", none); });
    // One module per line puts the first one too many at line maxNesting + 1, column 1. Taking the
    // number from ReadLimits keeps the test right when the default changes.
    EXPECT_EQ(message, "deep.module:" + std::to_string(ReadLimits().maxNesting + 1) +
                           ":1: modules nested deeper than " + std::to_string(ReadLimits().maxNesting) +
                           " levels (maxNesting)");
    // The modules already open when the error is thrown must be destroyed as well.
    EXPECT_EQ(KelmModule::liveCount(), before);
}

// f0.module includes f1.module ... up to f<count-1>.module.
MemorySource includeChain(std::size_t count) {
    MemorySource source;
    for (std::size_t i = 0; i < count; ++i) {
        // The last file includes nothing, which ends the chain. A count of 2 gives f0.module,
        // which includes f1.module, and f1.module with an empty block.
        std::string body = i + 1 < count ? "include \"f" + std::to_string(i + 1) + ".module\"" : "";
        source.files["f" + std::to_string(i) + ".module"] = "module F" + std::to_string(i) + " { " + body + " }";
    }
    return source;
}

TEST(ModuleFileReader, FollowsIncludesUpToTheLimit) {
    const std::size_t limit = ReadLimits().maxIncludeDepth;
    // The top file counts as one level, so a chain of exactly `limit` files is the longest that
    // can be read.
    MemorySource fits = includeChain(limit);
    std::unique_ptr<KelmModule> root = ModuleTextFileIO::read("f0.module", fits);
    const KelmModule* last = root.get();
    while (!last->daughters.empty()) last = last->daughters[0];
    // The files are numbered from 0, so the innermost of `limit` modules is F followed by limit -
    // 1.
    EXPECT_EQ(last->name, "F" + std::to_string(limit - 1));

    MemorySource tooDeep = includeChain(limit + 1);
    long before = KelmModule::liveCount();
    std::string message = moduleFileError([&] { ModuleTextFileIO::read("f0.module", tooDeep); });
    // The error belongs to the include that asks for one file too many, and that include is in
    // this file, not in the file it names.
    std::string last2 = "f" + std::to_string(limit - 1) + ".module";
    // rfind with position 0 tests whether the message begins with this text. Column 14 holds as
    // long as limit - 1 has two digits: "module F", the digits and " { " are then 13 characters. A
    // limit outside 11 to 100 would need another column here.
    EXPECT_EQ(message.rfind(last2 + ":1:14: includes nested deeper than " + std::to_string(limit) +
                                " files (maxIncludeDepth): f0.module -> f1.module -> ",
                            0),
              0u)
        << message;
    // The chain must end with the file that was refused. The line end after it shows that nothing
    // else follows in the chain before the lines on where each file was included.
    EXPECT_NE(message.find(" -> f" + std::to_string(limit) + ".module\n"), std::string::npos) << message;
    EXPECT_EQ(KelmModule::liveCount(), before);
}

TEST(ModuleFileReader, ReportsErrorsInsideIncludesWithTheChainAndLeaksNothing) {
    MemorySource files;
    // Modules are completed before the error on every level: Keep here and X in the leaf. They
    // make the leak check below count finished nodes as well as open ones.
    files.files["top.module"] =
        "module Top {\n"
        "  module Keep { int N = 1 }\n"
        "  include \"mid.module\"\n"
        "}\n";
    files.files["mid.module"] = "module Mid {\n  module A { module B { include \"leaf.module\" } }\n}\n";
    files.files["leaf.module"] = "module Leaf {\n  module X { double D = 1 }\n  module Y { double D = 2x }\n}\n";
    long before = KelmModule::liveCount();
    std::string message = moduleFileError([&] { ModuleTextFileIO::read("top.module", files); });
    // The place of the error comes first, then the includes from the innermost outwards, each with
    // the line and column of its include keyword.
    EXPECT_EQ(message,
              "leaf.module:3:25: '2x' is not a double\n"
              "    included from mid.module:2:25\n"
              "    included from top.module:3:3");
    EXPECT_EQ(KelmModule::liveCount(), before);

    // The same through the constructor, which must not leak the node it is
    // building either.
    TempDir dir;
    // The constructor takes a path on disk, so the same three files are written out under the same
    // names.
    for (const auto& [name, text] : files.files) dir.write(name, text);
    // When a constructor throws, the destructor of that object does not run. Whatever had been
    // built by then has to be released on the way out, which the count on the next line checks.
    EXPECT_THROW(KelmModule((dir.path() / "top.module").string()), ModuleFileError);
    EXPECT_EQ(KelmModule::liveCount(), before);
}

TEST(ModuleFileReader, RefusesIncludeCyclesNamingTheWholeChain) {
    TempDir dir;
    std::string a = dir.write("a.module", "module A {\n  include \"b.module\"\n}\n");
    std::string b = dir.write("b.module", "module B { include \"a.module\" }\n");
    // The file includes itself through a roundabout spelling, so comparing the names as text would
    // not reveal the cycle.
    std::string self = dir.write("sub/self.module", "module Self { include \"../sub/./self.module\" }\n");
    // The name is shown as it was put together, the includer's folder followed by the included
    // name, with the ".." and "." left in.
    std::string shownSelf = (dir.path() / "sub" / "../sub/./self.module").string();
    long before = KelmModule::liveCount();
    // The place is the include that closes the circle, in b.module, and the chain runs from the
    // file first read back to the same file. The last line tells how b.module itself was reached.
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(a); }),
              b + ":1:12: include cycle: " + a + " -> " + b + " -> " + a + "\n    included from " + a + ":2:3");
    // Here the cycle closes in the top file, so no line follows about an including file.
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(self); }),
              self + ":1:15: include cycle: " + self + " -> " + shownSelf);
    EXPECT_EQ(KelmModule::liveCount(), before);
}

TEST(ModuleFileReader, LooksBesideTheIncluderThenAsGivenThenUnderKelmFiles) {
    TempDir dir;
    // Four files could answer one include, each with a different module name, so the name of the
    // daughter tells which one was taken. The test then removes them one after another, and each
    // removal brings up the next place in the search order.
    std::string top = dir.write("geometry/top.module", "module Top {\n  include \"part.module\"\n}\n");
    std::string beside = dir.write("geometry/part.module", "module Beside { }");
    std::string here = dir.write("work/part.module", "module Here { }");
    std::string shared = dir.write("shared/Models/Configurations/part.module", "module Shared { }");
    dir.write("shared/Models/Configurations/only-shared.module", "module OnlyShared { }");
    // The current directory differs from the includer's folder; otherwise the first two places
    // would be the same.
    CurrentDirGuard cwd(dir.path() / "work");
    // The variable names a root folder, and module files are looked for in Models/Configurations
    // below it.
    EnvGuard kelmFiles("KELMFILES", (dir.path() / "shared").c_str());

    // Reads the file afresh on each call, so a removal takes effect at once. The name is returned
    // by value, which matters because the tree is destroyed as soon as the expression ends.
    auto includedName = [&] { return ModuleTextFileIO::read(top)->daughters.at(0)->name; };
    EXPECT_EQ(includedName(), "Beside");
    std::filesystem::remove(beside);
    EXPECT_EQ(includedName(), "Here");
    std::filesystem::remove(here);
    EXPECT_EQ(includedName(), "Shared");
    std::filesystem::remove(shared);
    // With all candidates gone, the message lists the places in the order in which they were
    // tried. The middle one is the bare name, relative to the current directory.
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(top); }),
              top + ":2:3: cannot find included file 'part.module'; tried " + beside + ", part.module, " + shared);

    // A top-level name: as given, then under KELMFILES.
    EXPECT_EQ(ModuleTextFileIO::read("only-shared.module")->name, "OnlyShared");
    // A file named at the top has no includer, so there are two places to try instead of three.
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read("nowhere.module"); }),
              "nowhere.module:1:1: cannot find module file 'nowhere.module'; tried nowhere.module, " +
                  (dir.path() / "shared/Models/Configurations/nowhere.module").string());
    {
        // Without the variable, the name as given is the one place left, and the message lists no
        // other.
        EnvGuard unset("KELMFILES", nullptr);
        EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read("only-shared.module"); }),
                  "only-shared.module:1:1: cannot find module file 'only-shared.module'; tried only-shared.module");
    }
    // The length 20 covers the 18 letters and signs of the name, the zero byte and the x. Cut at
    // the zero byte, the name would be that of a file which exists under the shared folder, so it
    // has to be refused before any lookup. The message writes the byte as \0.
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(std::string("only-shared.module\0x", 20)); }),
              "only-shared.module\\0x:1:1: zero byte in the module file name");
    // An absolute name is only ever looked for where it says.
    std::string absent = (dir.path() / "absent.module").string();
    // KELMFILES is set again at this point, yet the list of places tried has a single entry.
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(absent); }),
              absent + ":1:1: cannot find module file '" + absent + "'; tried " + absent);
}

TEST(ModuleFileReader, RefusesFilesThatAreThereButCannotBeRead) {
    TempDir dir;
    // A folder with a module file's name: it is found, so the message must say that it cannot be
    // read, not that it cannot be found.
    std::filesystem::create_directories(dir.path() / "folder.module");
    std::string top = dir.write("top.module", "module Top { include \"folder.module\" }");
    // The place is the include in the top file, because the folder has no text in which a place
    // could be given.
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(top); }),
              top + ":1:14: cannot read module file '" + (dir.path() / "folder.module").string() +
                  "': is a directory");

    // Sparse, so the test costs no disk; refusing it quickly also shows the
    // size is checked before anything is read.
    std::string huge = dir.write("huge.module", "");
    // One byte over the limit, so the comparison is tested right at its edge.
    std::filesystem::resize_file(huge, ReadLimits().maxFileSize + 1);
    long before = KelmModule::liveCount();
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(huge); }),
              huge + ":1:1: cannot read module file '" + huge + "': file is " +
                  std::to_string(ReadLimits().maxFileSize + 1) + " bytes, more than the limit of " +
                  std::to_string(ReadLimits().maxFileSize) + " bytes (maxFileSize)");
    EXPECT_EQ(KelmModule::liveCount(), before);
}

TEST(ModuleFileReader, ConstructorMakesTheFileRootTheNodeItself) {
    TempDir dir;
    std::string path = dir.write("stage.module", "module Stage { double Length = 2 module A { } module B { } }");
    long before = KelmModule::liveCount();
    {
        // Reading through the constructor has to end in this object, which lives on the stack,
        // whereas parse() and read() hand back a node through a unique_ptr.
        KelmModule stage(path);
        EXPECT_EQ(stage.name, "Stage");
        EXPECT_EQ(stage.parent, nullptr);
        EXPECT_EQ(stage.propertyDoubleThis("Length"), 2.0);
        ASSERT_EQ(stage.daughters.size(), 2u);
        // The daughters must point to this very object. If they kept the address of another root
        // used during reading, the pointers would be left dangling.
        for (KelmModule* daughter : stage.daughters) EXPECT_EQ(daughter->parent, &stage);
        // Three nodes: stage, A and B. A fourth would be a second root left over from the reading.
        EXPECT_EQ(KelmModule::liveCount(), before + 3);
    }
    // Destroying the object on the stack must also destroy the two daughters it took over from the
    // file.
    EXPECT_EQ(KelmModule::liveCount(), before);
}

}  // namespace
