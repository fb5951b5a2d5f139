// The tree operations on a chain a million modules deep, as the node's own
// walks handle: nothing may recurse on the depth.

#include <string>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "ModulePath.h"
#include "TreeDiff.h"
#include "TreeEdit.h"

using namespace VARN;

namespace {

TEST(DeepChain, OfAMillionModulesIsWalkedLookedUpDiffedAndEdited) {
    const std::size_t depth = 1000000;
    auto chain = [depth] {
        auto root = std::make_unique<KelmModule>();
        KelmModule* deepest = root.get();
        for (std::size_t i = 1; i < depth; ++i) {
            auto next = std::make_unique<KelmModule>();
            next->name = "n";
            // The node is linked while the unique_ptr still owns it and released only afterwards,
            // so it is freed even if addDaughter throws. From then on its parent owns it.
            deepest->addDaughter(next.get());
            deepest = next.release();
        }
        deepest->intProperties["Bottom"] = "1";
        return root;
    };
    std::unique_ptr<KelmModule> a = chain(), b = chain();

    std::size_t visited = 0, deepest = 0, pathLength = 0;
    walkTree(*a, [&](const WalkEntry& entry) {
        ++visited;
        deepest = entry.depth;
        // Only the length is kept: copying a path of up to two million characters at each visit
        // would take quadratic time.
        pathLength = entry.path.size();
        return WalkNext::Descend;
    });
    EXPECT_EQ(visited, depth);
    EXPECT_EQ(deepest, depth - 1);
    // The deepest path has depth - 1 names of one letter and a slash between each two, 1999997
    // characters; the root adds no name.
    EXPECT_EQ(pathLength, 2 * (depth - 1) - 1);

    std::string bottomText = "n";
    // Starts at 2 because the root has no part in the path and the first "n" is already there.
    for (std::size_t i = 2; i < depth; ++i) bottomText += "/n";
    ModulePath bottom = ModulePath::parse(bottomText);
    EXPECT_EQ(findModule(*a, bottom).intProperties.at("Bottom"), "1");

    findModule(*b, bottom).intProperties["Bottom"] = "2";
    std::vector<Difference> differences = diffTrees(*a, *b);
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(differences[0].path, bottomText);

    std::unique_ptr<KelmModule> copy = copyModule(*a, ModulePath::parse("n"));
    // The root itself cannot be replaced, so everything below it is. This brings Bottom = 1 into
    // b, and the one difference is gone.
    replaceModule(*b, ModulePath::parse("n"), *copy);
    EXPECT_TRUE(diffTrees(*a, *b).empty());
    removeModule(*a, ModulePath::parse("n"));
    EXPECT_TRUE(a->daughters.empty());
}

}  // namespace
