// The record of where each part of a tree came from: spans, their lines and
// columns, the written form of every value, includes and how often each
// file was read, and that recording builds the same tree as a plain read.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "ModulePath.h"
#include "detail/ModuleSources.h"
#include "TestSupport.h"

using namespace VARN;
using namespace VARN::detail;
using namespace VARN::testing;

namespace {

// A span holds offsets into the text of one file, so the file passed must be the one the span was
// recorded in. The result is copied to a string so that it can be joined to others.
std::string textOf(const SourceMap& map, const SourceFile& file, const SourceSpan& span) {
    return std::string(map.textOf(file, span));
}

// Where a span starts, "line:column"; set by each test to its map.
const SourceMap* shown = nullptr;
// Reads the position through shown, which is null until describe() has run. A test that calls this
// directly has to call describe() on its map first, and that map must still exist.
std::string at(const SourceFile& file, const SourceSpan& span) {
    SourcePosition p = shown->position(file, span.begin);
    return std::to_string(p.line) + ":" + std::to_string(p.column);
}

// A form that no case names gives a question mark, which then shows up as a mismatch in the
// expected lines.
const char* formName(WrittenForm form) {
    switch (form) {
    case WrittenForm::Number: return "number";
    case WrittenForm::Product: return "product";
    case WrittenForm::Expression: return "expression";
    case WrittenForm::String: return "string";
    case WrittenForm::BoolWord: return "word";
    case WrittenForm::BoolDigit: return "digit";
    case WrittenForm::Vector: return "vector";
    }
    return "?";
}

// Every property of every module as "module: name [statement] {name} =
// <value> form @line:column", components after the value.
std::vector<std::string> describe(const SourceMap& map) {
    // Set before the first call of at(), which has no map parameter and would otherwise use an
    // earlier map or none.
    shown = &map;
    std::vector<std::string> lines;
    for (const ModuleSource& module : map.modules) {
        const SourceFile& file = map.fileOf(module);
        // The name comes from the module in the tree and not from the source text, so the tree has
        // to be alive along with the map. Printed beside nameText, it shows the name as read and
        // as written.
        std::string name = module.module->name;
        lines.push_back("module " + name + " {" + textOf(map, file, module.nameText) + "} @" + at(file, module.statement) +
                        " open @" + at(file, module.open) + " close @" + at(file, module.close) + " in " + file.name);
        // The range runs from the module's first property to its last, and daughters may be
        // written in between, so it can also hold properties that belong to them.
        for (std::size_t i = module.firstProperty; i < module.propertyEnd; ++i) {
            const PropertySource& p = map.properties[i];
            // Drops the daughters' properties. In module A with X, a daughter B holding Y, and
            // then Z, the range of A has to take in both X and Z, and Y is left for B's own turn.
            if (map.modules[p.module].module != module.module) continue;
            std::string line = "  " + std::string(map.nameOf(p)) + " [" + textOf(map, file, p.statement) + "] {" +
                               textOf(map, file, p.nameText) + "} = <" + textOf(map, file, p.value) + "> " +
                               formName(p.form) + " @" + at(file, p.value);
            // A vector has three consecutive number records, and p.number is the index of the
            // first. Each component has a form of its own, so one vector can mix a plain number, a
            // product and an expression.
            if (p.type == PropertyType::Vector)
                for (std::size_t c = 0; c < 3; ++c) {
                    const NumberSource& n = map.numbers[p.number + c];
                    line += " <" + textOf(map, file, n.text) + "> " + formName(n.form);
                }
            // For a product, p.number is the index of its single number record. In 320*um the
            // number ends after the 0 and the unit begins at the u, so the star and any blanks
            // around it belong to neither part. Components of a vector do not get this split,
            // because the property's own form is then Vector.
            if (p.form == WrittenForm::Product) {
                const NumberSource& n = map.numbers[p.number];
                line += " number <" + file.text.substr(n.text.begin, n.numberEnd - n.text.begin) + "> unit <" +
                        file.text.substr(n.unitBegin, n.text.end - n.unitBegin) + ">";
            }
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(ModuleSources, RecordsEverySpanAndForm) {
    MemorySource files;
    files.files["top.module"] =
        "\xEF\xBB\xBF# a byte-order mark, then a comment\r\n"
        "module Top {\r\n"
        "    constant Pitch = 55*um\r\n"
        "    double \"Odd Name\" = 320*um   # a product\r\n"
        "    double Width = 2*Pitch\r\n"
        "    int N = 007 bool On = 1 bool Off = false\r\n"
        "    string S = \"a\\\"b\"\r\n"
        "    hep3vector P = (0, -5.5 * m,  # a comment inside\r\n"
        "                    1+2)\r\n"
        "    module Empty { }\r\n"
        "    include \"part.module\"\r\n"
        "}";
    files.files["part.module"] = "module Part {\n\tdouble L = -1e3*mm\n}\n";
    SourcedTree read = readWithSources("top.module", files);
    const SourceMap& map = read.sources;
    // Columns count from 1: in the Odd Name line, four blanks, the type, the quoted name and the
    // equals sign put the value at column 25. A tab is one column, so L's value in the included
    // file is at 2:13. Values keep their exact text, even the comment and line break inside the
    // vector.
    EXPECT_EQ(describe(map), (std::vector<std::string>{
        "module Top {Top} @2:1 open @2:12 close @12:1 in top.module",
        "  Odd Name [double \"Odd Name\" = 320*um] {\"Odd Name\"} = <320*um> product @4:25 number <320> unit <um>",
        "  Width [double Width = 2*Pitch] {Width} = <2*Pitch> expression @5:20",
        "  N [int N = 007] {N} = <007> number @6:13",
        "  On [bool On = 1] {On} = <1> digit @6:27",
        "  Off [bool Off = false] {Off} = <false> word @6:40",
        "  S [string S = \"a\\\"b\"] {S} = <\"a\\\"b\"> string @7:16",
        "  P [hep3vector P = (0, -5.5 * m,  # a comment inside\r\n                    1+2)] {P} = <(0, -5.5 * m,  "
        "# a comment inside\r\n                    1+2)> vector @8:20 <0> number <-5.5 * m> product <1+2> expression",
        "module Empty {Empty} @10:5 open @10:18 close @10:20 in top.module",
        "module Part {Part} @1:1 open @1:13 close @3:1 in part.module",
        "  L [double L = -1e3*mm] {L} = <-1e3*mm> product @2:13 number <-1e3> unit <mm>",
    }));
    // The statements of the root's block, in the order written.
    std::vector<std::string> statements;
    // Argument 0 is the root's index in map.modules. Constants, daughters and includes are listed
    // along with properties, ten in all, and a comment after a statement is not part of its span.
    // The root's block lies wholly in files[0], so that file fits each span.
    for (const StatementSource& statement : map.statementsOf(0))
        statements.push_back(textOf(map, map.files[0], statement.span));
    EXPECT_EQ(statements, (std::vector<std::string>{
        "constant Pitch = 55*um", "double \"Odd Name\" = 320*um", "double Width = 2*Pitch", "int N = 007",
        "bool On = 1", "bool Off = false", "string S = \"a\\\"b\"",
        "hep3vector P = (0, -5.5 * m,  # a comment inside\r\n                    1+2)",
        "module Empty { }", "include \"part.module\""}));
    // The include, what it read and the included root's record.
    ASSERT_EQ(map.includes.size(), 1u);
    // Uses the map that describe() set above.
    EXPECT_EQ(at(map.files[0], map.includes[0].statement), "11:5");
    EXPECT_EQ(textOf(map, map.files[0], map.includes[0].fileName), "\"part.module\"");
    // The links are indexes: the include names the read it caused, and that read names its file,
    // here 1.
    EXPECT_EQ(map.reads[map.includes[0].included].file, 1u);
    // Records follow document order, Top, Empty, Part, so the included module is number 2, and it
    // points back to include 0.
    EXPECT_EQ(map.modules[2].include, 0u);
    // Empty is daughter 0, so Part is daughter 1. The record must point at the node in the
    // returned tree itself.
    EXPECT_EQ(map.modules[2].module, read.tree->daughters[1]);
}

TEST(ModuleSources, PropertiesAfterADaughterAreStillTheirModules) {
    MemorySource files;
    files.files["top.module"] = "module A {\n  int X = 1\n  module B { int Y = 2 }\n  int Z = 3\n}\n";
    SourcedTree read = readWithSources("top.module", files);
    // Z is written after B has closed, yet is listed with A and before Y, since the description
    // finishes one module before it starts the next.
    EXPECT_EQ(describe(read.sources), (std::vector<std::string>{
        "module A {A} @1:1 open @1:10 close @5:1 in top.module",
        "  X [int X = 1] {X} = <1> number @2:11",
        "  Z [int Z = 3] {Z} = <3> number @4:11",
        "module B {B} @3:3 open @3:12 close @3:24 in top.module",
        "  Y [int Y = 2] {Y} = <2> number @3:22",
    }));
}

TEST(ModuleSources, CountsEveryReadOfAFileAndKeepsDocumentOrder) {
    MemorySource files;
    // The file a.module is included by Top, by Mid and by b.module, which gives 3 reads but one
    // entry in files. With one read each of the other two there are 5 reads of 3 files, and files
    // are numbered in the order they are first met.
    files.files["top.module"] = "module Top { include \"a.module\" module Mid { include \"a.module\" } include \"b.module\" }";
    files.files["a.module"] = "module A { int N = 1 }";
    files.files["b.module"] = "module B { include \"a.module\" }";
    SourcedTree read = readWithSources("top.module", files);
    const SourceMap& map = read.sources;
    ASSERT_EQ(map.files.size(), 3u);
    EXPECT_EQ(map.files[0].reads, 1u);
    EXPECT_EQ(map.files[1].name, "a.module");
    EXPECT_EQ(map.files[1].reads, 3u);
    EXPECT_EQ(map.files[2].reads, 1u);
    // The i-th module of a walk has the i-th record.
    std::vector<const KelmModule*> walk;
    // The walk gives Top, A, Mid, A, B, A. The three modules named A are separate objects, so
    // comparing addresses also catches a record attached to the wrong copy.
    walkTree(*read.tree, [&](const WalkEntry& entry) {
        walk.push_back(&entry.module);
        return WalkNext::Descend;
    });
    ASSERT_EQ(walk.size(), map.modules.size());
    for (std::size_t i = 0; i < walk.size(); ++i) EXPECT_EQ(map.modules[i].module, walk[i]) << i;
    // Each copy of a.module is its own read, by its own include.
    std::vector<std::string> places;
    for (const SourceRead& r : map.reads)
        if (r.kind == ReadKind::Include && r.file == 1) {
            // Goes from the read to the include that caused it, then to the read in which that
            // include is written, and so to the file its span belongs to. The kind is tested first
            // because r.include is meant for included files.
            const IncludeSource& include = map.includes[r.include];
            places.push_back(map.where(map.files[map.reads[include.read].file], include.statement));
        }
    EXPECT_EQ(places, (std::vector<std::string>{"top.module:1:14", "top.module:1:46", "b.module:1:12"}));
}

TEST(ModuleSources, RecordingReadsTheSameTreeAsAPlainRead) {
    for (const char* name : {"detector.module", "tracker.module"}) {
        // KELM_EXAMPLE_GEOMETRY has to be a directory that holds both example files, since this
        // test reads from disk.
        std::string file = std::string(KELM_EXAMPLE_GEOMETRY) + "/" + name;
        FileSystemSource system;
        SourcedTree read = readWithSources(file, system);
        std::unique_ptr<KelmModule> plain = ModuleTextFileIO::read(file);
        EXPECT_TRUE(treesEqual(*read.tree, *plain)) << name;
        // Every property of the tree has one record.
        std::size_t properties = 0;
        // Counted on the plain tree, so the expected number does not depend on the recording
        // reader. A name held under two types counts twice, once in each map.
        walkTree(*plain, [&](const WalkEntry& entry) {
            properties += entry.module.boolProperties.size() + entry.module.intProperties.size() +
                          entry.module.stringProperties.size() + entry.module.doubleProperties.size() +
                          entry.module.hep3VectorProperties.size();
            return WalkNext::Descend;
        });
        EXPECT_EQ(read.sources.properties.size(), properties) << name;
    }
}

TEST(ModuleSources, AFailedReadIsTheReadersError) {
    MemorySource files;
    files.files["top.module"] = "module Top {\n include \"bad.module\"\n}";
    files.files["bad.module"] = "module Bad { int N = 1.5x }";
    // The error lies in the included file, where 1.5x is no int, so the two messages must also
    // agree on how they report a failure below an include.
    std::string plain = moduleFileError([&] { ModuleTextFileIO::read("top.module", files); });
    EXPECT_EQ(moduleFileError([&] { readWithSources("top.module", files); }), plain);
    // Without a throw the helper returns this placeholder, and two reads that both succeeded would
    // compare equal above. This check rules that out.
    EXPECT_NE(plain, "<no ModuleFileError thrown>");
}

}  // namespace
