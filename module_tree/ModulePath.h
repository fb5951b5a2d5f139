#ifndef VARN_MODULE_TREE_MODULEPATH_H
#define VARN_MODULE_TREE_MODULEPATH_H

// Paths name one module below a root, and the walks that hand out the
// canonical path of every module.  docs/tools.md gives the path rules for
// users; in short:
//
//   Tracker/Layer0            steps separated by '/', each a module name
//   Tracker/Layer[2]          the third daughter called Layer (from 0)
//   BeamLine/"Scintillator S1" a name with bytes outside [A-Za-z0-9_.-],
//                             quoted with the escapes of module files
//   (the empty text)          the root itself
//
// Names are matched byte for byte.  A module's canonical path writes [k]
// only for k > 0 and quotes only the names that need it; parsing it and
// looking it up gives that module back.  Nothing here recurses on the depth
// of a tree.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VARN {

class KelmModule;

// A path text that breaks the rules.  what() quotes the path, gives the
// column (in bytes, from 1) and says what is wrong.
class PathSyntaxError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A well-formed path that names no module.  what() gives the path, the step
// that failed and, up to a few, the names that do exist at that place.
class PathNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One step: the `index`-th daughter (from 0) among those called `name`.
struct PathStep {
    std::string name;
    std::size_t index = 0;

    friend bool operator==(const PathStep& a, const PathStep& b) { return a.index == b.index && a.name == b.name; }
    friend bool operator!=(const PathStep& a, const PathStep& b) { return !(a == b); }
};

class ModulePath {
public:
    // The root: no steps.
    ModulePath() = default;
    explicit ModulePath(std::vector<PathStep> steps) : steps_(std::move(steps)) {}

    // Reads a path text; throws PathSyntaxError.
    static ModulePath parse(std::string_view text);

    // The canonical text: parse(p.text()) == p.
    std::string text() const;

    const std::vector<PathStep>& steps() const { return steps_; }
    bool isRoot() const { return steps_.empty(); }

    friend bool operator==(const ModulePath& a, const ModulePath& b) { return a.steps_ == b.steps_; }
    friend bool operator!=(const ModulePath& a, const ModulePath& b) { return !(a == b); }

private:
    std::vector<PathStep> steps_;
};

// Appends one step in canonical form to a path text, with the '/' before it
// when `path` is not empty.
void appendStep(std::string& path, std::string_view name, std::size_t index);

// For each daughter of `parent`, in order, its index in a path step: how
// many daughters before it carry the same name.
std::vector<std::size_t> stepIndexes(const KelmModule& parent);

// The module `path` names below `root`, which is taken as the root whatever
// its parent link says.  Costs the daughters scanned along the way; copies
// nothing.  Throws PathNotFound.
KelmModule& findModule(KelmModule& root, const ModulePath& path);
const KelmModule& findModule(const KelmModule& root, const ModulePath& path);

// What a walk shows the visitor of each module.
struct WalkEntry {
    const KelmModule& module;
    std::string_view path;  // canonical; valid during the call only
    std::size_t depth;      // steps below the walk's root
};

// The visitor's answer: go on into the module's daughters or not.
enum class WalkNext { Descend, SkipDaughters };

using WalkVisitor = std::function<WalkNext(const WalkEntry&)>;

// Visits `root` and every module below it in document order (a module
// before its daughters, daughters in order), as a dump writes them.  The
// visitor must not change the tree.  Memory grows with the depth, not with
// the size of the tree.
void walkTree(const KelmModule& root, const WalkVisitor& visit);

// The same over the subtree at `below`; paths and depths stay those below
// `root`.  Throws PathNotFound before visiting anything.
void walkTree(const KelmModule& root, const ModulePath& below, const WalkVisitor& visit);

// One walk entry as a value, for callers that keep the whole walk.
struct WalkRecord {
    std::string path;
    std::size_t depth = 0;
    std::size_t propertyCount = 0;  // over all five types
    std::size_t daughterCount = 0;
};

// The walk of the whole tree, taken at the call, in document order.
std::vector<WalkRecord> walkRecords(const KelmModule& root);

// The canonical path of every module in document order, the root's ("")
// first.
std::vector<std::string> canonicalPaths(const KelmModule& root);

}  // namespace VARN

#endif
