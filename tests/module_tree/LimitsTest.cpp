// The file-size limit at its edge, on every way a file's bytes reach the
// reader: a regular file, a stream that cannot seek, and text in memory.
// Nesting and include depth are tested at their edges in
// ModuleFileReaderTest.cpp.
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "ModuleTextFileIO.h"
#include "TestSupport.h"

namespace VARN::testing {
namespace {

constexpr std::size_t limit = ModuleTextFileIO::maxFileSize;
const std::string header = "module A { }";

std::string tooLarge(std::size_t size) {
    return "file is " + std::to_string(size) + " bytes, more than the limit of " + std::to_string(limit) +
           " bytes";
}

TEST(FileSizeLimit, RegularFileOfExactlyTheLimitIsReadInFull) {
    // Sparse beyond the header: the zeros cost no disk, and the reader
    // refusing them at the first one shows it took the whole file in
    // instead of stopping at the size check.
    TempDir dir;
    std::string path = dir.write("edge.module", header);
    std::filesystem::resize_file(path, limit);
    long before = KelmModule::liveCount();
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(path); }),
              path + ":1:" + std::to_string(header.size() + 1) + ": zero byte in the file; module files are text");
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
// substitution would.
class PipeWriter {
public:
    PipeWriter(const std::string& path, std::size_t size)
        : thread_([path, size] {
              int fd = ::open(path.c_str(), O_WRONLY);
              if (fd < 0) return;
              // A wider pipe means fewer hand-overs between the threads;
              // the default still works if the system refuses.
              ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
              std::string block(1 << 20, ' ');
              block.replace(0, header.size(), header);
              std::size_t left = size;
              while (left > 0) {
                  std::size_t n = left < block.size() ? left : block.size();
                  ssize_t written = ::write(fd, block.data(), n);
                  if (written <= 0) break;
                  left -= static_cast<std::size_t>(written);
                  block.assign(block.size(), ' ');
              }
              ::close(fd);
          }) {}
    ~PipeWriter() { thread_.join(); }

private:
    std::thread thread_;
};

TEST(FileSizeLimit, StreamThatCannotSeekIsHeldToTheSameLimit) {
    NoSigpipe guard;
    TempDir dir;
    std::string path = (dir.path() / "piped.module").string();
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

    {
        PipeWriter writer(path, limit);
        std::unique_ptr<KelmModule> root = ModuleTextFileIO::read(path);
        EXPECT_EQ(root->name, "A");
        EXPECT_TRUE(root->daughters.empty());
    }
    long before = KelmModule::liveCount();
    {
        PipeWriter writer(path, limit + 1);
        EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::read(path); }),
                  path + ":1:1: cannot read module file '" + path + "': file is more than the limit of " +
                      std::to_string(limit) + " bytes");
    }
    EXPECT_EQ(KelmModule::liveCount(), before);
}

TEST(FileSizeLimit, TextInMemoryIsHeldToTheSameLimit) {
    std::string text(limit + 1, ' ');
    text.replace(0, header.size(), header);
    MemorySource none;
    long before = KelmModule::liveCount();
    EXPECT_EQ(moduleFileError([&] { ModuleTextFileIO::parse(text, "memory.module", none); }),
              "memory.module:1:1: " + tooLarge(limit + 1));
    EXPECT_EQ(KelmModule::liveCount(), before);

    text.pop_back();
    std::unique_ptr<KelmModule> root = ModuleTextFileIO::parse(text, "memory.module", none);
    EXPECT_EQ(root->name, "A");
}

}  // namespace
}  // namespace VARN::testing
