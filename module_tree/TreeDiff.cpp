// Diff of two trees.  Relies on DaughterPairing.h for the matching of
// daughters, ValueCompare.h for values and the property table for the
// maps.

#include "TreeDiff.h"

#include <cstddef>
#include <utility>

#include "KelmModule.h"
#include "ModulePath.h"
#include "detail/DaughterPairing.h"
#include "detail/ValueCompare.h"

namespace VARN {

namespace {

using Kind = Difference::Kind;

// Walks both maps of a type in step, which works because they iterate in key order: the smaller
// key exists on one side only, and equal keys are compared. With A and C in `a`, B and C in `b`, A
// is reported removed, B added, and C only if its values differ. A property whose type changed
// sits in different maps, so it comes out as one removal and one addition, in table order.
void diffProperties(const KelmModule& a, const KelmModule& b, const std::string& path, DiffCompare compare,
                    std::vector<Difference>& out) {
    for (const PropertyTypeNames& row : propertyTypeNames) {
        const PropertyMap& ma = a.properties(row.type);
        const PropertyMap& mb = b.properties(row.type);
        auto x = ma.begin(), y = mb.begin();
        while (x != ma.end() || y != mb.end()) {
            if (y == mb.end() || (x != ma.end() && x->first < y->first)) {
                out.push_back(Difference{Kind::PropertyRemoved, path, row.type, x->first, x->second, {}});
                ++x;
            } else if (x == ma.end() || y->first < x->first) {
                out.push_back(Difference{Kind::PropertyAdded, path, row.type, y->first, {}, y->second});
                ++y;
            } else {
                const bool same = compare == DiffCompare::Values ? detail::sameValue(row.type, x->second, y->second)
                                                                 : x->second == y->second;
                if (!same)
                    out.push_back(Difference{Kind::PropertyChanged, path, row.type, x->first, x->second, y->second});
                ++x;
                ++y;
            }
        }
    }
}

}  // namespace

// Walks the matched pairs depth first with an explicit stack, so a deep tree does not use up the
// call stack. A pair's own property differences come before those of its daughters.
std::vector<Difference> diffTrees(const KelmModule& a, const KelmModule& b, DiffCompare compare) {
    std::vector<Difference> out;
    // The roots are paired whatever their names, so a rename does not stop the comparison below
    // them.
    if (a.name != b.name) out.push_back(Difference{Kind::RootRenamed, {}, {}, {}, a.name, b.name});
    // Each matched pair whose daughters are being listed, the next of them
    // and the length of the pair's path.
    struct Open {
        std::vector<detail::DaughterPair> items;
        std::size_t next;
        std::size_t pathLength;
    };
    std::vector<Open> open;
    std::string path;
    auto enterPair = [&](const KelmModule& x, const KelmModule& y) {
        diffProperties(x, y, path, compare, out);
        std::vector<detail::DaughterPair> items = detail::pairDaughters(x, y);
        // The path length is kept so that each daughter's step can later replace its sibling's.
        if (!items.empty()) open.push_back(Open{std::move(items), 0, path.size()});
    };
    enterPair(a, b);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.items.size()) {
            open.pop_back();
            continue;
        }
        // Copied, because enterPair may grow `open` and leave `top` dangling.
        detail::DaughterPair item = top.items[top.next++];
        path.resize(top.pathLength);
        appendStep(path, (item.a != nullptr ? item.a : item.b)->name, item.index);
        // An unmatched module gives a single difference for its whole subtree; its properties and
        // daughters are not listed.
        if (item.a != nullptr && item.b != nullptr)
            enterPair(*item.a, *item.b);
        else
            out.push_back(Difference{item.a != nullptr ? Kind::ModuleRemoved : Kind::ModuleAdded, path, {}, {}, {}, {}});
    }
    return out;
}

// Goes by the kind because an empty text can be a real stored value.
bool Difference::hasOldText() const {
    return kind == Kind::RootRenamed || kind == Kind::PropertyRemoved || kind == Kind::PropertyChanged;
}

bool Difference::hasNewText() const {
    return kind == Kind::RootRenamed || kind == Kind::PropertyAdded || kind == Kind::PropertyChanged;
}

std::string_view changeName(Difference::Kind kind) {
    switch (kind) {
    case Kind::RootRenamed: return "root-renamed";
    case Kind::PropertyAdded: return "property-added";
    case Kind::PropertyRemoved: return "property-removed";
    case Kind::PropertyChanged: return "property-changed";
    case Kind::ModuleAdded: return "module-added";
    case Kind::ModuleRemoved: return "module-removed";
    }
    return "unknown";
}

}  // namespace VARN
