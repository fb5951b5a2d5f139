// The writer: printThis and dumpText write the module file format, read
// back as the same tree, never let a stored text become structure, and
// write the same bytes whatever the stream.  The bound on a dump is tested
// with the read limits (LimitsTest.cpp).

#include <climits>
#include <functional>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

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

TEST(PrintThis, WritesEscapedTextsWhereverTheBufferFillsUp) {
    // The writer grows its buffer ahead of each line and again at each
    // escape: names and values of many lengths, at many places in the
    // buffer, quoted with escapes and without, must come out as quote
    // writes them (the sanitizer tree catches a write past the buffer).
    for (std::size_t length = 600; length < 2800; length += 11) {
        // Quoted with escapes, and quoted without any.
        std::string text, spaced;
        for (std::size_t i = 0; i < length; ++i) {
            text += i % 5 == 0 ? '\x01' : 'a';
            spaced += i % 5 == 0 ? ' ' : 'a';
        }
        const std::string quoted = ModuleTextFileIO::quote(text);
        const std::string plain = ModuleTextFileIO::quote(spaced);
        for (std::size_t pad = 0; pad < 12; ++pad) {
            KelmModule module;
            module.name = text;
            module.setProperty<bool>(std::string(pad, 'p'), true);  // moves the lines after it
            module.intProperties["N"] = text;                        // not an int: written quoted
            module.setProperty<std::string>(text, text);
            module.setProperty<std::string>(spaced, spaced);
            const std::string flag = pad == 0 ? "\"\"" : std::string(pad, 'p');
            ASSERT_EQ(module.dumpText(), "module " + quoted + " {\n    bool       " + flag + " = true\n    int        N = " +
                                             quoted + "\n    string     " + quoted + " = " + quoted +
                                             "\n    string     " + plain + " = " + plain + "\n}\n")
                << "length " << length << ", pad " << pad;
        }
    }
}

TEST(DumpText, IsExactlyWhatPrintThisWritesOnAnyStream) {
    std::unique_ptr<KelmModule> example = ModuleTextFileIO::read(KELM_EXAMPLE_GEOMETRY "/detector.module");
    const KelmModule& subtree = *example->daughters.at(0);
    for (const KelmModule* tree : {static_cast<const KelmModule*>(example.get()), &subtree}) {
        std::ostringstream out;
        out << "before|";
        tree->printThis(out);
        out << "|after";
        EXPECT_EQ(out.str(), "before|" + tree->dumpText() + "|after");
    }

    // The same bytes whatever the stream's width, fill and flags; a width
    // is spent on the dump, neither padding its first word nor left to pad
    // what follows.
    KelmModule root;
    root.name = "A";
    auto child = std::make_unique<KelmModule>();
    child->name = "B";
    root.addDaughter(child.release());
    const std::string text = root.dumpText();
    std::ostringstream padded;
    padded << '[' << std::setw(10) << std::setfill('*');
    root.printThis(padded);
    padded << '|' << 5;
    EXPECT_EQ(padded.str(), "[" + text + "|5");
    std::ostringstream left;
    left << std::left << std::showpos << std::uppercase << std::setw(200);
    root.printThis(left);
    EXPECT_EQ(left.str(), text);
    EXPECT_EQ(left.width(), 0);
}

}  // namespace
