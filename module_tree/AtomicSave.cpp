// Atomic saves.  Relies on Linux and POSIX: an unnamed temporary file in
// the target's folder (O_TMPFILE), linked in by its /proc/self/fd entry
// once it is complete, or a named one made with O_EXCL where the
// filesystem has no unnamed files; flock to mark a temporary as in use;
// fsync of the file and of its folder; and rename, which replaces the
// target in one step within a filesystem (hence the temporary beside the
// target, never in a temporary folder elsewhere).

#include "AtomicSave.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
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

// A temporary is named ".kelm-save-", 16 hexadecimal digits of a hash of
// the target's name, "-", a slot digit and ".tmp": a fixed length, so that
// a target whose name is as long as a name can be still has room for its
// temporary beside it, and a name that the next save of the same file
// knows to look at, without reading the whole folder.  The slots let that
// many saves of one file be under way at once.
constexpr std::string_view temporaryPrefix = ".kelm-save-";
constexpr std::string_view temporarySuffix = ".tmp";
constexpr int temporarySlots = 16;

std::string temporaryName(const fs::path& folder, const std::string& target, int slot) {
    // FNV-1a: names of one folder need only not collide often, and a
    // collision merely makes two files share slots.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : fs::path(target).filename().string()) hash = (hash ^ c) * 0x100000001b3ull;
    const char* digits = "0123456789abcdef";
    std::string name(temporaryPrefix);
    for (int i = 15; i >= 0; --i) name += digits[(hash >> (4 * i)) & 0xf];
    name += '-';
    name += digits[slot];
    name += temporarySuffix;
    return (folder / name).string();
}

// A saver holds the lock of its temporary from before the temporary has a
// name until it is renamed over the target; the kernel drops it when the
// saver dies, however it dies.  So a named temporary whose lock can be
// taken belongs to no saver any more.
bool takeLock(int fd, bool wait) {
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes the temporary `name` if its saver died (killed, or the machine
// went down) after naming it and before the rename.  Best effort: one that
// cannot be opened or removed stays.  The name is removed only while it
// still is the file whose lock was taken; a saver that lost its temporary
// to this in the moment before it took the lock makes another.
void removeIfAbandoned(const std::string& name) {
    const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    struct stat named, opened;
    // Never opened unless it is a regular file: opening a device can do
    // things.
    if (::lstat(name.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return;
    int fd = ::open(name.c_str(), O_RDONLY | flags);
    if (fd < 0 && errno == EACCES) fd = ::open(name.c_str(), O_WRONLY | flags);
    if (fd < 0) return;
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && takeLock(fd, false) &&
        ::lstat(name.c_str(), &named) == 0 && sameFile(opened, named))
        (void)::unlink(name.c_str());
    ::close(fd);
}

// The temporary file of one save: open, locked, and named once it is
// linked in (or from the start where the filesystem has no unnamed files).
struct Temporary {
    int fd = -1;
    std::string name;  // empty while it has none
};

// A new unnamed file in `folder` with `mode`, locked; false with errno set,
// or with `unsupported` set where the filesystem or the kernel has no
// unnamed files or /proc is missing to link one in.
bool openUnnamed(const fs::path& folder, mode_t mode, Temporary& temporary, bool& unsupported) {
    unsupported = false;
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
    if (fd < 0) {
        // Kernels before O_TMPFILE take it for O_DIRECTORY and say EISDIR.
        unsupported = errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL;
        return false;
    }
    struct stat linkable;
    if (::stat(("/proc/self/fd/" + std::to_string(fd)).c_str(), &linkable) != 0) {
        ::close(fd);
        unsupported = true;
        return false;
    }
    (void)takeLock(fd, true);
    temporary.fd = fd;
    return true;
#else
    (void)folder;
    (void)mode;
    (void)temporary;
    unsupported = true;
    return false;
#endif
}

// A new named file in a free slot for `target` with `mode`, locked; false
// with errno set.
bool openNamed(const fs::path& folder, const std::string& target, mode_t mode, Temporary& temporary) {
    for (int attempt = 0; attempt < 4 * temporarySlots; ++attempt) {
        std::string name = temporaryName(folder, target, attempt % temporarySlots);
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) {
            if (errno == EEXIST) continue;  // another save's, under way
            return false;
        }
        // Until the lock is taken another save may take the file for a dead
        // saver's and remove it: then it is made again.
        struct stat opened, named;
        if (!takeLock(fd, true) ||
            (::fstat(fd, &opened) == 0 && ::lstat(name.c_str(), &named) == 0 && sameFile(opened, named))) {
            temporary.fd = fd;
            temporary.name = std::move(name);
            return true;
        }
        ::close(fd);
    }
    errno = EEXIST;
    return false;
}

// Links the unnamed temporary in beside the target, in a free slot; false
// with errno set.
bool linkIn(const fs::path& folder, const std::string& target, Temporary& temporary) {
    const std::string self = "/proc/self/fd/" + std::to_string(temporary.fd);
    for (int slot = 0; slot < temporarySlots; ++slot) {
        std::string name = temporaryName(folder, target, slot);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary.name = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// One file's save up to the rename: its temporary complete, flushed and
// named beside the target.
struct Prepared {
    std::string fileName;
    std::string target;  // the file its links lead to
    fs::path folder;
    Temporary temporary;

    SaveError failure(int error, const std::string& step) const {
        return SaveError(error, fileName, "cannot save '" + fileName + "': " + step);
    }
    // Removes the temporary, keeping errno from the step that failed.
    SaveError abandon(const std::string& step) {
        int error = errno;
        if (!temporary.name.empty()) ::unlink(temporary.name.c_str());
        ::close(temporary.fd);
        temporary = Temporary();
        return failure(error, step);
    }
    std::string shown() const { return "the temporary file in '" + folder.string() + "'"; }
};

Prepared prepare(const std::string& fileName, std::string_view contents) {
    Prepared save{fileName, {}, {}, {}};
    if (fileName.empty()) throw save.failure(ENOENT, "empty file name");
    save.target = resolveLinks(fileName);
    save.folder = fs::path(save.target).parent_path();
    if (save.folder.empty()) save.folder = ".";
    const std::string& target = save.target;
    const fs::path& folder = save.folder;

    struct stat former;
    bool replacing = ::stat(target.c_str(), &former) == 0;
    if (replacing && S_ISDIR(former.st_mode)) throw save.failure(EISDIR, "it is a folder");
    // A rename would put a regular file in place of a device or a pipe.
    if (replacing && !S_ISREG(former.st_mode)) throw save.failure(EINVAL, "it is not a regular file");

    // What an earlier save of this file left when it died: room, perhaps,
    // and no hidden copies of large trees piling up.
    for (int slot = 0; slot < temporarySlots; ++slot) removeIfAbandoned(temporaryName(folder, target, slot));

    // Made with no permission the final file will not have: the former
    // file's owner bits (those of reading and writing, so that the owner
    // can still open it, and a later save clean it away, should this one
    // die), or what a new file gets from the umask.  Owner and mode are
    // final before the first byte is written.
    const mode_t created = replacing ? (former.st_mode & 0600) : 0666;
    bool unsupported = false;
    if (!openUnnamed(folder, created, save.temporary, unsupported) &&
        (!unsupported || !openNamed(folder, target, created, save.temporary))) {
        int error = errno;
        throw save.failure(error, "creating a temporary file in '" + folder.string() + "'");
    }
    // From here on every failure removes the temporary file again.
    if (replacing) {
        // The owner too, where we may set it (as root, or a group of our
        // own); a file we cannot give away simply becomes ours.
        if (former.st_uid != ::geteuid() || former.st_gid != ::getegid())
            (void)::fchown(save.temporary.fd, former.st_uid, former.st_gid);
        if (::fchmod(save.temporary.fd, former.st_mode & 07777) != 0)
            throw save.abandon("setting the permissions of " + save.shown());
    }
    if (!writeAll(save.temporary.fd, contents)) throw save.abandon("writing " + save.shown());
    if (::fsync(save.temporary.fd) != 0) throw save.abandon("flushing " + save.shown());
    // The descriptor stays open, holding the lock, up to the rename; closing
    // a duplicate reports what closing it would (a network filesystem's
    // late write errors).
    int duplicate = ::fcntl(save.temporary.fd, F_DUPFD_CLOEXEC, 0);
    if (duplicate >= 0 && ::close(duplicate) != 0) throw save.abandon("closing " + save.shown());
    if (save.temporary.name.empty() && !linkIn(folder, target, save.temporary))
        throw save.abandon("linking " + save.shown() + " in");
    return save;
}

// The rename itself reaches the disk with the folder.  Filesystems that
// cannot flush a folder say EINVAL; there is nothing more to do there.
void flushFolder(const Prepared& save) {
    int dir = ::open(save.folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw save.failure(errno, "the file is saved, but opening its folder to flush it failed");
    int synced = ::fsync(dir);
    int error = errno;
    ::close(dir);
    if (synced != 0 && error != EINVAL) throw save.failure(error, "the file is saved, but flushing its folder failed");
}

}  // namespace

void saveFilesAtomically(const std::vector<std::pair<std::string, std::string_view>>& files) {
    std::vector<Prepared> prepared;
    prepared.reserve(files.size());
    try {
        for (const auto& [fileName, contents] : files) prepared.push_back(prepare(fileName, contents));
    } catch (...) {
        for (Prepared& save : prepared) (void)save.abandon("");
        throw;
    }
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        Prepared& save = prepared[i];
        if (::rename(save.temporary.name.c_str(), save.target.c_str()) != 0) {
            SaveError error = save.abandon("renaming '" + save.temporary.name + "' over it" +
                                           (i == 0 ? std::string() : ", after the files before it were saved"));
            for (std::size_t j = i + 1; j < prepared.size(); ++j) (void)prepared[j].abandon("");
            throw error;
        }
        ::close(save.temporary.fd);
        save.temporary = Temporary();
    }
    for (const Prepared& save : prepared) flushFolder(save);
}

void saveFileAtomically(const std::string& fileName, std::string_view contents) {
    saveFilesAtomically({{fileName, contents}});
}

void saveAtomically(const KelmModule& root, const std::string& fileName) {
    saveFileAtomically(fileName, root.dumpText());
}

}  // namespace VARN
