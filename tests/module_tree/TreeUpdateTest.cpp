// Updates: a changed tree written back into its files.  One table of edits
// by the forms the files wrote them in, each asserting every byte of every
// file afterwards, its diff against the real `diff -u`, and that the files
// read back as the edited tree; the refusals; and the writing of files.

#include <array>
#include <fstream>
#include <sstream>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "AtomicSave.h"
#include "KelmModule.h"
#include "ModulePath.h"
#include "SaveInterposer.h"
#include "TestSupport.h"
#include "TreeEdit.h"
#include "TreeUpdate.h"
#include "detail/ValueCompare.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

using Files = std::map<std::string, std::string>;
using EditFunction = std::function<void(KelmModule&)>;

// Gives the live module in the tree, so a caller edits in place. The path is parsed as text: "" is
// the root, and a name with a blank must carry its own quotes, as in "\"Scintillator S1\"".
KelmModule& at(KelmModule& root, const std::string& path) { return findModule(root, ModulePath::parse(path)); }

// Edits as a script makes them.
template <typename T>
EditFunction set(std::string path, std::string name, T value) {
    // Captured by value, because the function runs later inside expectUpdates, long after these
    // parameters are gone. The path is looked up at that point too, so it must fit the tree as
    // earlier edits left it.
    return [=](KelmModule& root) { at(root, path).setProperty<T>(name, value); };
}
// The member pointer picks which typed map to erase from, normally `doubles` or `ints` below.
// Erasing a name that is not in the chosen map does nothing, so a wrong map shows up only as an
// update that never comes.
EditFunction erase(std::string path, std::string name, std::map<std::string, std::string> KelmModule::*map) {
    return [=](KelmModule& root) { (at(root, path).*map).erase(name); };
}
EditFunction remove(std::string path) {
    return [=](KelmModule& root) { removeModule(root, ModulePath::parse(path)); };
}
// Changes the name alone; properties and daughters stay. An edit that follows in `both` has to
// address the module by its new name.
EditFunction rename(std::string path, std::string name) {
    return [=](KelmModule& root) { at(root, path).name = name; };
}
// Puts the module `text` describes among the daughters of `path`, at `place`.
EditFunction insert(std::string path, std::size_t place, std::string text) {
    // appendModule adds at the end, so the new pointer is taken off the back and put in again at
    // `place`. The daughters are plain pointers, so pop_back does not destroy the module. `place`
    // counts daughters as they stand before the append and may equal their number: with three
    // daughters, place 3 leaves the module last.
    return [=](KelmModule& root) {
        KelmModule& parent = at(root, path);
        KelmModule& added = appendModule(root, ModulePath::parse(path), *treeFromText(text));
        parent.daughters.pop_back();
        parent.daughters.insert(parent.daughters.begin() + static_cast<std::ptrdiff_t>(place), &added);
    };
}
// Runs the two in order on the same tree; nest it for three or more. Order matters where a place
// is counted: after remove("A"), place 0 is the gap that A left.
EditFunction both(EditFunction one, EditFunction two) {
    return [=](KelmModule& root) {
        one(root);
        two(root);
    };
}

// Gives the text that planUpdate's unifiedDiff must match. Both texts go into files of the same
// two names on each call, so a later call overwrites the earlier pair.
std::string realDiff(const TempDir& dir, const std::string& name, const std::string& before, const std::string& after) {
    std::string a = dir.write("before", before), b = dir.write("after", after);
    // The labels stand in for the temporary paths and time stamps that diff would otherwise put in
    // its header, which could never compare equal.
    std::string command = "diff -u --label 'a/" + name + "' --label 'b/" + name + "' '" + a + "' '" + b + "'";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    std::array<char, 4096> chunk;
    // The count fread returns decides how much is appended, since the last chunk is usually short
    // and the buffer is not terminated. If the pipe cannot be opened the result is empty, and the
    // comparison with a non-empty diff fails.
    std::size_t got;
    while (pipe != nullptr && (got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) out.append(chunk.data(), got);
    // The exit status is not looked at: diff returns 1 whenever the two files differ, which is the
    // normal case here.
    if (pipe != nullptr) ::pclose(pipe);
    return out;
}

// One row of a table. `before` must contain "top.module", where reading starts. `after` names just
// the files whose text changes, so an empty `after` states that the edit must leave all texts as
// they were.
struct EditCase {
    const char* what;
    Files before;     // top.module and what it includes
    EditFunction edit;
    Files after;      // the files that change, as they must read afterwards
};

// Runs each case: the update's new texts, byte for byte; the others
// unchanged; the diffs as diff writes them; the new files reading back as
// the edited tree.
void expectUpdates(const std::vector<EditCase>& cases) {
    TempDir dir;
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh source for each case, so no text from an earlier row can be included by a later
        // one.
        MemorySource source;
        source.files = c.before;
        // The order is fixed: read, edit, then plan while the source still holds the old texts,
        // because the plan sets the edited tree against what the files say now.
        std::unique_ptr<KelmModule> tree = ModuleTextFileIO::read("top.module", source);
        c.edit(*tree);
        std::vector<FileUpdate> updates = planUpdate("top.module", *tree, source);
        Files now = c.before;
        for (const FileUpdate& update : updates) {
            // `at` throws for a file name that `before` lacks, so an update aimed at an unknown
            // file fails the test instead of adding an entry.
            EXPECT_EQ(update.before, c.before.at(update.fileName));
            EXPECT_EQ(update.unifiedDiff, realDiff(dir, update.fileName, update.before, update.after));
            now[update.fileName] = update.after;
        }
        // The old texts overlaid with the expected ones. Comparing whole maps catches a missing
        // change as well as a change in a file that should have kept its text.
        Files expected = c.before;
        for (const auto& [name, text] : c.after) expected[name] = text;
        EXPECT_EQ(now, expected);
        // Only now does the source get the new texts. The comparison is by value, not by stored
        // text: where the edit turns "1200.0" into "1.2e3", the file keeps 1200.0 and the trees
        // still count as the same.
        source.files = now;
        EXPECT_TRUE(detail::sameTreeValues(*ModuleTextFileIO::read("top.module", source), *tree));
    }
}

// Pointers to members, not to a particular module's maps, so one constant serves `erase` for
// whichever module its path finds.
const auto doubles = &KelmModule::doubleProperties;
const auto ints = &KelmModule::intProperties;

// The cases share one text and change one property each, so a difference outside the replaced
// piece shows that the update touched a neighbour, its spacing or its comment.
TEST(TreeUpdate, ChangedValuesKeepTheirForm) {
    const std::string forms =
        "# values in every form\n"
        "module Top {\n"
        "    constant   Silicon   = 320*um      # a constant\n"
        "    double     Length    = 1200.0\n"
        "    double     Thickness = 320*um      # a product\n"
        "    double     Offset    = -5.5 * m\n"
        "    double     Sensor    = Silicon\n"
        "    double     Angle     = 90*deg\n"
        "    hep3vector Position  = (0, 1*cm,   # a component a line\n"
        "                            -5.5*m)\n"
        "    bool       On        = 1\n"
        "    bool       Off       = false\n"
        "    int        Layers    = 2*3\n"
        "    int        Padded    = 007\n"
        "    string     Material  = \"G4_Si\"\n"
        "}\n";
    // Replaces the first match only, so `from` must be long enough to pick its line: "320*um"
    // alone would hit the constant Silicon, hence the trailing comment in that case. A `from` that
    // does not occur makes replace throw.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = forms;
        text.replace(text.find(from), from.size(), to);
        return Files{{"top.module", text}};
    };
    // Values are set in the base units, and the written unit is divided out: 0.3 against um gives
    // 300*um, -6000 against m gives -6*m, and 1 radian gives 57.29577951308232*deg. The factor
    // must multiply back to exactly the value that was set; 5.2996744870765005 has none in deg, so
    // the unit is dropped. Vector components are treated one by one: (0.5, 20, -5500) rewrites the
    // first two and leaves -5.5*m alone. Sensor loses its reference to Silicon because changing
    // the constant itself would be a different edit.
    expectUpdates({
        {"a plain number, the fewest digits", {{"top.module", forms}}, set<double>("", "Length", 1250.0),
         replaced("Length    = 1200.0", "Length    = 1250")},
        {"a plain number that needs 17 digits", {{"top.module", forms}}, set<double>("", "Length", 0.1 + 0.2),
         replaced("= 1200.0", "= 0.30000000000000004")},
        {"a plain number in exponent form", {{"top.module", forms}}, set<double>("", "Length", 1e-7),
         replaced("= 1200.0", "= 1e-07")},
        {"the same value in another text changes nothing", {{"top.module", forms}},
         [](KelmModule& root) { root.doubleProperties["Length"] = "1.2e3"; }, {}},
        {"NUMBER*UNIT stays in its unit", {{"top.module", forms}}, set<double>("", "Thickness", 0.3),
         replaced("320*um      # a product", "300*um      # a product")},
        {"a negative product with blanks around *", {{"top.module", forms}}, set<double>("", "Offset", -6000.0),
         replaced("-5.5 * m", "-6 * m")},
        {"a product in the digits its unit needs", {{"top.module", forms}}, set<double>("", "Angle", 1.0),
         replaced("90*deg", "57.29577951308232*deg")},
        {"a product the unit cannot give becomes a plain number", {{"top.module", forms}},
         set<double>("", "Angle", 5.2996744870765005), replaced("90*deg", "5.2996744870765005")},
        {"an expression with a constant becomes a number, the constant stays", {{"top.module", forms}},
         set<double>("", "Sensor", 0.3), replaced("= Silicon\n", "= 0.3\n")},
        {"one vector component, in its unit", {{"top.module", forms}},
         set<Hep3Vector>("", "Position", Hep3Vector(0, 10, -6000)), replaced("-5.5*m)", "-6*m)")},
        {"two components, each by its rule", {{"top.module", forms}},
         set<Hep3Vector>("", "Position", Hep3Vector(0.5, 20, -5500)), replaced("(0, 1*cm", "(0.5, 2*cm")},
        {"a bool written 1", {{"top.module", forms}}, set<bool>("", "On", false), replaced("= 1\n", "= 0\n")},
        {"a bool written false", {{"top.module", forms}}, set<bool>("", "Off", true), replaced("= false", "= true")},
        {"an int expression becomes decimal", {{"top.module", forms}}, set<int>("", "Layers", -7),
         replaced("= 2*3", "= -7")},
        {"an int with leading zeros", {{"top.module", forms}}, set<int>("", "Padded", 8), replaced("= 007", "= 8")},
        {"a string with the format's escapes", {{"top.module", forms}},
         set<std::string>("", "Material", "a\"b\\c\n\x01\xC3\xA9"),
         replaced("\"G4_Si\"", "\"a\\\"b\\\\c\\n\\x01\xC3\xA9\"")},
    });
}

// Two files, so that each case also shows which one an edit lands in: the file that holds the
// statement, not the one the read began with.
TEST(TreeUpdate, NamesModulesAndIncludes) {
    const std::string top =
        "module Top {\n"
        "    int N = 1\n"
        "    module \"Scintillator S1\" {   # quoted\n"
        "        double Thickness = 5*mm\n"
        "    }\n"
        "    module Empty { }\n"
        "    include \"part.module\"   # the part\n"
        "}\n";
    const std::string part = "module Part {\n    double Length = 1.2*m\n    module Inner { int K = 1 }\n}\n";
    const Files files{{"top.module", top}, {"part.module", part}};
    // Returns the bare text rather than a Files map, so that a row can name the file itself. The
    // rows that change part.module spell out its whole text.
    auto topWith = [&](const std::string& from, const std::string& to) {
        std::string text = top;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    // Quotes follow the new name, not the old: "Scint 2" has a blank and "module" is a keyword, so
    // both are quoted, while S1 loses its quotes. For an included module, a rename belongs to
    // part.module but a removal belongs to the include line in top.module. Removing Empty,
    // daughter 1, and inserting an equal module at 1 leaves the same tree as a rename, so only the
    // name is rewritten.
    expectUpdates({
        {"a value in a module with a quoted name", files, set<double>("\"Scintillator S1\"", "Thickness", 6.0),
         {{"top.module", topWith("5*mm", "6*mm")}}},
        {"a module renamed to a name that must be quoted", files, rename("\"Scintillator S1\"", "Scint 2"),
         {{"top.module", topWith("\"Scintillator S1\"", "\"Scint 2\"")}}},
        {"a module renamed to a bare name", files, rename("\"Scintillator S1\"", "S1"),
         {{"top.module", topWith("\"Scintillator S1\"", "S1")}}},
        {"a keyword as a name is quoted", files, rename("Empty", "module"),
         {{"top.module", topWith("module Empty", "module \"module\"")}}},
        {"the root renamed", files, rename("", "Stage"), {{"top.module", topWith("module Top", "module Stage")}}},
        {"a value in a file included once is written there", files, set<double>("Part", "Length", 1300.0),
         {{"part.module", "module Part {\n    double Length = 1.3*m\n    module Inner { int K = 1 }\n}\n"}}},
        {"an included root renamed in its own file", files, rename("Part", "Piece"),
         {{"part.module", "module Piece {\n    double Length = 1.2*m\n    module Inner { int K = 1 }\n}\n"}}},
        {"an included module removed: its include line goes, comment and all", files, remove("Part"),
         {{"top.module", topWith("    include \"part.module\"   # the part\n", "")}}},
        {"a module removed with the comment after its brace", files, remove("\"Scintillator S1\""),
         {{"top.module", topWith("    module \"Scintillator S1\" {   # quoted\n        double Thickness = 5*mm\n    }\n",
                                 "")}}},
        {"a module that takes the place of a removed one, equal but for its name, is that one renamed", files,
         both(remove("Empty"), insert("", 1, "module Vacuum { }")), {{"top.module", topWith("Empty", "Vacuum")}}},
        {"neighbours renamed together, and a module added between them", files,
         both(both(rename("\"Scintillator S1\"", "S1"), rename("Empty", "Vacuum")), insert("", 1, "module Between { }")),
         {{"top.module", topWith("module \"Scintillator S1\" {   # quoted\n        double Thickness = 5*mm\n    }\n"
                                 "    module Empty { }\n",
                                 "module S1 {   # quoted\n        double Thickness = 5*mm\n    }\n"
                                 "    module Between { }\n    module Vacuum { }\n")}}},
    });
}

// Covers where a new statement goes, how it is laid out, and how much text leaves with a removed
// one.
TEST(TreeUpdate, AddedAndRemovedStatements) {
    const std::string top =
        "module Top {\n"
        "    # the sizes\n"
        "    double Length = 1  # metres, really\n"
        "    int    Count  = 2\n"
        "    # the parts\n"
        "    module A {\n"
        "        int K = 1\n"
        "    }\n"
        "    module B { int K = 2 }\n"
        "    module Empty { }\n"
        "}\n";
    const Files files{{"top.module", top}};
    // Applies the changes one after another, each searching the text the previous ones left, and
    // each hitting the first match. So "= 2\n" finds Count: the K = 2 in B is followed by a blank
    // and a brace, not a newline.
    auto with = [&](std::vector<std::pair<std::string, std::string>> changes) {
        std::string text = top;
        for (const auto& [from, to] : changes) text.replace(text.find(from), from.size(), to);
        return Files{{"top.module", text}};
    };
    // An added line uses the dump's layout, the type padded to ten characters and a blank, even
    // beside lines spaced otherwise. The order is the dump's too, not that of the edits: Z, Y and
    // X are set in turn but come out as bool, string, hep3vector. A comment on a removed
    // statement's own line goes with it; one on a line of its own, such as "# the sizes", stays.
    expectUpdates({
        {"a property added after the module's last one, as the dump writes it, number by the number rule", files,
         set<double>("", "Width", 0.3),
         with({{"    int    Count  = 2\n", "    int    Count  = 2\n    double     Width = 0.3\n"}})},
        {"several added to one module go in dump order", files,
         both(set<std::string>("", "Z", "z"), both(set<bool>("", "Y", true), set<Hep3Vector>("", "X", Hep3Vector(0, 0, 1)))),
         with({{"    int    Count  = 2\n", "    int    Count  = 2\n    bool       Y = true\n    string     Z = \"z\"\n"
                                          "    hep3vector X = (0,0,1)\n"}})},
        {"a property added first in a block without properties, indented as its siblings", files,
         [](KelmModule& root) {
             // Top has only double and int properties, so clearing these two maps leaves it
             // without any. With no property left to follow, N goes straight after the opening
             // brace, above "# the sizes".
             root.doubleProperties.clear();
             root.intProperties.clear();
             root.setProperty<int>("N", 3);
         },
         with({{"    # the sizes\n    double Length = 1  # metres, really\n    int    Count  = 2\n",
                "    int        N = 3\n    # the sizes\n"}})},
        {"a property removed with its comment; the comments around stay", files, erase("", "Length", doubles),
         with({{"    double Length = 1  # metres, really\n", ""}})},
        {"a block on one line that gains a statement is opened onto lines", files, set<int>("B", "L", 3),
         with({{"    module B { int K = 2 }\n", "    module B {\n        int K = 2\n        int        L = 3\n    }\n"}})},
        {"an empty block that gains a module", files, insert("Empty", 0, "module Inside { double L = 0.5 }"),
         with({{"    module Empty { }\n",
                "    module Empty {\n        module Inside {\n            double     L = 0.5\n        }\n    }\n"}})},
        {"a module added between two, as its dump", files, insert("", 1, "module N { int Q = 1 module M { } }"),
         with({{"    }\n    module B", "    }\n    module N {\n        int        Q = 1\n        module M { }\n    }\n"
                                      "    module B"}})},
        {"a module in place of a removed one goes where that one stood", files,
         both(remove("A"), insert("", 0, "module X { int Q = 5 }")),
         with({{"    module A {\n        int K = 1\n    }\n", "    module X {\n        int        Q = 5\n    }\n"}})},
        {"a module added first, before the first daughter's line", files, insert("", 0, "module First { }"),
         with({{"    # the parts\n", "    # the parts\n    module First { }\n"}})},
        {"a module added last", files, insert("", 3, "module Last { }"),
         with({{"    module Empty { }\n", "    module Empty { }\n    module Last { }\n"}})},
        {"a module added with values set through the API writes them by the number rule", files,
         [](KelmModule& root) {
             // Built through the API instead of from text, so its values come from setProperty and
             // not from a file's wording. The tree must not refer to `added` itself, which is
             // destroyed when the lambda returns, before the update is planned.
             std::unique_ptr<KelmModule> added = node("New");
             added->setProperty<double>("T", 0.3);
             added->setProperty<Hep3Vector>("P", Hep3Vector(0.1, 0, -2.5));
             appendModule(root, ModulePath(), *added);
         },
         with({{"    module Empty { }\n", "    module Empty { }\n    module New {\n        double     T = 0.3\n"
                                          "        hep3vector P = (0.1,0,-2.5)\n    }\n"}})},
        {"the last statement of a one-line block removed", files, erase("B", "K", ints),
         with({{"module B { int K = 2 }", "module B { }"}})},
        {"a removed module and a value changed beside it", files, both(remove("A"), set<int>("", "Count", 5)),
         with({{"= 2\n", "= 5\n"}, {"    module A {\n        int K = 1\n    }\n", ""}})},
    });
}

// Each case has its own small file, since what is tested is the file's style: added lines must
// take over its line ending and its indentation.
TEST(TreeUpdate, KeepsLineEndingsMarksTabsAndAMissingNewline) {
    // Indentation follows the file's own step: with tabs, Q inside C inside B gets three; with two
    // blanks a level, Q inside B inside A gets six. A file that ends at its brace still does so
    // afterwards. Where statements share a line, removing B and C also takes the blanks before
    // them, so nothing trails after A. A new property follows the last one even when that stands
    // below a daughter, as M does after N.
    expectUpdates({
        {"CRLF line endings, also on the lines added",
         {{"top.module", "module Top {\r\n    int N = 1   # n\r\n    int M = 2\r\n}\r\n"}},
         both(set<int>("", "N", 5), both(erase("", "M", ints), set<double>("", "L", 2.5))),
         {{"top.module", "module Top {\r\n    int N = 5   # n\r\n    double     L = 2.5\r\n}\r\n"}}},
        {"CRLF in a block opened onto lines", {{"top.module", "module Top { }\r\n"}}, set<int>("", "N", 1),
         {{"top.module", "module Top {\r\n    int        N = 1\r\n}\r\n"}}},
        {"a byte-order mark", {{"top.module", "\xEF\xBB\xBFmodule Top {\n    int N = 1\n}\n"}}, set<int>("", "N", 2),
         {{"top.module", "\xEF\xBB\xBFmodule Top {\n    int N = 2\n}\n"}}},
        {"tabs, in the lines and the dump added", {{"top.module", "module Top {\n\tint N = 1\n\tmodule A {\n\t}\n}\n"}},
         both(set<int>("A", "K", 4), insert("", 1, "module B { module C { int Q = 1 } }")),
         {{"top.module", "module Top {\n\tint N = 1\n\tmodule A {\n\t\tint        K = 4\n\t}\n\tmodule B {\n"
                         "\t\tmodule C {\n\t\t\tint        Q = 1\n\t\t}\n\t}\n}\n"}}},
        {"two blanks a level", {{"top.module", "module Top {\n  module A {\n    int N = 1\n  }\n}\n"}},
         insert("A", 0, "module B { int Q = 1 }"),
         {{"top.module", "module Top {\n  module A {\n    int N = 1\n    module B {\n      int        Q = 1\n    }\n"
                         "  }\n}\n"}}},
        {"no final newline", {{"top.module", "module Top {\n    int N = 1\n}"}},
         both(set<int>("", "N", 2), set<int>("", "M", 3)),
         {{"top.module", "module Top {\n    int N = 2\n    int        M = 3\n}"}}},
        {"properties after a daughter", {{"top.module", "module Top {\n    module A { }\n    int N = 1\n}\n"}},
         both(set<int>("", "N", 2), set<int>("", "M", 3)),
         {{"top.module", "module Top {\n    module A { }\n    int N = 2\n    int        M = 3\n}\n"}}},
        {"statements that share a line", {{"top.module", "module Top {\n    int A = 1 int B = 2 int C = 3\n}\n"}},
         both(erase("", "B", ints), erase("", "C", ints)), {{"top.module", "module Top {\n    int A = 1\n}\n"}}},
    });
}

TEST(TreeUpdate, RefusesWhatTheFilesCannotHold) {
    MemorySource source;
    // The same file is included in Top and again in Mid, so one line of part.module stands for two
    // modules of the tree.
    source.files["top.module"] =
        "module Top {\n    include \"part.module\"\n    module Mid {\n        include \"part.module\"\n    }\n}\n";
    source.files["part.module"] = "module Part { int N = 1 }\n";
    const Files before = source.files;
    std::unique_ptr<KelmModule> tree = ModuleTextFileIO::read("top.module", source);
    // Edits a deep copy, so `tree` stays as it was read and the cases do not build on each other.
    // Gives back the error's message for an exact comparison.
    auto refusal = [&](const EditFunction& edit) {
        std::unique_ptr<KelmModule> edited(KelmModule::deepCopy(*tree, false));
        edit(*edited);
        try {
            planUpdate("top.module", *edited, source);
        } catch (const UpdateError& error) {
            // A refusal must come before any change: the source still holds the texts it started
            // with.
            EXPECT_EQ(source.files, before);
            return std::string(error.what());
        }
        // Reached when the plan went through; the marker makes the comparison fail with a readable
        // text.
        return std::string("<no UpdateError>");
    };
    // Only the copy in Mid is edited. Writing N = 2 into part.module would give the other Part the
    // new value too, so the plan refuses and names both include lines by line and column.
    EXPECT_EQ(refusal(set<int>("Mid/Part", "N", 2)),
              "cannot update 'top.module': the change \"~ Mid/Part: int N 1 -> 2\" would be written in 'part.module', "
              "which the read includes 2 times (at top.module:2:5, top.module:4:9), and writing it would change "
              "every copy; nothing was written");
    // The change is listed under the new name, because the path is taken from the edited tree.
    EXPECT_EQ(refusal(rename("Part", "Piece")),
              "cannot update 'top.module': the change \"~ Piece: name Part -> Piece\" would be written in "
              "'part.module', which the read includes 2 times (at top.module:2:5, top.module:4:9), and writing it "
              "would change every copy; nothing was written");
    // The include line itself is in a file read once.
    std::unique_ptr<KelmModule> removed(KelmModule::deepCopy(*tree, false));
    remove("Mid/Part")(*removed);
    // Mid loses its only statement but keeps its two lines: a block that was open is not folded to
    // "{ }". The other include of part.module is untouched.
    EXPECT_EQ(planUpdate("top.module", *removed, source)[0].after,
              "module Top {\n    include \"part.module\"\n    module Mid {\n    }\n}\n");
    // Siblings in another order: moving a module is not written.
    EXPECT_EQ(refusal([](KelmModule& root) { std::swap(root.daughters[0], root.daughters[1]); }),
              "cannot update 'top.module': written into its files, the tree would differ: \"the daughters of (root) "
              "in another order\" cannot be kept in the files' form; nothing was written (a save writes the whole "
              "tree as a dump)");
    // A stored text that is not of its type, and a name no file can hold.
    EXPECT_EQ(refusal([](KelmModule& root) { root.doubleProperties["X"] = "abc"; }),
              "cannot update 'top.module': the change \"+ (root): double X \"abc\"\" cannot be written in the "
              "file's form: 'abc' is not a double; nothing was written (a save writes the whole tree as a dump)");
    EXPECT_EQ(refusal(set<int>("", std::string("a\0b", 3), 1)),
              "cannot update 'top.module': written into its files, the tree would differ: the files would not read "
              "back: top.module:2:18: \\x00 is not allowed in a string; nothing was written (a save writes the whole "
              "tree as a dump)");
}

// Opened as binary so that the bytes are compared as they are on disk. A file that cannot be
// opened gives an empty string.
std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Tells whether a file was replaced: a save that renames a new file over the old one gives the
// name another inode, even if the text is the same.
ino_t inode(const std::string& file) {
    struct stat info;
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_ino;
}

TEST(TreeUpdate, WritesTheChangedFilesIncludedOnesFirst) {
    TempDir dir;
    const std::string top = dir.write("geometry/top.module",
                                      "module Top {\n    int N = 1\n    include \"part.module\"\n    include \"other.module\"\n}\n");
    const std::string part = dir.write("geometry/part.module", "module Part {\n    double L = 2*m\n}\n");
    const std::string other = dir.write("geometry/other.module", "module Other { }\n");
    // Taken before the first update, as the marks the later checks are held against.
    const ino_t otherInode = inode(other), topInode = inode(top);
    std::unique_ptr<KelmModule> tree = ModuleTextFileIO::read(top);
    // An unedited tree gives no updates, and top.module is not even rewritten with equal text.
    EXPECT_TRUE(updateModuleFile(top, *tree).empty());
    EXPECT_EQ(inode(top), topInode);

    at(*tree, "").setProperty<int>("N", 2);
    at(*tree, "Part").setProperty<double>("L", 3000.0);
    // A dry run gives the diffs and writes nothing.
    std::vector<FileUpdate> planned = updateModuleFile(top, *tree, true);
    // ASSERT rather than EXPECT, because the lines below index both entries.
    ASSERT_EQ(planned.size(), 2u);
    EXPECT_EQ(planned[0].fileName, top);
    // The include says only "part.module"; the update carries the name resolved against the
    // directory of the including file.
    EXPECT_EQ(planned[1].fileName, dir.path() / "geometry/part.module");
    EXPECT_EQ(planned[1].unifiedDiff, "--- a/" + planned[1].fileName + "\n+++ b/" + planned[1].fileName +
                                          "\n@@ -1,3 +1,3 @@\n module Part {\n-    double L = 2*m\n+    double L = 3*m\n }\n");
    EXPECT_EQ(inode(top), topInode);
    EXPECT_EQ(contents(part), "module Part {\n    double L = 2*m\n}\n");

    // Has to exist before the save, whose renames are read from the hooks below.
    interposed::Recording recording;
    std::vector<FileUpdate> done = updateModuleFile(top, *tree);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[1].unifiedDiff, planned[1].unifiedDiff);
    // The returned list starts with top.module, but the renames run the other way: the included
    // file is in place before the file that includes it.
    EXPECT_EQ(interposed::hooks().renamedTo, (std::vector<std::string>{done[1].fileName, top}));
    EXPECT_EQ(contents(top), "module Top {\n    int N = 2\n    include \"part.module\"\n    include \"other.module\"\n}\n");
    EXPECT_EQ(contents(part), "module Part {\n    double L = 3*m\n}\n");
    EXPECT_EQ(inode(other), otherInode);
    // After the save the files hold the edited tree, so planning the same tree again finds nothing
    // to do.
    EXPECT_TRUE(updateModuleFile(top, *tree).empty());
}

TEST(TreeUpdate, BadInputChangesNoFile) {
    TempDir dir;
    const std::string text = "module Top {\n    int N = 1\n}\n";
    const std::string top = dir.write("top.module", text);
    std::unique_ptr<KelmModule> tree = ModuleTextFileIO::read(top);
    // Leaves a valid change pending, so the calls below have something they could write.
    tree->setProperty<int>("N", 2);
    // A file that does not read: the reader's error.
    const std::string bad = dir.write("bad.module", "module Bad { int N = 1.5x }");
    // The file is read before anything is compared with the tree, so the update must fail with the
    // very message a plain read gives.
    EXPECT_EQ(moduleFileError([&] { updateModuleFile(bad, *tree); }),
              moduleFileError([&] { ModuleTextFileIO::read(bad); }));
    EXPECT_EQ(contents(bad), "module Bad { int N = 1.5x }");
    const std::string none = (dir.path() / "none.module").string();
    EXPECT_EQ(moduleFileError([&] { updateModuleFile(none, *tree); }),
              none + ":1:1: cannot find module file '" + none + "'; tried " + none);
    // A value no file can hold.
    tree->doubleProperties["X"] = "abc";
    // N = 2 alone could be written, but X = "abc" stands beside it. The update is all or nothing,
    // so the text checked next still has N = 1.
    EXPECT_THROW(updateModuleFile(top, *tree), UpdateError);
    EXPECT_EQ(contents(top), text);
}

}  // namespace
