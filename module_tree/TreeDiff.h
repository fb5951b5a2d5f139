#ifndef VARN_MODULE_TREE_TREEDIFF_H
#define VARN_MODULE_TREE_TREEDIFF_H

// The differences between two trees, module by module, for people who
// review a change to a geometry.  docs/cli.md shows them as `kelm diff`
// writes them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "PropertyType.h"

namespace VARN {

class KelmModule;

struct Difference {
    enum class Kind {
        RootRenamed,      // the roots' names differ; the texts are the two names
        PropertyAdded,    // only in b; newText is its stored text
        PropertyRemoved,  // only in a; oldText is its stored text
        PropertyChanged,  // in both, with other values (or other texts, compared as texts)
        ModuleAdded,      // only in b, with its whole subtree (which is not listed further)
        ModuleRemoved     // only in a, with its whole subtree
    };
    Kind kind;
    std::string path;                  // canonical path of the module concerned ("" for the root)
    std::optional<PropertyType> type;  // the property's type (keywordOf names it), none for modules and names
    std::string name;                  // the property's name, empty for modules
    std::string oldText;               // from a, empty where a has nothing
    std::string newText;               // from b, empty where b has nothing

    // Whether a has a text for this kind (an old name or stored text), and
    // whether b has one: an empty text is then a real, empty value.
    bool hasOldText() const;
    bool hasNewText() const;
};

// The name of a kind of difference in the lists that tools hand out:
// "root-renamed", "property-added", "property-removed", "property-changed",
// "module-added", "module-removed".
std::string_view changeName(Difference::Kind kind);

// How two stored texts of a property are compared.
enum class DiffCompare {
    // By value: doubles and 3-vector components the same when their doubles
    // are the same bit for bit (so 1200, 1200.0, 1.2e3 and the 1200 that
    // 1.2*m gives are one value, and -0 is not 0), ints and bools by value,
    // strings byte for byte.  A text that does not read as its type equals
    // only the same text.
    Values,
    // Byte for byte, as stored.
    Texts
};

// Every difference between `a` and `b`.  Modules are matched by canonical
// path (the roots always match each other); properties by type and name,
// and compared as `compare` says; a difference carries the stored texts
// either way.  The order is document order
// over both trees: a module's own differences (its name for the roots,
// then its properties by type and name) before its daughters', daughters
// in order.  A module that moved among its siblings is listed where either
// tree first has it.  diffTrees(b, a) gives the same list with every
// difference mirrored (added for removed, old for new text).  Trees that
// read from the same file give an empty list.
std::vector<Difference> diffTrees(const KelmModule& a, const KelmModule& b,
                                  DiffCompare compare = DiffCompare::Values);

}  // namespace VARN

#endif
