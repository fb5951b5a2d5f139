// Details of the module file format that a reader or a writer tuned for
// speed could get wrong while every ordinary file still reads and dumps
// fine: where a duplicate was first defined, which of several problems is
// reported, which names need quotes, escapes amid plain text, and the dump
// as a string against the dump on a stream.

#include <iomanip>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

struct ErrorCase {
    std::string text;   // contents of top.module
    std::string error;  // the whole of what()
};

// Reads every case as top.module beside the same included files and
// expects exactly its message, with nothing left behind.
void expectErrors(const ErrorCase* first, const ErrorCase* last) {
    MemorySource files;
    files.files["child.module"] = "module Child { int X = 1 }";
    files.files["twice.module"] = "module Twice {\n  int N = 1\n  module Inner { int N = 2 }\n  int N = 3\n}\n";
    files.files["bad.module"] = "module Bad {\n  bool B = yes\n}\n";
    long before = KelmModule::liveCount();
    for (const ErrorCase* c = first; c != last; ++c) {
        SCOPED_TRACE("file text: " + c->text);
        EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::parse(c->text, "top.module", files); }), c->error);
        EXPECT_EQ(KelmModule::liveCount(), before);
    }
}

TEST(DuplicateProperty, PointsAtTheFirstDefinitionInTheSameBlock) {
    // Same names in daughters, in comments, in strings and under other
    // types are not definitions in the block; spellings of one name are.
    const ErrorCase cases[] = {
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
        {"module A { int X = 1 int X = 1 int X = 1 }",
         "top.module:1:26: duplicate int property 'X' in module 'A'; first defined at top.module:1:12"},
        {"module A {\r\n\tint X = 1\r\n\tint X = 2\r\n}",
         "top.module:3:6: duplicate int property 'X' in module 'A'; first defined at top.module:2:2"},
    };
    expectErrors(std::begin(cases), std::end(cases));
}

TEST(ModuleFileReader, ReportsTheProblemItMeetsFirst) {
    const ErrorCase cases[] = {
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
             std::string text;
             for (int i = 0; i < 1001; ++i) text += "module a {";
             return text;
         }(),
         "top.module:1:10001: modules nested deeper than 1000 levels (maxNesting)"},
    };
    expectErrors(std::begin(cases), std::end(cases));
}

TEST(NameLiterals, QuoteKeywordsAndNonIdentifiersOnly) {
    struct Case {
        std::string name;
        std::string literal;
    };
    // Every keyword, and words one letter or one case away from one, since
    // keywords are told apart by their length and first letters.
    const Case cases[] = {
        {"int", "\"int\""},
        {"bool", "\"bool\""},
        {"true", "\"true\""},
        {"false", "\"false\""},
        {"module", "\"module\""},
        {"string", "\"string\""},
        {"double", "\"double\""},
        {"include", "\"include\""},
        {"boolean", "\"boolean\""},
        {"hep3vector", "\"hep3vector\""},
        {"in", "in"},
        {"ints", "ints"},
        {"Int", "Int"},
        {"boo", "boo"},
        {"True", "True"},
        {"fals", "fals"},
        {"falsey", "falsey"},
        {"modulE", "modulE"},
        {"strinG", "strinG"},
        {"doublE", "doublE"},
        {"mo_ule", "mo_ule"},
        {"includes", "includes"},
        {"booleaN", "booleaN"},
        {"hep3Vector", "hep3Vector"},
        {"hep3vectors", "hep3vectors"},
        {"_", "_"},
        {"_9", "_9"},
        {"a", "a"},
        {"", "\"\""},
        {"9a", "\"9a\""},
        {"a-b", "\"a-b\""},
        {"a b", "\"a b\""},
        {"a\x01", "\"a\\x01\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        EXPECT_EQ(ModuleTextFileIO::nameLiteral(c.name), c.literal);
        KelmModule module;
        module.name = c.name;
        module.setProperty<int>(c.name, 1);
        EXPECT_EQ(module.dumpText(), "module " + c.literal + " {\n    int        " + c.literal + " = 1\n}\n");
    }
}

TEST(Quote, EscapesEveryByteThatNeedsItAmidPlainRuns) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain text, with {braces} # and hashes", "\"plain text, with {braces} # and hashes\""},
        {"\"", "\"\\\"\""},
        {"a\"b\\c\nd\te\rf", "\"a\\\"b\\\\c\\nd\\te\\rf\""},
        {"\\\\\"\"", "\"\\\\\\\\\\\"\\\"\""},
        {"x\x01\x1f\x7f\x20\x7e\x80\xff", "\"x\\x01\\x1f\\x7f ~\x80\xff\""},
        {"end\n", "\"end\\n\""},
        {"\x1b[0m", "\"\\x1b[0m\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        EXPECT_EQ(ModuleTextFileIO::quote(c.text), c.quoted);
        KelmModule module;
        module.name = "M";
        module.setProperty<std::string>("S", c.text);
        EXPECT_EQ(module.dumpText(), "module M {\n    string     S = " + c.quoted + "\n}\n");
        // And the reader takes it back to the same bytes.
        MemorySource none;
        EXPECT_EQ(ModuleTextFileIO::parse(module.dumpText(), "q.module", none)->stringProperties.at("S"), c.text);
    }
}

TEST(DumpText, IsExactlyWhatPrintThisWrites) {
    std::unique_ptr<KelmModule> example = ModuleTextFileIO::read(KELM_EXAMPLE_GEOMETRY "/detector.module");
    const KelmModule& subtree = *example->daughters.at(0);
    for (const KelmModule* tree : {static_cast<const KelmModule*>(example.get()), &subtree}) {
        std::ostringstream out;
        out << "before|";
        tree->printThis(out);
        out << "|after";
        EXPECT_EQ(out.str(), "before|" + tree->dumpText() + "|after");
    }

    // A width set on the stream pads the first piece of the dump only, as
    // it did when the dump was written piece by piece, and is then spent.
    KelmModule root;
    root.name = "A";
    auto child = std::make_unique<KelmModule>();
    child->name = "B";
    root.addDaughter(child.release());
    std::ostringstream padded;
    padded << '[' << std::setw(10) << std::setfill('*');
    root.printThis(padded);
    padded << '|' << 5;
    EXPECT_EQ(padded.str(), "[***module A {\n    module B { }\n}\n|5");
    std::ostringstream left;
    left << std::left << std::setw(9);
    root.printThis(left);
    EXPECT_EQ(left.str(), "module   A {\n    module B { }\n}\n");
    EXPECT_EQ(left.width(), 0);
}

}  // namespace
