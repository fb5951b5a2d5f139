// Atomic saves.  Relies on POSIX: open with O_EXCL for a name of our own,
// fsync of the file and of its folder, and rename, which replaces the
// target in one step within a filesystem (hence the temporary file beside
// the target, never in a temporary folder elsewhere).

#include "AtomicSave.h"

#include <cerrno>
#include <filesystem>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "KelmModule.h"

namespace VARN {

namespace fs = std::filesystem;

SaveError::SaveError(int error, std::string path, const std::string& what)
    : std::system_error(error, std::generic_category(), what), path_(std::move(path)) {}

namespace {

// Where the bytes go: `fileName`, or what its symbolic links lead to.
std::string resolveLinks(const std::string& fileName) {
    fs::path target(fileName);
    for (int hops = 0;; ++hops) {
        struct stat info;
        if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target.string();
        if (hops == 40) throw SaveError(ELOOP, fileName, "cannot save '" + fileName + "': following its links");
        std::error_code code;
        fs::path link = fs::read_symlink(target, code);
        if (code) throw SaveError(code.value(), fileName, "cannot save '" + fileName + "': reading a link");
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
}

// Writes all of `contents`, going on after interruptions and short writes.
bool writeAll(int fd, std::string_view contents) {
    const char* p = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t written = ::write(fd, p, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

void saveFileAtomically(const std::string& fileName, std::string_view contents) {
    auto failure = [&fileName](int error, const std::string& step) {
        return SaveError(error, fileName, "cannot save '" + fileName + "': " + step);
    };
    if (fileName.empty()) throw failure(ENOENT, "empty file name");
    const std::string target = resolveLinks(fileName);
    fs::path folder = fs::path(target).parent_path();
    if (folder.empty()) folder = ".";

    struct stat former;
    bool replacing = ::stat(target.c_str(), &former) == 0;
    if (replacing && S_ISDIR(former.st_mode)) throw failure(EISDIR, "it is a folder");
    // A rename would put a regular file in place of a device or a pipe.
    if (replacing && !S_ISREG(former.st_mode)) throw failure(EINVAL, "it is not a regular file");

    // A name of our own beside the target; O_EXCL makes sure of that.
    const std::string stem = (folder / ("." + fs::path(target).filename().string() + ".")).string() +
                             std::to_string(::getpid()) + ".";
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temporary = stem + std::to_string(attempt) + ".tmp";
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt == 100))
            throw failure(errno, "creating a temporary file in '" + folder.string() + "'");
    }
    // From here on every failure removes the temporary file again, keeping
    // errno from the step that failed.
    auto abandon = [&](const std::string& step) {
        int error = errno;
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        return failure(error, step);
    };
    const std::string shown = "'" + temporary + "'";
    if (replacing) {
        // The owner too, where we may set it (as root, or a group of our
        // own); a file we cannot give away simply becomes ours.
        if (former.st_uid != ::geteuid() || former.st_gid != ::getegid())
            (void)::fchown(fd, former.st_uid, former.st_gid);
        if (::fchmod(fd, former.st_mode & 07777) != 0) throw abandon("setting the permissions of " + shown);
    }
    if (!writeAll(fd, contents)) throw abandon("writing " + shown);
    if (::fsync(fd) != 0) throw abandon("flushing " + shown);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw abandon("closing " + shown);
    if (::rename(temporary.c_str(), target.c_str()) != 0) throw abandon("renaming " + shown + " over it");

    // The rename itself reaches the disk with the folder.  Filesystems that
    // cannot flush a folder say EINVAL; there is nothing more to do there.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw failure(errno, "the file is saved, but opening its folder to flush it failed");
    int synced = ::fsync(dir);
    int error = errno;
    ::close(dir);
    if (synced != 0 && error != EINVAL) throw failure(error, "the file is saved, but flushing its folder failed");
}

void saveAtomically(const KelmModule& root, const std::string& fileName) {
    saveFileAtomically(fileName, root.dumpText());
}

}  // namespace VARN
