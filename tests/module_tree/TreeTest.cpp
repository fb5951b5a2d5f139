// The tree itself: ownership, copies, comparison and dumps.

#include <climits>
#include <functional>
#include <limits>
#include <sstream>
#include <streambuf>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

std::string dump(const KelmModule& module) {
    std::ostringstream out;
    module.printThis(out);
    return out.str();
}

std::unique_ptr<KelmModule> node(const std::string& name) {
    auto module = std::make_unique<KelmModule>();
    module->name = name;
    return module;
}

KelmModule& add(KelmModule& parent, const std::string& name) {
    std::unique_ptr<KelmModule> child = node(name);
    parent.addDaughter(child.get());
    return *child.release();
}

// A tree whose names and values are as awkward as the format allows.
std::unique_ptr<KelmModule> awkwardTree() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::string everyByte;
    for (int c = 1; c < 256; ++c) everyByte += static_cast<char>(c);
    const std::string names[] = {"",       " ",      "\"",   "a\\b",    "line\nbreak", "Gr\xc3\xbc\xc3\x9f",
                                 "module", "include", "true", "1abc",  "#hash",       "{",
                                 "tab\t",  everyByte, "plain_Name9"};

    std::unique_ptr<KelmModule> root = node("");
    KelmModule* level = root.get();
    for (const std::string& name : names) {
        level->setProperty<bool>(name, name.size() % 2 == 0);
        level->setProperty<int>(name, INT_MIN);
        level->setProperty<std::string>(name, name + everyByte);
        level->setProperty<double>(name, -0.0);
        level->setProperty<Hep3Vector>(name, Hep3Vector(inf, -nan, std::numeric_limits<double>::denorm_min()));
        level->setProperty<double>(name + "+", nan);
        level->setProperty<double>(name + "-", -inf);
        level->setProperty<double>(name + "max", std::numeric_limits<double>::max());
        level->setProperty<int>(name + "max", INT_MAX);
        add(*level, name);             // an empty sibling before the next level
        level = &add(*level, name);    // and the next level, of the same name
    }
    return root;
}

TEST(PrintThis, DumpsReadBackAsEqualTrees) {
    std::unique_ptr<KelmModule> example = ModuleTextFileIO::read(KELM_EXAMPLE_GEOMETRY "/detector.module");
    // The example must exercise what the round trip is meant to cover.
    bool included = false, every[5] = {};
    std::vector<const KelmModule*> todo{example.get()};
    while (!todo.empty()) {
        const KelmModule* m = todo.back();
        todo.pop_back();
        included = included || m->name == "Tracker";
        every[0] |= !m->boolProperties.empty();
        every[1] |= !m->intProperties.empty();
        every[2] |= !m->stringProperties.empty();
        every[3] |= !m->doubleProperties.empty();
        every[4] |= !m->hep3VectorProperties.empty();
        todo.insert(todo.end(), m->daughters.begin(), m->daughters.end());
    }
    EXPECT_TRUE(included && every[0] && every[1] && every[2] && every[3] && every[4]);

    std::unique_ptr<KelmModule> awkward = awkwardTree();
    for (const KelmModule* tree : {example.get(), awkward.get()}) {
        std::string text = dump(*tree);
        SCOPED_TRACE(text);
        MemorySource none;
        std::unique_ptr<KelmModule> back = ModuleTextFileIO::parse(text, "dump.module", none);
        EXPECT_TRUE(treesEqual(*tree, *back));
        EXPECT_EQ(dump(*back), text);
    }
}

TEST(PrintThis, WritesTheFormatWithStableIndentation) {
    PrecisionGuard precision(17);
    std::unique_ptr<KelmModule> stage = node("Stage");
    stage->setProperty<double>("Length", 1234.5);
    stage->setProperty<bool>("Active", true);
    stage->setProperty<Hep3Vector>("Position", Hep3Vector(0.1, -0.0, 1));
    stage->setProperty<std::string>("Material", "G4 \"Gal\"\n");
    stage->setProperty<int>("Layers", 12);
    KelmModule& inner = add(*stage, "Inner Box");
    inner.setProperty<bool>("Active", false);
    add(inner, "module");
    add(*stage, "Empty");
    EXPECT_EQ(dump(*stage),
              "module Stage {\n"
              "    bool       Active = true\n"
              "    int        Layers = 12\n"
              "    string     Material = \"G4 \\\"Gal\\\"\\n\"\n"
              "    double     Length = 1234.5\n"
              "    hep3vector Position = (0.10000000000000001,-0,1)\n"
              "    module \"Inner Box\" {\n"
              "        bool       Active = false\n"
              "        module \"module\" { }\n"
              "    }\n"
              "    module Empty { }\n"
              "}\n");
    // A subtree dumps on its own, starting unindented.
    EXPECT_EQ(dump(inner).rfind("module \"Inner Box\" {\n    bool", 0), 0u);
}

TEST(PrintThis, NeverTurnsAnUnreadableStoredTextIntoStructure) {
    // Texts that do not read as their type can only come from editing the
    // maps directly; their dump must fail to read, not read as other modules.
    const char* injected = "1 } module Injected { int N = 2";
    std::function<void(KelmModule&)> edits[] = {
        [&](KelmModule& m) { m.intProperties["N"] = injected; },
        [&](KelmModule& m) { m.doubleProperties["D"] = injected; },
        [&](KelmModule& m) { m.boolProperties["B"] = injected; },
        [&](KelmModule& m) { m.hep3VectorProperties["V"] = std::string("(1,2,3)") + injected; },
    };
    for (const auto& edit : edits) {
        std::unique_ptr<KelmModule> stage = node("Stage");
        edit(*stage);
        std::string text = dump(*stage);
        SCOPED_TRACE(text);
        MemorySource none;
        std::string message = moduleFileError([&] { ModuleTextFileIO::parse(text, "dump.module", none); });
        EXPECT_NE(message.find("found a string"), std::string::npos) << message;
    }
}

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
    std::unique_ptr<KelmModule> original = node("Root");
    original->setProperty<double>("D", 1.0);
    add(*original, "A");
    add(add(*original, "B"), "C").setProperty<int>("N", 1);
    for (const auto& change : changes) {
        std::unique_ptr<KelmModule> copy(KelmModule::deepCopy(*original, false));
        ASSERT_TRUE(treesEqual(*original, *copy));
        change(*copy);
        EXPECT_FALSE(treesEqual(*original, *copy)) << dump(*copy);
        EXPECT_FALSE(treesEqual(*copy, *original));
    }
}

// Every node's daughters point back at it.
bool linksConsistent(const KelmModule& root) {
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
        copy->daughters.at(0)->setProperty<int>("Index", 7);
        EXPECT_FALSE(treesEqual(*copy, *c.source));
        if (attached) {
            ASSERT_TRUE(world->removeDaughter(copy));
        }
        delete copy;
        EXPECT_EQ(dump(*world), worldBefore);
        EXPECT_EQ(KelmModule::liveCount(), live);
    }
    world.reset();
    EXPECT_EQ(KelmModule::liveCount(), before);
}

TEST(Daughters, RemovingGivesOwnershipBackWithoutTouchingTheChild) {
    std::unique_ptr<KelmModule> parent = node("Parent");
    KelmModule& first = add(*parent, "First");
    std::unique_ptr<KelmModule> child = node("Child");
    parent->addDaughter(child.get());
    parent->addDaughter(child.get());  // twice: only the first goes at a time
    add(*parent, "Last");

    EXPECT_TRUE(parent->removeDaughter(child.get()));
    ASSERT_EQ(parent->daughters.size(), 3u);
    EXPECT_EQ(parent->daughters[0], &first);
    EXPECT_EQ(parent->daughters[1], child.get());
    EXPECT_EQ(child->parent, parent.get());
    EXPECT_TRUE(parent->removeDaughter(child.get()));
    EXPECT_FALSE(parent->removeDaughter(child.get()));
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
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        ++bytes;
        if (c == '\n') {
            ++lines;
            longestLine = std::max(longestLine, current_);
            current_ = 0;
        } else {
            ++current_;
        }
        // "module " starts a module line after its indentation.
        if (c == 'm' && atLineStartBlanks_) ++modules;
        atLineStartBlanks_ = c == '\n' || (c == ' ' && atLineStartBlanks_);
        return c;
    }

private:
    std::size_t current_ = 0;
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
        deepest->name = "bottom";
        EXPECT_FALSE(treesEqual(*chain, *copy));

        // Attached copy of a node deep down: a whole second chain below it.
        KelmModule& middle = *deepest->parent;
        KelmModule* sibling = KelmModule::deepCopy(middle, true);
        EXPECT_EQ(middle.parent->daughters.back(), sibling);
        EXPECT_TRUE(treesEqual(middle, *sibling));

        CountingBuffer counter;
        std::ostream out(&counter);
        chain->printThis(out);
        // One line per module opening and one per closing, except the
        // empty deepest modules which take one line each.
        EXPECT_EQ(counter.modules, depth + 2);
        EXPECT_EQ(counter.lines, 2 * (depth + 2) - 2);
        EXPECT_LT(counter.longestLine, 100u);
    }
    EXPECT_EQ(KelmModule::liveCount(), before);
}

}  // namespace
