// Atomic saves: what lands on disk, and that every failure leaves the
// former file and no temporary file behind.

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "AtomicSave.h"
#include "KelmModule.h"
#include "TestSupport.h"

using namespace VARN;
using namespace VARN::testing;
namespace fs = std::filesystem;

namespace {

std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

mode_t permissions(const std::string& file) {
    struct stat info;
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
}

std::unique_ptr<KelmModule> stage() {
    return treeFromText("module Stage { double Length = 1200 module Inner { } }");
}

TEST(AtomicSave, WritesTheDumpAndKeepsTheFormerPermissions) {
    TempDir dir;
    std::string file = dir.write("geometry.module", "module Old { }");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::unique_ptr<KelmModule> tree = stage();
    saveAtomically(*tree, file);
    EXPECT_EQ(contents(file), tree->dumpText());
    EXPECT_EQ(permissions(file), 0640u);

    std::string fresh = (dir.path() / "fresh.module").string();
    saveAtomically(*tree, fresh);
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(permissions(fresh), 0666u & ~mask);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"geometry.module", "fresh.module"}));
}

TEST(AtomicSave, ReplacesWhatASymbolicLinkPointsTo) {
    TempDir dir;
    std::string real = dir.write("models/real.module", "module Old { }");
    fs::create_symlink("models/real.module", dir.path() / "link.module");
    std::unique_ptr<KelmModule> tree = stage();
    saveAtomically(*tree, (dir.path() / "link.module").string());
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.module"));
    EXPECT_EQ(contents(real), tree->dumpText());
    EXPECT_EQ(entries(dir.path() / "models"), std::set<std::string>{"real.module"});
}

// Lowers the file size limit for one scope, so that a write fails part
// way (EFBIG) as it would on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit lower = saved_;
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, signal_);
    }

private:
    struct rlimit saved_;
    void (*signal_)(int);
};

TEST(AtomicSave, FailuresLeaveTheFormerFileAndNoTemporaryFile) {
    TempDir dir;
    const std::string former = "module Former { }";
    std::string file = dir.write("geometry.module", former);
    dir.write("plain.file", "x");
    fs::create_directory(dir.path() / "folder.module");
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.module").c_str(), 0600), 0);
    const std::string base = dir.path().string();
    struct Case {
        std::string target;
        int error;
        std::string message;  // what() holds this
        rlim_t sizeLimit;     // 0: none
    };
    const Case cases[] = {
        {base + "/missing/x.module", ENOENT, "creating a temporary file in '" + base + "/missing'", 0},
        {base + "/folder.module", EISDIR, "it is a folder", 0},
        {base + "/pipe.module", EINVAL, "it is not a regular file", 0},
        {base + "/plain.file/x.module", ENOTDIR, "creating a temporary file in '" + base + "/plain.file'", 0},
        {file, EFBIG, "writing '" + base + "/.geometry.module.", 4096},
        {"", ENOENT, "cannot save '': empty file name", 0},
    };
    const std::string big(100000, 'x');
    const std::set<std::string> before = entries(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        try {
            if (c.sizeLimit != 0) {
                FileSizeLimit limit(c.sizeLimit);
                saveFileAtomically(c.target, big);
            } else {
                saveFileAtomically(c.target, big);
            }
            ADD_FAILURE() << "no SaveError";
        } catch (const SaveError& error) {
            EXPECT_EQ(error.code().value(), c.error);
            EXPECT_EQ(error.path(), c.target);
            std::string what = error.what();
            EXPECT_EQ(what.rfind("cannot save '" + c.target + "': ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            EXPECT_NE(what.find(std::strerror(c.error)), std::string::npos) << what;
        }
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(contents(file), former);
    }
}

}  // namespace
