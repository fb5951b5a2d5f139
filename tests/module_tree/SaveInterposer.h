#ifndef VARN_TESTS_MODULE_TREE_SAVEINTERPOSER_H
#define VARN_TESTS_MODULE_TREE_SAVEINTERPOSER_H

// The test binary's own open, open64, write, fsync and rename, which take
// the place of the C library's for every call the library makes: each
// passes the call on to the C library, and, where a test asks for it,
// records what the save does at that step, makes the filesystem look as if
// it had no unnamed files, or stops the process there to be killed.  So a
// test sees a save from inside without any hook in the library.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace VARN::testing::interposed {

// Where a process stops: it writes one byte to `signalFd` and waits until
// it is killed.
enum class Stop { Never, AtFsync, AtRename };

struct Hooks {
    bool refuseUnnamed = false;  // open with O_TMPFILE fails with EOPNOTSUPP
    Stop stop = Stop::Never;     // at the fsync of a regular file, or at a rename
    int signalFd = -1;
    bool recording = false;  // fills the fields below
    std::vector<mode_t> createdModes;           // the mode of each open that creates a file
    std::optional<struct stat> firstWrite;      // the file at the first write to a regular file
    int unnamedOpens = 0;                       // opens with O_TMPFILE, refused or not
    std::vector<std::string> renamedTo;         // the target of each rename, in order
};

Hooks& hooks();

// Recording, from a clean slate, for one scope.
class Recording {
public:
    Recording() {
        hooks() = Hooks();
        hooks().recording = true;
    }
    ~Recording() { hooks().recording = false; }
};

}  // namespace VARN::testing::interposed

#endif
