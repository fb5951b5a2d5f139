#ifndef VARN_MODULE_TREE_TREEUPDATE_H
#define VARN_MODULE_TREE_TREEUPDATE_H

// Writing a changed tree back into the module files it was read from,
// changing only the text of what changed: values, names, added and
// removed properties and modules.  Comments, blank lines, constants,
// includes, units, line endings and the author's layout stay as they are.
// docs/tools.md gives the rules for users.

#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleTextFileIO.h"

namespace VARN {

class KelmModule;

// An update that cannot be made in the files' form: a change inside a file
// the read includes more than once, or a difference that the files would
// not read back with.  what() names the file, the change and the reason.
class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One file an update changes.
struct FileUpdate {
    std::string fileName;     // as the reader found it
    std::string before;       // its text as read
    std::string after;        // its text as the update writes it
    std::string unifiedDiff;  // `diff -u` of the two, labelled a/fileName and b/fileName
};

// Reads `fileName` with its includes from `source`, compares the tree with
// `root` (values compared, doubles bit for bit) and works out the new text
// of every file that must change for the read to give `root`.  The new
// texts are read back (includes among them) and must give a tree equal to
// `root` in every value.  Writes nothing.  The files come in the order the
// read first met them; none when the files already read as `root`.
// Throws ModuleFileError when the files do not read, UpdateError when the
// change cannot be written in their form.
std::vector<FileUpdate> planUpdate(const std::string& fileName, const KelmModule& root, ModuleFileSource& source,
                                   const ReadLimits& limits = ReadLimits());

// planUpdate on the filesystem, then, unless `dryRun`, each changed file
// saved with saveFileAtomically, included files before the files that
// include them.  Throws as planUpdate does, and SaveError when a file
// cannot be written; bad input changes no file.
std::vector<FileUpdate> updateModuleFile(const std::string& fileName, const KelmModule& root, bool dryRun = false);

}  // namespace VARN

#endif
