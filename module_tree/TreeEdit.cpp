// Edits by path.  Relies on findModule for the lookups and on
// KelmModule::deepCopy for the copies; the daughter lists are changed only
// once nothing that can fail is left.

#include "TreeEdit.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "KelmModule.h"

namespace VARN {

namespace {

// The module at `path` (not the root) and its place among its parent's
// daughters.
struct Place {
    KelmModule& parent;
    std::vector<KelmModule*>::iterator at;
};

Place placeOf(KelmModule& root, const ModulePath& path, const char* refused) {
    if (path.isRoot()) throw TreeEditError(std::string("the empty path names the root, which cannot be ") + refused);
    KelmModule& target = findModule(root, path);
    std::vector<PathStep> above(path.steps().begin(), path.steps().end() - 1);
    KelmModule& parent = findModule(root, ModulePath(std::move(above)));
    return Place{parent, std::find(parent.daughters.begin(), parent.daughters.end(), &target)};
}

// Refuses `module` when it is `target` or above it: a copy of it put at
// `target` would be a tree holding a copy of itself, which is never what
// was meant.
void refuseOwnSubtree(const KelmModule& target, const KelmModule& module, const ModulePath& path) {
    for (const KelmModule* above = &target; above != nullptr; above = above->parent)
        if (above == &module)
            throw TreeEditError("the module given is " +
                                (path.isRoot() ? std::string("the root") : "'" + path.text() + "'") +
                                " or one of its ancestors; a tree cannot be put inside itself");
}

}  // namespace

std::unique_ptr<KelmModule> copyModule(const KelmModule& root, const ModulePath& path) {
    return std::unique_ptr<KelmModule>(KelmModule::deepCopy(findModule(root, path), false));
}

KelmModule& replaceModule(KelmModule& root, const ModulePath& path, const KelmModule& module) {
    Place place = placeOf(root, path, "replaced");
    KelmModule* target = *place.at;
    refuseOwnSubtree(*target, module, path);
    KelmModule* copy = KelmModule::deepCopy(module, false);
    *place.at = copy;
    copy->setParent(&place.parent);
    delete target;
    return *copy;
}

KelmModule& appendModule(KelmModule& root, const ModulePath& path, const KelmModule& module) {
    KelmModule& parent = findModule(root, path);
    refuseOwnSubtree(parent, module, path);
    std::unique_ptr<KelmModule> copy(KelmModule::deepCopy(module, false));
    // Room is made before the copy is handed over, doubling as push_back
    // would: reserving one more slot at each append copied the whole list
    // every time, and a parent built daughter by daughter took time
    // quadratic in their number.
    std::vector<KelmModule*>& daughters = parent.daughters;
    if (daughters.size() == daughters.capacity())
        daughters.reserve(std::max<std::size_t>(2 * daughters.capacity(), 4));
    parent.addDaughter(copy.get());  // cannot throw: room was reserved
    return *copy.release();
}

void removeModule(KelmModule& root, const ModulePath& path) {
    Place place = placeOf(root, path, "removed");
    KelmModule* target = *place.at;
    place.parent.daughters.erase(place.at);
    delete target;
}

}  // namespace VARN
