// Atomic saves: what lands on disk, and that every failure leaves the
// former file and no temporary file behind.

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "AtomicSave.h"
#include "KelmModule.h"
#include "SaveInterposer.h"
#include "TestSupport.h"

using namespace VARN;
using namespace VARN::testing;
namespace fs = std::filesystem;

namespace {

// Reads in binary, so the comparison is byte for byte. The opening is not checked: a file that
// cannot be opened gives an empty string, which then fails against any text a test expects.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Lists names that start with a dot too, so a leftover temporary shows up whatever it is called.
// As a set, the result does not depend on the order the folder is read in.
std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// The mask 07777 drops the file type bits that st_mode also holds and keeps the permission, set-id
// and sticky bits. stat follows a symbolic link, so the mode is that of the file it points to.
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
    // A new file gets what open would give it under the umask: with a umask of 022, 0666 & ~022 is
    // 0644.
    EXPECT_EQ(permissions(fresh), 0666u & ~mask);
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"geometry.module", "fresh.module"}));
}

TEST(AtomicSave, ReplacesWhatASymbolicLinkPointsTo) {
    TempDir dir;
    std::string real = dir.write("models/real.module", "module Old { }");
    // The link's text is relative, so it is resolved from the folder of the link and not from the
    // working directory of the test.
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
    // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
    // write fail with EFBIG instead, so the signal has to be dealt with before the limit goes
    // down. The former handler is kept for the destructor.
    explicit FileSizeLimit(rlim_t bytes) : signal_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        struct rlimit lower = saved_;
        // Only the soft limit is lowered. The hard limit stays as it was, so the destructor can
        // raise the soft one again without privileges.
        lower.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    // Undoes the constructor in reverse: the limit is lifted first, while the signal is still
    // ignored, so no write in between can end the process.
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
    // One save that must fail: the errno its SaveError must carry and a part of the message that
    // says which step failed.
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
        {file, EFBIG, "writing the temporary file in '" + base + "'", 4096},
        {"", ENOENT, "cannot save '': empty file name", 0},
    };
    // 100000 bytes, well past the 4096 allowed in the EFBIG case, so that write cannot complete.
    const std::string big(100000, 'x');
    // Taken once the fixtures (plain file, folder, pipe) exist; after each case the folder must
    // hold exactly these names again.
    const std::set<std::string> before = entries(dir.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        try {
            // The limit lives only in this block. When the save throws, unwinding restores the
            // limit before the handler runs, so the checks below work without it.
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
            // rfind with position 0 can match only at the start, so this tests a prefix. The path
            // is quoted as the caller gave it, even when it is empty.
            EXPECT_EQ(what.rfind("cannot save '" + c.target + "': ", 0), 0u) << what;
            EXPECT_NE(what.find(c.message), std::string::npos) << what;
            EXPECT_NE(what.find(std::strerror(c.error)), std::string::npos) << what;
        }
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(contents(file), former);
    }
}

// umask can be read only by setting it, so it is set to 0 and put back at once. The mask belongs
// to the whole process: a file another thread created in between would be made without it.
mode_t currentUmask() {
    mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// Where the filesystem has unnamed files, and where it has not.
const bool unnamedFilesOrNot[] = {true, false};

TEST(AtomicSave, TheTemporaryIsNeverMorePermissiveThanTheFinalFile) {
    // It was made with 0666 less the umask and only then given the former
    // file's mode: a process that opened it in that moment kept reading
    // what a 0600 file was being given.
    const mode_t mask = currentUmask();
    for (bool unnamed : unnamedFilesOrNot) {
        // The mode of the file replaced, or none for a new file.
        for (std::optional<mode_t> former : {std::optional<mode_t>(0600), std::optional<mode_t>(0640),
                                              std::optional<mode_t>(0444), std::optional<mode_t>()}) {
            std::ostringstream trace;
            trace << (unnamed ? "unnamed files, " : "no unnamed files, ") << "former mode " << std::oct
                  << (former ? *former : 0) << (former ? "" : " (a new file)");
            SCOPED_TRACE(trace.str());
            TempDir dir;
            const std::string file = dir.write("geometry.module", "module Old { }");
            const bool replacing = former.has_value();
            if (replacing) {
                ASSERT_EQ(::chmod(file.c_str(), *former), 0);
            } else {
                fs::remove(file);
            }
            // The mode the saved file must end with: that of the file it replaces, untouched by
            // the umask, or the usual mode of a new file.
            const mode_t final = replacing ? *former : 0666 & ~mask;
            {
                // The block ends the recording right after the save, so the checks further down
                // read what this one save left in the hooks.
                interposed::Recording recording;
                interposed::hooks().refuseUnnamed = !unnamed;
                saveFileAtomically(file, "module New { }");
            }
            const interposed::Hooks& seen = interposed::hooks();
            // Guards against an empty pass: if the save did not go through the interposed calls,
            // the loop over created modes would have nothing to check.
            EXPECT_GE(seen.unnamedOpens + seen.createdModes.size(), 1u) << "the interposed open was not called";
            ASSERT_FALSE(seen.createdModes.empty());
            // The bits left are those the file really got at creation and the final mode lacks.
            // With a umask of 022 and a final mode of 0600, creating with 0666 gives 0644 and
            // leaves 044, which fails; creating with 0600 leaves 0.
            for (mode_t created : seen.createdModes)
                EXPECT_EQ(created & ~mask & ~final, 0u) << "created with " << std::oct << created;
            ASSERT_TRUE(seen.firstWrite.has_value()) << "the interposed write was not called";
            EXPECT_EQ(seen.firstWrite->st_mode & 07777, final) << "before the first byte";
            // Unnamed while it is written, where the filesystem allows.
            EXPECT_EQ(seen.firstWrite->st_nlink, unnamed ? 0u : 1u);
            EXPECT_EQ(permissions(file), final);
            EXPECT_EQ(contents(file), "module New { }");
            EXPECT_EQ(entries(dir.path()), std::set<std::string>{"geometry.module"});
        }
    }
}

TEST(AtomicSave, TheTemporaryHasTheFormerOwnerBeforeTheFirstByte) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempDir dir;
    const std::string file = dir.write("geometry.module", "module Old { }");
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    const uid_t other = 65534;  // nobody
    ASSERT_EQ(::chown(file.c_str(), other, other), 0);
    {
        interposed::Recording recording;
        saveFileAtomically(file, "module New { }");
    }
    const interposed::Hooks& seen = interposed::hooks();
    ASSERT_TRUE(seen.firstWrite.has_value());
    // Looks at the state recorded at the first write, not at the finished file, so an owner, group
    // or mode set only after the content was written would fail here.
    EXPECT_EQ(seen.firstWrite->st_uid, other);
    EXPECT_EQ(seen.firstWrite->st_gid, other);
    EXPECT_EQ(seen.firstWrite->st_mode & 07777, 0600u);
}

// A save in a child process that stops at `stop` and waits there, alive,
// until the test kills it with SIGKILL (or the destructor does).
class StoppedSave {
public:
    // The pipe tells the parent how far the child got. The hooks are set after the fork, in the
    // child's own copy of memory, so saves the parent makes meanwhile run through without
    // stopping.
    StoppedSave(const std::string& file, interposed::Stop stop, bool unnamed) {
        int ends[2];
        if (::pipe(ends) != 0) throw std::runtime_error("pipe");
        child_ = ::fork();
        if (child_ == 0) {
            ::close(ends[0]);
            interposed::hooks().refuseUnnamed = !unnamed;
            interposed::hooks().stop = stop;
            interposed::hooks().signalFd = ends[1];
            // The child must not leave this branch, or it would run the rest of the test a second
            // time. Hence every exception is swallowed, and _exit skips the exit handlers and
            // buffers inherited from the parent.
            try {
                saveFileAtomically(file, std::string(100000, 'x'));
            } catch (...) {
            }
            ::_exit(1);  // never stopped
        }
        ::close(ends[1]);
        char byte;
        // One byte means the child reached its stop. If it exits first, read returns 0 for end of
        // file, which arrives only because the parent has closed its own writing end. After a
        // failed fork nothing is read.
        stopped_ = child_ > 0 && ::read(ends[0], &byte, 1) == 1;
        ::close(ends[0]);
    }
    ~StoppedSave() { kill(); }
    StoppedSave(const StoppedSave&) = delete;
    StoppedSave& operator=(const StoppedSave&) = delete;

    bool stopped() const { return stopped_; }
    // Kills the child with SIGKILL and waits for it; true once it is gone.
    bool kill() {
        // Makes a second call, such as the destructor's after an explicit kill, do nothing. It
        // also keeps -1 from reaching ::kill, where it would signal every process the user may
        // signal.
        if (child_ <= 0) return false;
        ::kill(child_, SIGKILL);
        int status = 0;
        // True only if SIGKILL ended the child, so a save that had already exited by itself counts
        // as not killed. waitpid also reaps it, leaving no zombie.
        bool killed = ::waitpid(child_, &status, 0) == child_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        child_ = -1;
        return killed;
    }

private:
    pid_t child_ = -1;
    bool stopped_ = false;
};

TEST(AtomicSave, ASaveKilledPartWayLeavesNothingTheNextSaveDoesNotClean) {
    // Its temporary stayed for good, named after the dead process, and the
    // next save of the file did not look at it: batch jobs killed at their
    // time limit each left a hidden copy of a tree.
    struct Case {
        const char* what;
        interposed::Stop stop;
        bool unnamed;
        std::size_t visibleWhileAlive;  // temporaries in the folder before the kill
    };
    // An unnamed temporary cannot be seen while it is written, hence 0, but needs a name before it
    // can be renamed, hence 1. Without unnamed files it has a name from the start.
    const Case cases[] = {
        {"killed while writing", interposed::Stop::AtFsync, true, 0},
        {"killed just before the rename", interposed::Stop::AtRename, true, 1},
        {"killed while writing, no unnamed files", interposed::Stop::AtFsync, false, 1},
        {"killed just before the rename, no unnamed files", interposed::Stop::AtRename, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string file = dir.write("geometry.module", "module Former { }");
        // Declared after dir and so destroyed before it: even if an assertion ends the test early,
        // the child is gone before the folder is.
        StoppedSave save(file, c.stop, c.unnamed);
        ASSERT_TRUE(save.stopped()) << "the save never reached the step";
        EXPECT_EQ(entries(dir.path()).size(), 1 + c.visibleWhileAlive);
        // A second save of the file beside the live one leaves the live
        // one's temporary alone.
        saveFileAtomically(file, "module Second { }");
        EXPECT_EQ(entries(dir.path()).size(), 1 + c.visibleWhileAlive);
        EXPECT_EQ(contents(file), "module Second { }");
        ASSERT_TRUE(save.kill());
        EXPECT_EQ(contents(file), "module Second { }");
        // The next save of the file cleans up after the dead one.
        saveFileAtomically(file, "module Third { }");
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"geometry.module"});
        EXPECT_EQ(contents(file), "module Third { }");
    }
}

TEST(AtomicSave, SixteenSavesOfOneFileMayBeUnderWayAtOnce) {
    TempDir dir;
    const std::string file = dir.write("geometry.module", "module Former { }");
    std::vector<std::unique_ptr<StoppedSave>> saves;
    for (int i = 0; i < 16; ++i) {
        // Each child waits just before its rename, holding one named temporary. Sixteen of these
        // and the file itself make the 17 entries expected below.
        saves.push_back(std::make_unique<StoppedSave>(file, interposed::Stop::AtRename, true));
        ASSERT_TRUE(saves.back()->stopped()) << "save " << i;
    }
    EXPECT_EQ(entries(dir.path()).size(), 17u);
    try {
        saveFileAtomically(file, "module Seventeenth { }");
        ADD_FAILURE() << "no SaveError";
    } catch (const SaveError& error) {
        EXPECT_EQ(error.code().value(), EEXIST) << error.what();
    }
    EXPECT_EQ(contents(file), "module Former { }");
    // The refused save added nothing and removed none of the temporaries of the live ones. Once
    // all sixteen are dead, a single save clears them all.
    EXPECT_EQ(entries(dir.path()).size(), 17u);
    for (auto& save : saves) ASSERT_TRUE(save->kill());
    saveFileAtomically(file, "module After { }");
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"geometry.module"});
}

TEST(AtomicSave, SeveralFilesAreAllWrittenBeforeAnyIsReplaced) {
    TempDir dir;
    const std::string part = dir.write("part.module", "module Part { }");
    const std::string top = dir.write("top.module", "module Top { include \"part.module\" }");
    {
        // The second file cannot be written: neither is replaced.
        FileSizeLimit limit(4096);
        // 8192 bytes exceed the limit of 4096, while the new text of the first file fits easily.
        // The failure therefore comes from the second file, and the first must still keep its
        // former text.
        const std::string large(8192, '#');
        EXPECT_THROW(saveFilesAtomically({{part, "module Part { int N = 1 }"}, {top, large}}), SaveError);
    }
    EXPECT_EQ(contents(part), "module Part { }");
    EXPECT_EQ(contents(top), "module Top { include \"part.module\" }");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"part.module", "top.module"}));
    // Replaced in the order given.
    interposed::Recording recording;
    saveFilesAtomically({{part, "module Part { int N = 1 }"}, {top, "module Top { }"}});
    EXPECT_EQ(interposed::hooks().renamedTo, (std::vector<std::string>{part, top}));
    EXPECT_EQ(contents(part), "module Part { int N = 1 }");
    EXPECT_EQ(contents(top), "module Top { }");
    EXPECT_EQ(entries(dir.path()), (std::set<std::string>{"part.module", "top.module"}));
}

TEST(AtomicSave, NamesAsLongAsAFileNameCanBeSave) {
    // The temporary's name was the target's with about 20 bytes more, so
    // names of 235 bytes and more could not be saved.
    TempDir dir;
    for (std::size_t length : {std::size_t(200), std::size_t(236), std::size_t(NAME_MAX)}) {
        SCOPED_TRACE(length);
        // The suffix has 7 bytes, so the whole name has exactly the wanted length: for 200, 193
        // letters and ".module".
        const std::string name = std::string(length - 7, 'n') + ".module";
        const std::string file = (dir.path() / name).string();
        saveFileAtomically(file, "module Long { }");
        EXPECT_EQ(contents(file), "module Long { }");
        // The first save creates the file and this one replaces it, so both ways are tried at each
        // length.
        saveFileAtomically(file, "module Longer { }");
        EXPECT_EQ(contents(file), "module Longer { }");
    }
    EXPECT_EQ(entries(dir.path()).size(), 3u);
}

}  // namespace
