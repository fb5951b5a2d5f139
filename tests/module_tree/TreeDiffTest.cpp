// Diffs of two trees: what counts as a difference, the order, and the
// mirror between diff(a, b) and diff(b, a).

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"
#include "TreeDiff.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

using Kind = Difference::Kind;

// One difference as one line, close to the form `kelm diff` prints.
std::string line(const Difference& d) {
    // Only the property kinds use this prefix. A root difference has an empty path, hence lines
    // such as "~ : int N 1 -> 2". The type is read only when it is set; a property difference
    // without one shows up as "?".
    std::string property = d.path + ": " + (d.type ? std::string(keywordOf(*d.type)) : "?") + " " + d.name + " ";
    switch (d.kind) {
    case Kind::RootRenamed: return "~ name " + d.oldText + " -> " + d.newText;
    case Kind::PropertyAdded: return "+ " + property + d.newText;
    case Kind::PropertyRemoved: return "- " + property + d.oldText;
    case Kind::PropertyChanged: return "~ " + property + d.oldText + " -> " + d.newText;
    case Kind::ModuleAdded: return "+ " + d.path;
    case Kind::ModuleRemoved: return "- " + d.path;
    }
    // Reached only for a kind outside the cases above; having no default lets a compiler warn when
    // a new kind is not handled.
    return "?";
}

// Keeps the order given, so comparing two such lists checks the order of the differences as well
// as their content.
std::vector<std::string> lines(const std::vector<Difference>& differences) {
    std::vector<std::string> out;
    for (const Difference& d : differences) out.push_back(line(d));
    return out;
}

// Turns a difference of diff(a, b) into the one diff(b, a) should give: added and removed change
// places, and so do the texts. A changed property or a renamed root keeps its kind, so "~ : int N
// 1 -> 2" becomes "~ : int N 2 -> 1".
Difference mirrored(Difference d) {
    switch (d.kind) {
    case Kind::PropertyAdded: d.kind = Kind::PropertyRemoved; break;
    case Kind::PropertyRemoved: d.kind = Kind::PropertyAdded; break;
    case Kind::ModuleAdded: d.kind = Kind::ModuleRemoved; break;
    case Kind::ModuleRemoved: d.kind = Kind::ModuleAdded; break;
    default: break;
    }
    d.oldText.swap(d.newText);
    return d;
}

// Each case is checked three ways: the lines of diff(a, b), the presence of a type, and diff(b, a)
// against the mirrored lines. The mirror is compared in the same order, so where X gives way to Y
// the forward "- X", "+ Y" must come back as "+ X", "- Y".
TEST(TreeDiff, ListsEveryDifferenceInDocumentOrderAndMirrors) {
    struct Case {
        const char* what;
        const char* a;
        const char* b;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"equal trees", "module R { int N = 1 module A { } }", "module R { int N = 1 module A { } }", {}},
        {"properties of every type, by type and then name",
         "module R { bool B = true int I = 1 string S = \"x\" double D = 1200 hep3vector V = (0,0,1) int Gone = 3 }",
         "module R { bool B = false int I = 1 string S = \"y\" double D = 1250 hep3vector V = (0,0,2) double New = 1"
         " double I = 1 }",
         {"~ : bool B 1 -> 0", "- : int Gone 3", "~ : string S x -> y", "~ : double D 1200 -> 1250",
          "+ : double I 1", "+ : double New 1", "~ : hep3vector V (0,0,1) -> (0,0,2)"}},
        {"the same values in other texts", "module R { double D = 1200 double E = 1.2e3 int N = 007 bool B = 1"
         " hep3vector V = (0, 1, 2) }",
         "module R { double D = 1200.0 double E = 1.2*m int N = +7 bool B = true hep3vector V = (0.0,1e0,+2) }", {}},
        {"values that differ, shown by their texts", "module R { double Z = 0 double P = 0.3 hep3vector V = (0,0,1) }",
         "module R { double Z = -0 double P = 0.1+0.2 hep3vector V = (0,0,1.0000000000000002) }",
         {"~ : double P 0.3 -> 0.30000000000000004", "~ : double Z 0 -> -0",
          "~ : hep3vector V (0,0,1) -> (0,0,1.0000000000000002)"}},
        {"the roots are matched whatever their names", "module A { int N = 1 }", "module B { int N = 2 }",
         {"~ name A -> B", "~ : int N 1 -> 2"}},
        {"a module inserted", "module R { module X { } module Y { } module Z { } }",
         "module R { module X { } module N { } module Y { } module Z { } }", {"+ N"}},
        {"the last of three namesakes removed", "module R { module L { } module L { int K = 1 } module L { } }",
         "module R { module L { } module L { int K = 2 } }", {"~ L[1]: int K 1 -> 2", "- L[2]"}},
        {"a module in place of another", "module R { module A { } module X { } module C { } }",
         "module R { module A { } module Y { } module C { } }", {"- X", "+ Y"}},
        {"siblings swapped", "module R { module P { int N = 1 } module Q { int N = 1 } }",
         "module R { module Q { int N = 2 } module P { int N = 2 } }", {"~ P: int N 1 -> 2", "~ Q: int N 1 -> 2"}},
        {"a module before its daughters, daughters in order",
         "module R { int X = 1 module A { int Y = 1 module B { int Z = 1 } } module C { int W = 1 } }",
         "module R { int X = 2 module A { int Y = 2 module B { int Z = 2 } } module C { int W = 2 } }",
         {"~ : int X 1 -> 2", "~ A: int Y 1 -> 2", "~ A/B: int Z 1 -> 2", "~ C: int W 1 -> 2"}},
        {"an added subtree is one difference", "module R { }", "module R { module N { int Q = 1 module M { } } }",
         {"+ N"}},
        {"paths are quoted as paths", "module R { module \"Inner Box\" { string \"a b\" = \"1\" } }",
         "module R { module \"Inner Box\" { string \"a b\" = \"2\" } }", {"~ \"Inner Box\": string a b 1 -> 2"}},
    };
    for (const Case& c : cases) {
        // Names the case in any failure below, since all cases share the same assertions.
        SCOPED_TRACE(c.what);
        std::unique_ptr<KelmModule> a = treeFromText(c.a), b = treeFromText(c.b);
        std::vector<Difference> forward = diffTrees(*a, *b);
        EXPECT_EQ(lines(forward), c.expected);
        // A type exactly where the difference is about a property.
        for (const Difference& d : forward)
            EXPECT_EQ(d.type.has_value(), d.kind == Kind::PropertyAdded || d.kind == Kind::PropertyRemoved ||
                                              d.kind == Kind::PropertyChanged);
        std::vector<Difference> mirror;
        for (const Difference& d : forward) mirror.push_back(mirrored(d));
        EXPECT_EQ(lines(diffTrees(*b, *a)), lines(mirror));
    }
}

// In text mode 007 against 7 is a difference although the numbers agree. The last two checks show
// that the default mode behaves as Values does and finds nothing in the same trees.
TEST(TreeDiff, TextsAreComparedWhenAsked) {
    auto a = treeFromText("module R { double D = 1200 int N = 007 string S = \"x\" }");
    auto b = treeFromText("module R { double D = 1.2e3 int N = 7 string S = \"x\" }");
    EXPECT_EQ(lines(diffTrees(*a, *b, DiffCompare::Texts)),
              (std::vector<std::string>{"~ : int N 007 -> 7", "~ : double D 1200 -> 1.2e3"}));
    EXPECT_TRUE(diffTrees(*a, *b).empty());
    EXPECT_TRUE(diffTrees(*a, *b, DiffCompare::Values).empty());
}

TEST(TreeDiff, TreesReadFromTheSameFileAreEqual) {
    // Two separate reads give two separate sets of nodes, so the trees can only be found equal by
    // their content. The path is joined by literal concatenation, so the macro has to be a string
    // literal.
    std::unique_ptr<KelmModule> a = ModuleTextFileIO::read(KELM_EXAMPLE_GEOMETRY "/detector.module");
    std::unique_ptr<KelmModule> b = ModuleTextFileIO::read(KELM_EXAMPLE_GEOMETRY "/detector.module");
    EXPECT_TRUE(diffTrees(*a, *b).empty());
}

TEST(TreeDiff, ManySiblingsAreMatchedByName) {
    // Past the size where daughters are matched by a table: one removed in
    // the middle and one renamed at the end.
    std::string a = "module R {", b = "module R {";
    // Tree a gets M0 to M99. Tree b leaves out M40 and has Last where M99 stood, so it holds 99
    // daughters.
    for (int i = 0; i < 100; ++i) {
        std::string name = "M" + std::to_string(i);
        a += " module " + name + " { }";
        if (i != 40) b += " module " + (i == 99 ? std::string("Last") : name) + " { }";
    }
    std::unique_ptr<KelmModule> ta = treeFromText(a + " }"), tb = treeFromText(b + " }");
    // Matching by position would pair M41 with M40 and report everything after the gap; matching
    // by name leaves only three lines. The added Last is listed before the removed M99.
    EXPECT_EQ(lines(diffTrees(*ta, *tb)), (std::vector<std::string>{"- M40", "+ Last", "- M99"}));
}

}  // namespace
