// Edits by path: copy, replace, append, remove, and the refusals that
// leave every tree as it was.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"
#include "TreeEdit.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

// An empty text gives the path of the root itself, which some tests below rely on.
ModulePath path(const char* text) { return ModulePath::parse(text); }

// Five modules, two of them named A under the same parent: "A" picks the first and "A[1]" the
// second. Their N values, 1 and 2, tell which one an edit has hit.
const char* const stage =
    "module Stage {\n"
    "  module A { int N = 1 module Deep { } }\n"
    "  module B { }\n"
    "  module A { int N = 2 }\n"
    "}\n";

// The daughters' names and each one's parent link, as one text.
std::string shape(const KelmModule& module) {
    // Looks at direct daughters only, and each name is followed by a space, so the stage reads "A
    // B A ". A wrong parent link spoils the text and so fails the same comparison as a wrong name.
    std::string text;
    for (const KelmModule* daughter : module.daughters)
        text += daughter->name + (daughter->parent == &module ? " " : "(bad parent) ");
    return text;
}

TEST(TreeEdit, CopyTakesTheSubtreeAsANewRoot) {
    std::unique_ptr<KelmModule> root = treeFromText(stage);
    std::unique_ptr<KelmModule> copy = copyModule(*root, path("A"));
    EXPECT_EQ(copy->parent, nullptr);
    EXPECT_TRUE(treesEqual(*copy, *root->daughters[0]));
    // Writing to the copy shows that it has property maps of its own: the source must still say 1.
    copy->intProperties["N"] = "9";
    EXPECT_EQ(root->daughters[0]->intProperties.at("N"), "1");
}

TEST(TreeEdit, ReplacePutsACopyInPlaceAndDeletesTheFormerModule) {
    std::unique_ptr<KelmModule> root = treeFromText(stage);
    std::unique_ptr<KelmModule> other = treeFromText("module C { module D { } }");
    // Counted once both trees exist, so the difference below comes from the replacement alone: C
    // and D are copied in and the second A, which has no daughters, goes.
    long before = KelmModule::liveCount();
    KelmModule& placed = replaceModule(*root, path("A[1]"), *other);
    EXPECT_EQ(shape(*root), "A B C ");
    EXPECT_EQ(&placed, root->daughters[2]);
    EXPECT_TRUE(treesEqual(placed, *other));
    EXPECT_EQ(KelmModule::liveCount(), before + 1);  // two in, one out
    EXPECT_EQ(other->daughters.size(), 1u);

    // A module of the same tree that does not hold the target is fine.
    replaceModule(*root, path("B"), *root->daughters[0]);
    // B has become a copy of the first A, and the source is still in its place; the next line
    // shows that its daughter Deep was copied too.
    EXPECT_EQ(shape(*root), "A A C ");
    EXPECT_EQ(shape(*root->daughters[1]), "Deep ");
}

TEST(TreeEdit, AppendAddsACopyAsTheLastDaughter) {
    std::unique_ptr<KelmModule> root = treeFromText(stage);
    std::unique_ptr<KelmModule> other = treeFromText("module C { }");
    // The empty path makes the root the parent. The returned reference must be the node in the
    // tree, not the module passed in.
    KelmModule& added = appendModule(*root, path(""), *other);
    EXPECT_EQ(shape(*root), "A B A C ");
    EXPECT_EQ(&added, root->daughters[3]);
    appendModule(*root, path("A/Deep"), *root->daughters[1]);  // a module beside the target's line
    EXPECT_EQ(shape(*root->daughters[0]->daughters[0]), "B ");
}

TEST(TreeEdit, AppendsInALoopGrowTheDaughterListGeometrically) {
    // A script that builds a parent daughter by daughter appends 10^5
    // times; growing the list by one slot each time copied it whole at
    // every append, time quadratic in the daughter count.
    std::unique_ptr<KelmModule> root = treeFromText("module Detector { module Channels { } }");
    std::unique_ptr<KelmModule> channel = treeFromText("module Channel { int Id = 1 }");
    // Refers to the vector itself and not to its storage, so it stays good while the list grows.
    // Channels must not be replaced or removed meanwhile.
    const std::vector<KelmModule*>& daughters = root->daughters[0]->daughters;
    const std::size_t appends = 20000;
    // Counts changes of capacity. With doubling, the first append goes from no slot to one, and 15
    // doublings then reach 32768, the first power of two above 20000; that makes the 16 allowed
    // below.
    std::size_t growths = 0;
    for (std::size_t i = 0; i < appends; ++i) {
        const std::size_t capacity = daughters.capacity();
        appendModule(*root, path("Channels"), *channel);
        if (daughters.capacity() != capacity) ++growths;
    }
    ASSERT_EQ(daughters.size(), appends);
    // Doubling from one slot reaches 20000 in 15 steps.
    EXPECT_LE(growths, 16u);
    EXPECT_EQ(daughters.back()->parent, root->daughters[0]);
}

TEST(TreeEdit, RemoveDeletesTheSubtree) {
    std::unique_ptr<KelmModule> root = treeFromText(stage);
    long before = KelmModule::liveCount();
    removeModule(*root, path("A"));
    EXPECT_EQ(shape(*root), "B A ");
    // The first A goes together with Deep, which makes two modules. The A that is left must be the
    // one with N = 2.
    EXPECT_EQ(KelmModule::liveCount(), before - 2);
    EXPECT_EQ(root->daughters[1]->intProperties.at("N"), "2");
}

// All cases run on the same two trees, so each one also relies on those before it having changed
// nothing. The references to A and Deep stay valid for the same reason.
TEST(TreeEdit, RefusalsLeaveEveryTreeAsItWas) {
    std::unique_ptr<KelmModule> root = treeFromText(stage);
    std::unique_ptr<KelmModule> other = treeFromText("module C { }");
    KelmModule& a = *root->daughters[0];
    KelmModule& deep = *a.daughters[0];
    struct Case {
        const char* what;
        std::function<void()> edit;
        // Only a part of the message is needed: it is searched for within what the exception says.
        const char* message;
    };
    const Case cases[] = {
        {"replace the root", [&] { replaceModule(*root, path(""), *other); },
         "the empty path names the root, which cannot be replaced"},
        {"remove the root", [&] { removeModule(*root, path("")); },
         "the empty path names the root, which cannot be removed"},
        {"replace by itself", [&] { replaceModule(*root, path("A"), a); },
         "the module given is 'A' or one of its ancestors; a tree cannot be put inside itself"},
        {"replace by its parent", [&] { replaceModule(*root, path("A/Deep"), a); },
         "the module given is 'A/Deep' or one of its ancestors"},
        {"replace by the root", [&] { replaceModule(*root, path("A/Deep"), *root); }, "or one of its ancestors"},
        {"append into itself", [&] { appendModule(*root, path("A/Deep"), deep); }, "or one of its ancestors"},
        {"append the root below", [&] { appendModule(*root, path("A"), *root); }, "or one of its ancestors"},
        {"append the root to itself", [&] { appendModule(*root, path(""), *root); },
         "the module given is the root or one of its ancestors"},
        {"replace a missing module", [&] { replaceModule(*root, path("A[2]"), *other); }, "no module 'A[2]'"},
        {"append to a missing module", [&] { appendModule(*root, path("Z"), *other); }, "no module 'Z'"},
        {"remove a missing module", [&] { removeModule(*root, path("B/Z")); }, "no module 'B/Z'"},
    };
    const std::string before = root->dumpText();
    const std::string otherBefore = other->dumpText();
    // Catches a copy that was made before the refusal and then leaked, which the dumps of the two
    // trees would not show.
    long alive = KelmModule::liveCount();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.edit();
            // Records the failure without leaving the loop, so the state of the trees is still
            // checked after an edit that should have been refused.
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
        }
        EXPECT_EQ(root->dumpText(), before);
        EXPECT_EQ(other->dumpText(), otherBefore);
        EXPECT_EQ(KelmModule::liveCount(), alive);
    }
}

}  // namespace
