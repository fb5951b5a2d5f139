#ifndef VARN_MODULE_TREE_TREEEDIT_H
#define VARN_MODULE_TREE_TREEEDIT_H

// Changing a tree in place by path.  Each operation checks everything and
// makes every copy it needs before it changes anything, so one that throws
// leaves every tree as it was.  Modules are only ever taken in as deep
// copies: nothing passed in ends up shared between two trees.

#include <memory>
#include <stdexcept>

#include "ModulePath.h"

namespace VARN {

class KelmModule;

// An edit that cannot be made: the root given where it cannot be replaced
// or removed, or a module that would be put inside its own subtree.
class TreeEditError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A deep copy of the module at `path` and its subtree, as a new root.
// Throws PathNotFound.
std::unique_ptr<KelmModule> copyModule(const KelmModule& root, const ModulePath& path);

// Puts a deep copy of `module` and its subtree where the module at `path`
// is, and deletes that one with its subtree; returns the copy.  Throws
// PathNotFound, and TreeEditError for the root or when `module` is the
// module at `path` or one of its ancestors.
KelmModule& replaceModule(KelmModule& root, const ModulePath& path, const KelmModule& module);

// Appends a deep copy of `module` and its subtree as the last daughter of
// the module at `path`; returns the copy.  Throws PathNotFound, and
// TreeEditError when `module` is the module at `path` or one of its
// ancestors.
KelmModule& appendModule(KelmModule& root, const ModulePath& path, const KelmModule& module);

// Takes the module at `path` out of its parent's daughters and deletes it
// with its subtree.  Throws PathNotFound, and TreeEditError for the root.
void removeModule(KelmModule& root, const ModulePath& path);

}  // namespace VARN

#endif
