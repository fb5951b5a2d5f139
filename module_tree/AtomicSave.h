#ifndef VARN_MODULE_TREE_ATOMICSAVE_H
#define VARN_MODULE_TREE_ATOMICSAVE_H

// Saving a file so that a crash, a full disk or any other failure never
// leaves it half written: readers see the former file or the new one.

#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace VARN {

class KelmModule;

// A save that failed.  code() carries the errno value, path() the file to
// be saved; what() names the file, the step that failed and the reason.
class SaveError : public std::system_error {
public:
    SaveError(int error, std::string path, const std::string& what);
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Writes `contents` to `fileName` atomically: into a new temporary file in
// the same folder, flushed to the disk, then renamed over `fileName`, and
// the folder flushed too.  The new file keeps the permission bits and,
// where they may be given, the owner and group of the file it replaces (a
// new one gets 0666 less the umask); the temporary has them before its
// first byte and is never more permissive than that.  Where the filesystem
// allows, the temporary has no name until it is complete, so a save that
// dies leaves nothing; otherwise (and for the moment between naming it and
// the rename) it is named ".kelm-save-", 16 hexadecimal digits of a hash of
// the file's name, "-", a slot digit and ".tmp", whatever the length of
// `fileName`, and the next save of the same file removes those whose
// savers are no longer alive.  Up to 16 saves of one file may be under way
// at once.  A symbolic link is
// followed, so the file it points to is replaced and the link stays;
// anything but a regular file (a folder, a device, a pipe) is refused.
// On any failure up to the rename, the former file is untouched and no
// temporary file is left, and SaveError is thrown.  A failure to flush the
// folder after the rename is reported too, though the new file is then in
// place.
void saveFileAtomically(const std::string& fileName, std::string_view contents);

// Several files saved as above, together: every temporary is written and
// flushed before the first rename, and the renames go in the order given.
// A failure before the renames leaves every file as it was; one of a
// rename, which the checks before make rare, leaves the files before it
// saved and the rest as they were, and says so.
void saveFilesAtomically(const std::vector<std::pair<std::string, std::string_view>>& files);

// The tree's dump (KelmModule::dumpText), saved as above.
void saveAtomically(const KelmModule& root, const std::string& fileName);

}  // namespace VARN

#endif
