// The limits on one read at their edges: the size of one file on every way
// its bytes reach the reader, the modules and bytes of a whole read, the
// depth of the whole tree across includes, and the bound on the dump that
// lets every tree the reader returns be read back from its dump.  The
// limits are lowered so that each edge is reached without gigabytes.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "ModuleTextFileIO.h"
#include "TestSupport.h"

namespace VARN::testing {
namespace {

constexpr std::size_t limit = std::size_t(1) << 20;
const std::string header = "module A { }";

ReadLimits withFileSize(std::size_t size) {
    ReadLimits limits;
    limits.maxFileSize = size;
    return limits;
}

std::string tooLarge(const std::string& size) {
    return "file is " + size + " bytes, more than the limit of " + std::to_string(limit) + " bytes (maxFileSize)";
}

TEST(FileSizeLimit, RegularFileOfExactlyTheLimitIsReadInFull) {
    // Sparse beyond the header: the reader refusing the zeros at the first
    // one shows it took the whole file in instead of stopping at the size
    // check.
    TempDir dir;
    std::string path = dir.write("edge.module", header);
    std::filesystem::resize_file(path, limit);
    FileSystemSource files;
    long before = KelmModule::liveCount();
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(path, files, withFileSize(limit)); }),
              path + ":1:" + std::to_string(header.size() + 1) + ": zero byte in the file; module files are text");
    std::filesystem::resize_file(path, limit + 1);
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(path, files, withFileSize(limit)); }),
              path + ":1:1: cannot read module file '" + path + "': " + tooLarge(std::to_string(limit + 1)));
    EXPECT_EQ(KelmModule::liveCount(), before);
}

// Ignores SIGPIPE for one scope: the reader hangs up on a writer that
// offers too much, and the writer must see EPIPE rather than die.
class NoSigpipe {
public:
    NoSigpipe() : saved_(std::signal(SIGPIPE, SIG_IGN)) {}
    ~NoSigpipe() { std::signal(SIGPIPE, saved_); }

private:
    void (*saved_)(int);
};

// Feeds `size` bytes of a valid module file (the header, then blanks)
// into the named pipe `path` from a thread, as a shell's process
// substitution would.  It waits at most `patience` for a reader to open
// the pipe and for each write to go through, so that a reader that never
// opens or drains the pipe fails the test instead of hanging it.
class PipeWriter {
public:
    PipeWriter(const std::string& path, std::size_t size,
               std::chrono::milliseconds patience = std::chrono::seconds(60))
        : thread_([this, path, size, patience] { opened_ = feed(path, size, patience); }) {}
    ~PipeWriter() { finish(); }

    // Waits for the writer to stop; whether a reader opened the pipe.
    bool finish() {
        if (thread_.joinable()) thread_.join();
        return opened_;
    }

private:
    static bool feed(const std::string& path, std::size_t size, std::chrono::milliseconds patience) {
        auto deadline = std::chrono::steady_clock::now() + patience;
        auto waitedTooLong = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
        // Non-blocking, an open fails with ENXIO until a reader has the
        // pipe open.
        int fd = -1;
        while ((fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK)) < 0) {
            if (errno != ENXIO || waitedTooLong()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::string block(1 << 16, ' ');
        block.replace(0, header.size(), header);
        std::size_t left = size;
        while (left > 0 && !waitedTooLong()) {
            std::size_t n = left < block.size() ? left : block.size();
            ssize_t written = ::write(fd, block.data(), n);
            if (written < 0 && errno == EAGAIN) {
                pollfd ready{fd, POLLOUT, 0};
                ::poll(&ready, 1, 10);
                continue;
            }
            if (written <= 0) break;
            left -= static_cast<std::size_t>(written);
            block.assign(block.size(), ' ');
        }
        ::close(fd);
        return true;
    }

    bool opened_ = false;
    std::thread thread_;
};

TEST(FileSizeLimit, StreamThatCannotSeekIsHeldToTheSameLimit) {
    NoSigpipe guard;
    TempDir dir;
    std::string path = (dir.path() / "piped.module").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    FileSystemSource files;
    {
        PipeWriter writer(path, limit);
        std::unique_ptr<KelmModule> root = ModuleTextFileIO::read(path, files, withFileSize(limit));
        EXPECT_EQ(root->name, "A");
        EXPECT_TRUE(root->daughters.empty());
    }
    long before = KelmModule::liveCount();
    {
        PipeWriter writer(path, limit + 1);
        EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(path, files, withFileSize(limit)); }),
                  path + ":1:1: cannot read module file '" + path + "': " +
                      tooLarge("more than " + std::to_string(limit)));
    }
    EXPECT_EQ(KelmModule::liveCount(), before);

    // Nothing opens the pipe: the writer gives up rather than hang the test.
    PipeWriter unread(path, limit, std::chrono::milliseconds(100));
    EXPECT_FALSE(unread.finish());
}

TEST(FileSizeLimit, TextInMemoryAndFilesFromOtherSourcesAreHeldToTheSameLimit) {
    std::string text(limit + 1, ' ');
    text.replace(0, header.size(), header);
    MemorySource files;
    files.files["big.module"] = text;
    long before = KelmModule::liveCount();
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::parse(text, "memory.module", files, withFileSize(limit)); }),
              "memory.module:1:1: " + tooLarge(std::to_string(limit + 1)));
    EXPECT_EQ(moduleFileError([&] {
                  ModuleTextFileIO::parse("module T { include \"big.module\" }", "top.module", files,
                                          withFileSize(limit));
              }),
              "big.module:1:1: " + tooLarge(std::to_string(limit + 1)) + "\n    included from top.module:1:12");
    EXPECT_EQ(KelmModule::liveCount(), before);

    text.pop_back();
    EXPECT_EQ(ModuleTextFileIO::parse(text, "memory.module", files, withFileSize(limit))->name, "A");
}

TEST(WholeReadLimits, CountEveryModuleAndEveryByteOfEachIncludeEachTime) {
    // Eight modules: Top and A in place, then P, Q and R twice.
    MemorySource files;
    files.files["part.module"] = "module P { module Q { } module R { } }";
    const std::string top = "module Top {\n  module A { }\n  include \"part.module\"\n  include \"part.module\"\n}\n";
    const std::size_t bytes = top.size() + 2 * files.files["part.module"].size();

    ReadLimits limits;
    limits.maxModules = 8;
    limits.maxTotalBytes = bytes;
    long before = KelmModule::liveCount();
    EXPECT_EQ(ModuleTextFileIO::parse(top, "top.module", files, limits)->daughters.size(), 3u);

    limits.maxModules = 7;
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::parse(top, "top.module", files, limits); }),
              "part.module:1:25: more than 7 modules in one read (maxModules)\n    included from top.module:4:3");
    limits.maxModules = 8;
    limits.maxTotalBytes = bytes - 1;
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::parse(top, "top.module", files, limits); }),
              "part.module:1:1: more than " + std::to_string(bytes - 1) +
                  " bytes to parse in one read, counting a file each time it is included (maxTotalBytes)\n"
                  "    included from top.module:4:3");
    EXPECT_EQ(KelmModule::liveCount(), before);
}

// bomb/b0.module ... b<count-1>.module, each including the next one twice,
// `padding` the text of each file besides its module: 2^count modules.
MemorySource expansionBomb(std::size_t count, const std::string& padding) {
    MemorySource source;
    for (std::size_t i = 0; i < count; ++i) {
        std::string next = "include \"b" + std::to_string(i + 1) + ".module\" ";
        source.files["bomb/b" + std::to_string(i) + ".module"] =
            padding + "module B { " + (i + 1 < count ? next + next : "") + "}\n";
    }
    return source;
}

TEST(WholeReadLimits, StopAnExpansionBombEarly) {
    // 2^41 modules with no padding, and 2^41 times 64 KiB of comments: each
    // bomb is stopped by the limit it reaches first, with nothing left.
    ReadLimits limits;
    limits.maxModules = 10000;
    limits.maxTotalBytes = std::size_t(1) << 24;
    struct Case {
        std::string padding;
        std::string limitName;
    };
    const Case cases[] = {{"", "(maxModules)"}, {"#" + std::string(1 << 16, 'x') + "\n", "(maxTotalBytes)"}};
    long before = KelmModule::liveCount();
    for (const Case& c : cases) {
        MemorySource bomb = expansionBomb(41, c.padding);
        std::string message = moduleFileError([&] { ModuleTextFileIO::read("bomb/b0.module", bomb, limits); });
        EXPECT_NE(message.find(c.limitName), std::string::npos) << message;
        EXPECT_EQ(KelmModule::liveCount(), before);
    }
}

// f0.module ... f<count-1>.module, each nesting two modules and including
// the next file in the inner one: a tree 2 * count levels deep.
MemorySource nestedChain(std::size_t count) {
    MemorySource source;
    for (std::size_t i = 0; i < count; ++i) {
        std::string next = i + 1 < count ? "include \"f" + std::to_string(i + 1) + ".module\" " : "";
        source.files["f" + std::to_string(i) + ".module"] = "module Outer {\n  module Inner { " + next + "}\n}\n";
    }
    return source;
}

std::size_t depthOf(const KelmModule& tree) {
    std::size_t deepest = 0;
    std::vector<std::pair<const KelmModule*, std::size_t>> todo{{&tree, 1}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        deepest = std::max(deepest, depth);
        for (const KelmModule* daughter : node->daughters) todo.emplace_back(daughter, depth + 1);
    }
    return deepest;
}

TEST(WholeReadLimits, NestingCountsTheWholeTreeAcrossIncludes) {
    ReadLimits limits;
    limits.maxNesting = 10;
    MemorySource fits = nestedChain(5);
    std::unique_ptr<KelmModule> tree = ModuleTextFileIO::read("f0.module", fits, limits);
    EXPECT_EQ(depthOf(*tree), 10u);
    // Its dump is one file as deep as the tree, and reads back.
    MemorySource none;
    EXPECT_TRUE(treesEqual(*ModuleTextFileIO::parse(tree->dumpText(), "dump.module", none, limits), *tree));

    // One level more, in a file that is shallow on its own.
    MemorySource tooDeep = nestedChain(5);
    tooDeep.files["f4.module"] = "module Outer {\n  module Inner { module Deeper { } }\n}\n";
    long before = KelmModule::liveCount();
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read("f0.module", tooDeep, limits); }),
              "f4.module:2:18: modules nested deeper than 10 levels (maxNesting)\n"
              "    included from f3.module:2:18\n"
              "    included from f2.module:2:18\n"
              "    included from f1.module:2:18\n"
              "    included from f0.module:2:18");
    EXPECT_EQ(KelmModule::liveCount(), before);
}

// Names and texts that cost the dump the most against what they cost a
// file, and the ones that cost it the least.
const std::string names[] = {"a", "Plain_9", "int", "include", "true", "9a", "a-b", "#", "\x01\x02", "\xc3\xa9", ""};
const std::string strings[] = {"", "G4_Si", "\x01\x1f\x7f", "\"\\", "tab\tand\nnewline", "\xff"};
const std::string ints[] = {"0", "-2147483648", "007", "+12"};
const std::string doubles[] = {"1", "-0.5e-300", "inf", "-nan", "+2.5e3", "0.10000000000000001"};
const std::string vectors[] = {"(0,0,0)", "(1e308,-inf,nan)", "(+1,-2,3.5)"};

// A random tree of every kind of name and value, up to 24 levels deep so
// that indentation runs past its last level.
std::unique_ptr<KelmModule> randomTree(std::mt19937& random) {
    auto pick = [&random](const auto& from) -> const std::string& {
        return from[std::uniform_int_distribution<std::size_t>(0, std::size(from) - 1)(random)];
    };
    auto chance = [&random](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    auto root = std::make_unique<KelmModule>();
    root->name = pick(names);
    std::vector<std::pair<KelmModule*, std::size_t>> open{{root.get(), 1}};
    for (int made = 1; made < 60 && !open.empty(); ++made) {
        auto [node, depth] = open.back();
        if (!chance(80)) {
            open.pop_back();
            continue;
        }
        for (int i = 0; i < 3; ++i) {
            if (chance(50)) node->boolProperties[pick(names)] = chance(50) ? "1" : "0";
            if (chance(40)) node->intProperties[pick(names)] = pick(ints);
            if (chance(40)) node->stringProperties[pick(names)] = pick(strings);
            if (chance(40)) node->doubleProperties[pick(names)] = pick(doubles);
            if (chance(40)) node->hep3VectorProperties[pick(names)] = pick(vectors);
        }
        auto child = std::make_unique<KelmModule>();
        child->name = pick(names);
        node->addDaughter(child.get());
        if (depth < 24) open.emplace_back(child.get(), depth + 1);
        child.release();
    }
    return root;
}

std::size_t countOf(const KelmModule& tree) {
    std::size_t count = 0;
    std::vector<const KelmModule*> todo{&tree};
    while (!todo.empty()) {
        const KelmModule* node = todo.back();
        todo.pop_back();
        ++count;
        todo.insert(todo.end(), node->daughters.begin(), node->daughters.end());
    }
    return count;
}

TEST(DumpBound, AdmitsATreeAtTheLimitsWhoseDumpThenReadsBackUnderThem) {
    // Every limit set exactly to what the tree's dump needs, then each
    // one in turn a step lower.
    std::mt19937 random(2026);
    MemorySource none;
    long before = KelmModule::liveCount();
    for (int round = 0; round < 300; ++round) {
        std::unique_ptr<KelmModule> tree = randomTree(random);
        std::string text = tree->dumpText();
        SCOPED_TRACE(text);
        ReadLimits exact;
        exact.maxFileSize = ModuleTextFileIO::dumpBound(*tree);
        exact.maxTotalBytes = exact.maxFileSize;
        exact.maxModules = countOf(*tree);
        exact.maxNesting = depthOf(*tree);
        ASSERT_LE(text.size(), exact.maxFileSize);
        std::unique_ptr<KelmModule> back = ModuleTextFileIO::parse(text, "dump.module", none, exact);
        ASSERT_TRUE(treesEqual(*back, *tree));
        EXPECT_EQ(ModuleTextFileIO::dumpBound(*back), exact.maxFileSize);
        EXPECT_EQ(back->dumpText(), text);

        const std::pair<std::size_t ReadLimits::*, const char*> lowered[] = {
            {&ReadLimits::maxFileSize, "(maxFileSize)"},
            {&ReadLimits::maxModules, "(maxModules)"},
            {&ReadLimits::maxNesting, "(maxNesting)"},
        };
        for (auto [field, name] : lowered) {
            ReadLimits under = exact;
            under.*field -= 1;
            std::string message = moduleFileError([&] { ModuleTextFileIO::parse(text, "dump.module", none, under); });
            EXPECT_NE(message.find(name), std::string::npos) << message;
        }
    }
    EXPECT_EQ(KelmModule::liveCount(), before);
}

TEST(DumpBound, IsTheDumpItselfForTheCostliestNamesAndValues) {
    // Names and strings of control bytes (each written \xHH), false bools
    // and no empty module: nothing the bound allows for is left unused, down
    // past the last indented level.
    auto root = std::make_unique<KelmModule>();
    KelmModule* node = root.get();
    for (int depth = 0; depth < 20; ++depth) {
        node->name = std::string(1 + depth % 3, '\x01');
        node->setProperty<bool>("\x02", false);
        node->setProperty<std::string>("\x03\x04", "\x05\x06\x07");
        node->setProperty<int>("\x08", -7);
        node->setProperty<double>("\x0b", 0.5);
        node->setProperty<Hep3Vector>("\x0c", Hep3Vector(1, 2, 3));
        if (depth + 1 < 20) {
            node->addDaughter(new KelmModule);
            node = node->daughters.back();
        }
    }
    EXPECT_EQ(ModuleTextFileIO::dumpBound(*root), root->dumpText().size());
}

TEST(DumpBound, IsWhatTheReaderCountsAcrossIncludesWhateverTheLayout) {
    // The same tree written three ways: compactly across includes, with
    // comments and quoted plain names, and as its dump.  The reader refuses
    // it at one byte under its bound and admits it at the bound, however
    // small or large its files.
    MemorySource files;
    files.files["leaf.module"] = "module Leaf{bool On=1 string S=\"\x01\x02\" int \"N\"=+3}";
    files.files["mid.module"] = "module Mid{module X{include \"leaf.module\"}include \"leaf.module\"}";
    const std::string compact = "module Top{double int=1.5 module \"a-b\"{include \"mid.module\"}}";
    const std::string roomy =
        "# comments and blanks cost the file but not the dump\n"
        "module \"Top\" {\n    double \"int\" = 1.5\n    module \"a-b\" {\n"
        "        include \"mid.module\"   # twice over the leaf\n    }\n}\n";
    std::unique_ptr<KelmModule> tree = ModuleTextFileIO::parse(compact, "top.module", files);
    const std::size_t bound = ModuleTextFileIO::dumpBound(*tree);
    const std::string dump = tree->dumpText();
    ASSERT_LE(dump.size(), bound);
    for (const std::string& text : {compact, roomy, dump}) {
        SCOPED_TRACE(text);
        ReadLimits limits = withFileSize(bound);
        EXPECT_TRUE(treesEqual(*ModuleTextFileIO::parse(text, "top.module", files, limits), *tree));
        limits.maxFileSize = bound - 1;
        std::string message = moduleFileError([&] { ModuleTextFileIO::parse(text, "top.module", files, limits); });
        EXPECT_NE(message.find("could be larger than " + std::to_string(bound - 1) +
                               " bytes, the limit on one file (maxFileSize)"),
                  std::string::npos)
            << message;
    }
}

TEST(ReadLimitsDefaults, AdmitTheDumpOfEveryTreeTheyAdmitAndRealGeometries) {
    const ReadLimits defaults;
    // The dump of an admitted tree is at most maxFileSize bytes: one file,
    // which must then also fit in the bytes of one read.
    EXPECT_GE(defaults.maxTotalBytes, defaults.maxFileSize);

    // A converted full-detector description of 1.2 million modules dumps
    // to 1.37 GiB, 1,226 bytes a module.  Scaled to maxModules such
    // modules, with the example's ratios of dump bound to dump and of
    // sources (comments and all) to dump, it must still be admitted.
    const double realDumpPerModule = 1226;
    std::unique_ptr<KelmModule> example = ModuleTextFileIO::read(KELM_EXAMPLE_GEOMETRY "/detector.module");
    const double dump = static_cast<double>(example->dumpText().size());
    const double sources = static_cast<double>(std::filesystem::file_size(KELM_EXAMPLE_GEOMETRY "/detector.module") +
                                               std::filesystem::file_size(KELM_EXAMPLE_GEOMETRY "/tracker.module"));
    const double modules = static_cast<double>(defaults.maxModules);
    EXPECT_LE(ModuleTextFileIO::dumpBound(*example) / dump * realDumpPerModule * modules,
              static_cast<double>(defaults.maxFileSize));
    EXPECT_LE(sources / dump * realDumpPerModule * modules, static_cast<double>(defaults.maxTotalBytes));
}

}  // namespace
}  // namespace VARN::testing
