// The tree itself: ownership, copies, comparison and the destruction,
// copying, comparing and printing of very deep chains.

#include <climits>
#include <functional>
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

// Each change is made to a fresh copy, so it is the only difference present, and the comparison
// must notice it from both sides.
TEST(TreesEqual, NoticesEveryKindOfDifference) {
    std::function<void(KelmModule&)> changes[] = {
        [](KelmModule& m) { m.name += "x"; },
        [](KelmModule& m) { m.daughters[1]->name = "other"; },
        [](KelmModule& m) { m.daughters[1]->daughters[0]->setProperty<int>("N", 2); },
        [](KelmModule& m) { m.boolProperties["new"] = "1"; },
        [](KelmModule& m) { m.intProperties["new"] = "1"; },
        [](KelmModule& m) { m.stringProperties["new"] = "1"; },
        [](KelmModule& m) { m.doubleProperties["new"] = "1"; },
        [](KelmModule& m) { m.hep3VectorProperties["new"] = "(1,1,1)"; },
        [](KelmModule& m) { m.doubleProperties["D"] = "1.0"; },  // same number, other text
        [](KelmModule& m) { std::swap(m.daughters[0], m.daughters[1]); },
        [](KelmModule& m) { add(*m.daughters[0], "extra"); },
    };
    // The changes above index into this shape: A comes first, B second, and C with N = 1 is B's
    // only daughter. Altering the tree means altering them too.
    std::unique_ptr<KelmModule> original = node("Root");
    original->setProperty<double>("D", 1.0);
    add(*original, "A");
    add(add(*original, "B"), "C").setProperty<int>("N", 1);
    for (const auto& change : changes) {
        // A copy made without attaching has no parent to own it, so the unique_ptr takes it over.
        std::unique_ptr<KelmModule> copy(KelmModule::deepCopy(*original, false));
        ASSERT_TRUE(treesEqual(*original, *copy));
        change(*copy);
        EXPECT_FALSE(treesEqual(*original, *copy)) << dump(*copy);
        EXPECT_FALSE(treesEqual(*copy, *original));
    }
}

// Every node's daughters point back at it.
bool linksConsistent(const KelmModule& root) {
    // Uses a stack of its own instead of recursion. The root's parent link is not looked at, since
    // an attached copy rightly has one.
    std::vector<const KelmModule*> todo{&root};
    while (!todo.empty()) {
        const KelmModule* m = todo.back();
        todo.pop_back();
        for (const KelmModule* d : m->daughters) {
            if (d->parent != m) return false;
            todo.push_back(d);
        }
    }
    return true;
}

TEST(DeepCopy, CopiesWholeSubtreesIndependently) {
    long before = KelmModule::liveCount();
    std::unique_ptr<KelmModule> world = node("World");
    KelmModule& stage = add(*world, "Stage");
    add(*world, "Shield");
    stage.setProperty<double>("Length", 2.5);
    add(add(stage, "Tracker"), "Layer").setProperty<int>("Index", 0);
    const std::string worldBefore = dump(*world);

    // The second argument of deepCopy asks for the copy to be added beside its source. That can
    // only happen when the source has a parent, which is why the world gives a root either way.
    struct Case {
        const KelmModule* source;
        bool attach;
        KelmModule* expectedParent;
    };
    const Case cases[] = {
        {&stage, false, nullptr},
        {&stage, true, world.get()},
        {world.get(), true, nullptr},  // nothing to attach to
        {world.get(), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source->name + (c.attach ? " attached" : " as a root"));
        std::size_t siblings = world->daughters.size();
        // Taken anew for each case, to be compared after the copy is deleted: a node left over or
        // deleted too many would show.
        long live = KelmModule::liveCount();
        KelmModule* copy = KelmModule::deepCopy(*c.source, c.attach);
        EXPECT_NE(copy, c.source);
        EXPECT_TRUE(treesEqual(*copy, *c.source));
        EXPECT_TRUE(linksConsistent(*copy));
        EXPECT_EQ(copy->parent, c.expectedParent);
        bool attached = c.expectedParent != nullptr;
        EXPECT_EQ(world->daughters.size(), siblings + (attached ? 1 : 0));
        if (attached) {
            EXPECT_EQ(world->daughters.back(), copy);
        }

        // Changing or deleting the copy leaves the source alone.
        copy->daughters.at(0)->name = "changed";
        // Goes through at(0), so each source in the table needs at least one daughter: Stage has
        // Tracker, and World has Stage.
        copy->daughters.at(0)->setProperty<int>("Index", 7);
        EXPECT_FALSE(treesEqual(*copy, *c.source));
        // An attached copy belongs to the world as well. It has to be taken out before the delete
        // below, or the world would keep a dangling pointer and delete it a second time.
        if (attached) {
            ASSERT_TRUE(world->removeDaughter(copy));
        }
        delete copy;
        EXPECT_EQ(dump(*world), worldBefore);
        EXPECT_EQ(KelmModule::liveCount(), live);
    }
    // The tree is destroyed by hand here so that the last count sees it gone.
    world.reset();
    EXPECT_EQ(KelmModule::liveCount(), before);
}

TEST(Daughters, RemovingGivesOwnershipBackWithoutTouchingTheChild) {
    std::unique_ptr<KelmModule> parent = node("Parent");
    KelmModule& first = add(*parent, "First");
    std::unique_ptr<KelmModule> child = node("Child");
    parent->addDaughter(child.get());
    // The list now reads First, Child, Child, Last, with one node in two places. Both entries must
    // be out before the parent is destroyed, or Child would be deleted more than once.
    parent->addDaughter(child.get());  // twice: only the first goes at a time
    add(*parent, "Last");

    EXPECT_TRUE(parent->removeDaughter(child.get()));
    ASSERT_EQ(parent->daughters.size(), 3u);
    EXPECT_EQ(parent->daughters[0], &first);
    EXPECT_EQ(parent->daughters[1], child.get());
    // One entry for Child is left, so its parent link must still be there after the first removal.
    EXPECT_EQ(child->parent, parent.get());
    EXPECT_TRUE(parent->removeDaughter(child.get()));
    EXPECT_FALSE(parent->removeDaughter(child.get()));
    // A module that was never added: the removal must say so and leave the two remaining daughters
    // alone.
    KelmModule stranger;
    EXPECT_FALSE(parent->removeDaughter(&stranger));
    ASSERT_EQ(parent->daughters.size(), 2u);
    EXPECT_EQ(parent->daughters[1]->name, "Last");
    // `child` is still owned here and deleted once, by its unique_ptr.
}

// Counts what is written without keeping it.
class CountingBuffer : public std::streambuf {
public:
    std::size_t lines = 0, longestLine = 0, modules = 0, bytes = 0;

protected:
    // The buffer has no storage, so each character written ends up here one at a time. This lets
    // output of millions of lines be measured without holding it in memory.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        ++bytes;
        if (c == '\n') {
            ++lines;
            // The length is folded in before it is reset, and only at a newline, so a last line
            // without one would not count.
            longestLine = std::max(longestLine, current_);
            current_ = 0;
        } else {
            ++current_;
        }
        // "module " starts a module line after its indentation.
        if (c == 'm' && atLineStartBlanks_) ++modules;
        // Updated after the test above, which needs the state before this character. Blanks keep
        // the flag up after a newline and anything else drops it, so "  module n {" counts once,
        // while an m later in the line does not count.
        atLineStartBlanks_ = c == '\n' || (c == ' ' && atLineStartBlanks_);
        return c;
    }

private:
    std::size_t current_ = 0;
    // Starts true because the first line has no newline before it.
    bool atLineStartBlanks_ = true;
};

TEST(DeepChain, OfAMillionNodesIsCopiedComparedPrintedAndDestroyed) {
    const std::size_t depth = 1000000;
    long before = KelmModule::liveCount();
    {
        std::unique_ptr<KelmModule> chain = node("n");
        KelmModule* deepest = chain.get();
        for (std::size_t i = 1; i < depth; ++i) deepest = &add(*deepest, "n");
        ASSERT_EQ(KelmModule::liveCount(), before + long(depth));

        std::unique_ptr<KelmModule> copy(KelmModule::deepCopy(*chain, false));
        EXPECT_EQ(KelmModule::liveCount(), before + 2 * long(depth));
        EXPECT_TRUE(treesEqual(*chain, *copy));
        // The change is at the very bottom, so the comparison has to get through the whole chain
        // before it can find it.
        deepest->name = "bottom";
        EXPECT_FALSE(treesEqual(*chain, *copy));

        // Attached copy of a node deep down: a whole second chain below it.
        KelmModule& middle = *deepest->parent;
        // The source is the parent of the deepest module, so the attached copy adds two modules to
        // the chain: itself and a second "bottom".
        KelmModule* sibling = KelmModule::deepCopy(middle, true);
        EXPECT_EQ(middle.parent->daughters.back(), sibling);
        EXPECT_TRUE(treesEqual(middle, *sibling));

        CountingBuffer counter;
        std::ostream out(&counter);
        chain->printThis(out);
        // One line per module opening and one per closing, except the
        // empty deepest modules which take one line each.
        EXPECT_EQ(counter.modules, depth + 2);
        // Every module would take two lines, but the two named "bottom" are empty and take one
        // each: 2 * 1000002 - 2 = 2000002.
        EXPECT_EQ(counter.lines, 2 * (depth + 2) - 2);
        // Indentation that kept growing with the depth would make lines far longer than this, and
        // the whole output quadratic in size.
        EXPECT_LT(counter.longestLine, 100u);
    }
    // The inner block has ended, so both chains have been destroyed by their unique_ptrs and the
    // count must be back where it began.
    EXPECT_EQ(KelmModule::liveCount(), before);
}

}  // namespace
