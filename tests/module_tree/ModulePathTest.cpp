// Paths: their syntax, canonical texts, lookup and its messages, and the
// walks that give every module's path.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "ModulePath.h"
#include "TestSupport.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

// Siblings that share names, names that need quoting, an empty name.
const char* const layeredTree =
    "module Root {\n"
    "  int N = 1\n"
    "  module L { }\n"
    "  module L { int K = 2  string S = \"s\"  module X { } }\n"
    "  module \"Inner Box\" { module \"a/b[1]\" { } }\n"
    "  module L { }\n"
    "  module \"\" { }\n"
    "  module \"Gr\\xc3\\xbc\\x01\" { }\n"
    "}\n";

// Each row is parsed, its steps and canonical text are compared with the expected ones, and the
// canonical text is then parsed again. Input and canonical text differ where the input is a longer
// or variant spelling of the same steps.
TEST(ModulePath, ParsesEveryFormOfStep) {
    struct Case {
        const char* text;
        std::vector<PathStep> steps;
        const char* canonical;
    };
    // A missing index means 0, and index 0 is left out when written, so Layer[0] becomes Layer,
    // while Layer[007] is read as decimal 7 and becomes Layer[7]. Quotes go when the name can
    // stand bare, as with Plain. Control bytes without a short escape, and 0x7f, come back as
    // lower-case \xHH, whereas the UTF-8 bytes of the u-umlaut stay raw inside quotes.
    const Case cases[] = {
        {"", {}, ""},
        {"Tracker", {{"Tracker", 0}}, "Tracker"},
        {"Tracker/Layer[2]/Strip", {{"Tracker", 0}, {"Layer", 2}, {"Strip", 0}}, "Tracker/Layer[2]/Strip"},
        {"Layer[0]", {{"Layer", 0}}, "Layer"},
        {"Layer[007]", {{"Layer", 7}}, "Layer[7]"},
        {"1.5-x_Y", {{"1.5-x_Y", 0}}, "1.5-x_Y"},
        {"module/..", {{"module", 0}, {"..", 0}}, "module/.."},  // no word and no dot is special
        {"\"Plain\"", {{"Plain", 0}}, "Plain"},
        {"\"\"", {{"", 0}}, "\"\""},
        {"\"Inner Box\"[1]/x", {{"Inner Box", 1}, {"x", 0}}, "\"Inner Box\"[1]/x"},
        {"\"a/b[1]\"", {{"a/b[1]", 0}}, "\"a/b[1]\""},
        {"\"q\\\"b\\\\s\\n\\t\\r\"", {{"q\"b\\s\n\t\r", 0}}, "\"q\\\"b\\\\s\\n\\t\\r\""},
        {"\"\\x00\\x7F\\x01\"", {{std::string("\0\x7f\x01", 3), 0}}, "\"\\x00\\x7f\\x01\""},
        {"\"Gr\xc3\xbc\"", {{"Gr\xc3\xbc", 0}}, "\"Gr\xc3\xbc\""},
        {"\"raw\ttab\"", {{"raw\ttab", 0}}, "\"raw\\ttab\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ModulePath path = ModulePath::parse(c.text);
        EXPECT_EQ(path.steps(), c.steps);
        EXPECT_EQ(path.text(), c.canonical);
        // Parsing the canonical text must give an equal path, so text() may lose nothing. For
        // Layer[007] this also shows that equality goes by steps and not by spelling.
        EXPECT_EQ(ModulePath::parse(path.text()), path);
        // Only a path with no steps is the root. The quoted empty name is one step whose name is
        // empty, so it must not count as the root.
        EXPECT_EQ(path.isRoot(), c.steps.empty());
    }
}

// Columns count bytes from 1. An error found at the end of the text is reported one past the last
// byte: A/ fails at column 3, and seventy letters plus a slash fail at column 72, with the quoted
// path cut to 40 bytes and three dots.
TEST(ModulePath, RefusesBadTextWithTheColumnAndTheReason) {
    // The text is a std::string because one row holds a zero byte. Passed as a C string it would
    // end after the A, which is a valid path, and nothing would be thrown.
    struct Case {
        std::string text;
        std::string message;
    };
    // The column points at what has to be changed: an unclosed quoted name is reported at its
    // opening quote, an unclosed index at its bracket, a bad escape at its backslash. When several
    // bytes form one character, the first byte that cannot appear is named, as 0xc3 here.
    const Case cases[] = {
        {"/A", "bad path '/A' at column 1: a path does not start with '/'"},
        {"/", "bad path '/' at column 1: a path does not start with '/'"},
        {"A/", "bad path 'A/' at column 3: a path does not end with '/'"},
        {"A//B", "bad path 'A//B' at column 3: empty step between two '/'; a module with an empty name is written \"\""},
        {"Inner Box", "bad path 'Inner Box' at column 6: a blank cannot appear in a bare name; write the name quoted"},
        {"A?", "bad path 'A?' at column 2: '?' cannot appear in a bare name"},
        {"Gr\xc3\xbc", "bad path 'Gr\xc3\xbc' at column 3: byte 0xc3 cannot appear in a bare name"},
        {"?A", "bad path '?A' at column 1: '?' cannot start a bare name; write the name quoted"},
        {"A[", "bad path 'A[' at column 3: expected a decimal index after '[', found the end of the path"},
        {"A[]", "bad path 'A[]' at column 3: expected a decimal index after '[', found ']'"},
        {"A[-1]", "bad path 'A[-1]' at column 3: expected a decimal index after '[', found '-'"},
        {"A[ 1]", "bad path 'A[ 1]' at column 3: expected a decimal index after '[', found a blank"},
        {"A[1", "bad path 'A[1' at column 2: '[' without a closing ']' after the index"},
        {"A[99999999999999999999999]", "at column 3: index too large"},
        {"A[1]x", "bad path 'A[1]x' at column 5: expected '/' or the end of the path after a step, found 'x'"},
        {"A[1][2]", "at column 5: expected '/' or the end of the path after a step, found '['"},
        {"\"a\"b", "bad path '\"a\"b' at column 4: expected '/' or the end of the path after a step, found 'b'"},
        {"\"abc", "bad path '\"abc' at column 1: unterminated quoted name: no closing '\"'"},
        {"\"abc\\", "at column 1: unterminated quoted name"},
        {"\"a\\q\"", "bad path '\"a\\q\"' at column 3: unknown escape '\\q'; use \\\" \\\\ \\n \\t \\r or \\xHH"},
        {"\"a\\x4\"", "at column 3: \\x must be followed by two hexadecimal digits"},
        {"\"a\\x4", "at column 3: \\x must be followed by two hexadecimal digits"},
        {std::string("A\0B", 3), "bad path 'A\\x00B' at column 2: byte 0x00 cannot appear in a bare name"},
        {std::string(70, 'a') + "/", "bad path '" + std::string(40, 'a') + "...' at column 72: a path does not end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ModulePath::parse(c.text);
            // Reached only when parse returns normally. The failure is recorded without leaving
            // the loop, so the remaining rows still run.
            ADD_FAILURE() << "no PathSyntaxError";
        } catch (const PathSyntaxError& error) {
            // A substring is enough, so a row may leave out the start or the end of the message.
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
    }
}

// Expected paths stand in walk order: a module, then its daughters as written, each with its
// subtree. An index counts earlier siblings of the same name and not the position among all
// daughters, so the last L is L[2] although it is the fourth daughter.
TEST(ModulePath, EveryModuleHasACanonicalPathThatFindsIt) {
    std::unique_ptr<KelmModule> root = treeFromText(layeredTree);
    const std::vector<std::string> expected = {
        "",
        "L",
        "L[1]",
        "L[1]/X",
        "\"Inner Box\"",
        "\"Inner Box\"/\"a/b[1]\"",
        "L[2]",
        "\"\"",
        "\"Gr\xc3\xbc\\x01\"",
    };
    EXPECT_EQ(canonicalPaths(*root), expected);

    // The walk supplies the true address for each expected path: entry 0 is the root, 1 to 3 are
    // L, L[1] and L[1]/X. The pointers refer into the tree that root owns, so root must outlive
    // them.
    std::vector<const KelmModule*> inOrder;
    walkTree(*root, [&](const WalkEntry& entry) {
        inOrder.push_back(&entry.module);
        return WalkNext::Descend;
    });
    // Must stop the test on a mismatch, since the loop below uses one index for both vectors.
    ASSERT_EQ(inOrder.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i]);
        EXPECT_EQ(&findModule(*root, ModulePath::parse(expected[i])), inOrder[i]);
        // The same lookup through a const reference has to reach the very same object, not an
        // equal one.
        const KelmModule& constRoot = *root;
        EXPECT_EQ(&findModule(constRoot, ModulePath::parse(expected[i])), inOrder[i]);
    }
    // A daughter's subtree is looked up from the daughter as a root.
    EXPECT_EQ(&findModule(*root->daughters[1], ModulePath::parse("X")), inOrder[3]);
}

TEST(ModulePath, WalkRecordsCountPropertiesAndDaughters) {
    std::unique_ptr<KelmModule> root = treeFromText(layeredTree);
    root->doubleProperties["N"] = "1.5";  // the same name under a second type counts again
    std::vector<WalkRecord> records = walkRecords(*root);
    ASSERT_EQ(records.size(), 9u);
    auto is = [](const WalkRecord& r, const char* path, std::size_t depth, std::size_t properties,
                 std::size_t daughters) {
        return r.path == path && r.depth == depth && r.propertyCount == properties && r.daughterCount == daughters;
    };
    // The root counts 2 properties, the int N from the text and the double N added above, and 6
    // daughters: three named L, the box, the empty name and the one with the escaped byte.
    // Daughters of daughters are not included, though the walk has 9 records.
    EXPECT_TRUE(is(records[0], "", 0, 2, 6));
    EXPECT_TRUE(is(records[2], "L[1]", 1, 2, 1));
    EXPECT_TRUE(is(records[3], "L[1]/X", 2, 0, 0));
    EXPECT_TRUE(is(records[5], "\"Inner Box\"/\"a/b[1]\"", 2, 0, 0));
}

TEST(ModulePath, WalksSkipDaughtersOnRequestAndStartBelowAPath) {
    std::unique_ptr<KelmModule> root = treeFromText(layeredTree);
    std::vector<std::string> seen;
    walkTree(*root, [&](const WalkEntry& entry) {
        // The path is copied into a string of the test's own, so the list does not depend on
        // entry.path after the visit.
        seen.emplace_back(entry.path);
        // Only the root, at depth 0, lets the walk go down. Its daughters are still visited
        // themselves, but X and a/b[1] at depth 2 are not, which leaves 7 of the 9 paths.
        return entry.depth < 1 ? WalkNext::Descend : WalkNext::SkipDaughters;
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"", "L", "L[1]", "\"Inner Box\"", "L[2]", "\"\"", "\"Gr\xc3\xbc\\x01\""}));

    // Below a path, paths and depths stay those from the root, and the
    // path's own spelling does not matter.
    std::vector<std::pair<std::string, std::size_t>> below;
    // The start module is visited first and at its own depth of 1, so the walk does not begin
    // again at 0.
    walkTree(*root, ModulePath::parse("\"L\"[1]"), [&](const WalkEntry& entry) {
        below.emplace_back(entry.path, entry.depth);
        return WalkNext::Descend;
    });
    EXPECT_EQ(below, (std::vector<std::pair<std::string, std::size_t>>{{"L[1]", 1}, {"L[1]/X", 2}}));

    bool visited = false;
    // Three daughters are named L, with indexes 0 to 2, so 3 is the first that fails. The start
    // path has to be resolved before the first visit: the flag proves that the callback never ran.
    EXPECT_THROW(walkTree(*root, ModulePath::parse("L[3]"),
                          [&](const WalkEntry&) {
                              visited = true;
                              return WalkNext::Descend;
                          }),
                 PathNotFound);
    EXPECT_FALSE(visited);
}

TEST(ModulePath, LookupFailureNamesTheStepAndWhatIsThere) {
    // Tracker gets nine daughters but eight distinct names, because Layer0 is written twice. The
    // message lists five names and then says 3 more, which is 8 - 5, so a repeated name counts
    // once.
    std::string many = "module Root { module Tracker {";
    for (int i = 0; i < 8; ++i) many += " module Layer" + std::to_string(i) + " { }";
    many += " module Layer0 { } } }";
    std::unique_ptr<KelmModule> layered = treeFromText(layeredTree);
    std::unique_ptr<KelmModule> wide = treeFromText(many);
    struct Case {
        const KelmModule& root;
        const char* path;
        const char* message;
    };
    // If the name exists but the index is too high, the message gives the number of daughters with
    // that name; if the name is absent, it lists the names there. L/X fails at step 2 because L
    // means the first L, which is empty, while X sits in L[1].
    const Case cases[] = {
        {*layered, "M", "no module 'M': the root has no daughter M (step 1 of 1); its daughters are named L, "
                        "\"Inner Box\", \"\", \"Gr\xc3\xbc\\x01\""},
        {*layered, "L[3]", "no module 'L[3]': the root has no daughter L[3] (step 1 of 1); it has 3 daughters named L"},
        {*layered, "\"Inner Box\"[1]/x",
         "no module '\"Inner Box\"[1]/x': the root has no daughter \"Inner Box\"[1] (step 1 of 2); it has 1 daughter "
         "named \"Inner Box\""},
        {*layered, "L/X", "no module 'L/X': 'L' has no daughter X (step 2 of 2); it has no daughters"},
        {*layered, "l", "no module 'l': the root has no daughter l (step 1 of 1)"},  // exact bytes: no case folding
        {*wide, "Tracker/Layer9/Strip",
         "no module 'Tracker/Layer9/Strip': 'Tracker' has no daughter Layer9 (step 2 of 3); its daughters are named "
         "Layer0, Layer1, Layer2, Layer3, Layer4 and 3 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        try {
            findModule(c.root, ModulePath::parse(c.path));
            ADD_FAILURE() << "no PathNotFound";
        } catch (const PathNotFound& error) {
            // Searching backwards from position 0 can match only at the start, so this tests for a
            // prefix. A row may stop early, as the one for the lower-case l does, but may not
            // begin in mid-message.
            EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << error.what();
        }
    }
}

}  // namespace
