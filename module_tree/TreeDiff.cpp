// Diff of two trees.  Relies on the step indexes of ModulePath for the
// matching of daughters and on the property table for the maps.
//
// Daughters of two matched modules are merged in one pass that looks at
// the first daughter not yet listed on each side and never asks which side
// is which: that is what makes diff(b, a) the mirror of diff(a, b), in the
// same order.

#include "TreeDiff.h"

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

#include "KelmModule.h"
#include "ModulePath.h"

namespace VARN {

namespace {

using Kind = Difference::Kind;

// A daughter's path step, which is what matches it to one on the other side.
struct Key {
    std::string_view name;
    std::size_t index;
    bool operator==(const Key& other) const { return index == other.index && name == other.name; }
    bool operator<(const Key& other) const { return name < other.name || (name == other.name && index < other.index); }
};

struct KeyHash {
    std::size_t operator()(const Key& key) const {
        return std::hash<std::string_view>()(key.name) * 31 + key.index;
    }
};

std::vector<Key> keysOf(const KelmModule& parent) {
    std::vector<std::size_t> indexes = stepIndexes(parent);
    std::vector<Key> keys;
    keys.reserve(indexes.size());
    for (std::size_t i = 0; i < indexes.size(); ++i) keys.push_back(Key{parent.daughters[i]->name, indexes[i]});
    return keys;
}

constexpr std::size_t none = static_cast<std::size_t>(-1);

// For each key of `from`, its position in `in`, or none.
std::vector<std::size_t> positionsIn(const std::vector<Key>& from, const std::vector<Key>& in) {
    std::vector<std::size_t> positions(from.size(), none);
    if (in.size() <= 16) {
        for (std::size_t i = 0; i < from.size(); ++i)
            for (std::size_t j = 0; j < in.size() && positions[i] == none; ++j)
                if (from[i] == in[j]) positions[i] = j;
        return positions;
    }
    std::unordered_map<Key, std::size_t, KeyHash> where;
    where.reserve(in.size());
    for (std::size_t j = 0; j < in.size(); ++j) where.emplace(in[j], j);
    for (std::size_t i = 0; i < from.size(); ++i) {
        auto found = where.find(from[i]);
        if (found != where.end()) positions[i] = found->second;
    }
    return positions;
}

// One daughter of the merge: a matched pair, or one side alone.
struct Item {
    const KelmModule* a;  // null: only in b
    const KelmModule* b;  // null: only in a
    std::size_t index;    // its step index, the same on both sides
};

std::vector<Item> mergeDaughters(const KelmModule& a, const KelmModule& b) {
    const std::vector<KelmModule*>& da = a.daughters;
    const std::vector<KelmModule*>& db = b.daughters;
    std::vector<Item> items;
    std::vector<Key> ka = keysOf(a);
    bool sameNames = da.size() == db.size();
    for (std::size_t i = 0; sameNames && i < da.size(); ++i) sameNames = da[i]->name == db[i]->name;
    if (sameNames) {
        // The usual case: the same daughters in the same order.
        items.reserve(da.size());
        for (std::size_t i = 0; i < da.size(); ++i) items.push_back(Item{da[i], db[i], ka[i].index});
        return items;
    }
    std::vector<Key> kb = keysOf(b);
    std::vector<std::size_t> inB = positionsIn(ka, kb), inA = positionsIn(kb, ka);
    std::vector<bool> listedA(da.size(), false), listedB(db.size(), false);
    items.reserve(da.size() + db.size());
    auto pair = [&](std::size_t i, std::size_t j) {
        listedA[i] = listedB[j] = true;
        items.push_back(Item{da[i], db[j], ka[i].index});
    };
    auto onlyA = [&](std::size_t i) {
        listedA[i] = true;
        items.push_back(Item{da[i], nullptr, ka[i].index});
    };
    auto onlyB = [&](std::size_t j) {
        listedB[j] = true;
        items.push_back(Item{nullptr, db[j], kb[j].index});
    };
    std::size_t i = 0, j = 0;
    for (;;) {
        while (i < da.size() && listedA[i]) ++i;
        while (j < db.size() && listedB[j]) ++j;
        bool moreA = i < da.size(), moreB = j < db.size();
        if (!moreA && !moreB) break;
        // What is left on one side alone cannot have a partner left on the
        // other: a partner listed earlier took it along.
        if (!moreB) {
            onlyA(i);
        } else if (!moreA) {
            onlyB(j);
        } else if (inB[i] == j) {
            pair(i, j);
        } else if ((inB[i] == none) != (inA[j] == none)) {
            // One head has no partner: it comes first.
            if (inB[i] == none)
                onlyA(i);
            else
                onlyB(j);
        } else if (inB[i] == none) {
            // Neither has one: the smaller step first.
            if (ka[i] < kb[j])
                onlyA(i);
            else
                onlyB(j);
        } else if (ka[i] < kb[j]) {
            // Both have partners further on (siblings were reordered).
            pair(i, inB[i]);
        } else {
            pair(inA[j], j);
        }
    }
    return items;
}

void diffProperties(const KelmModule& a, const KelmModule& b, const std::string& path, std::vector<Difference>& out) {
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
                if (x->second != y->second)
                    out.push_back(Difference{Kind::PropertyChanged, path, row.type, x->first, x->second, y->second});
                ++x;
                ++y;
            }
        }
    }
}

}  // namespace

std::vector<Difference> diffTrees(const KelmModule& a, const KelmModule& b) {
    std::vector<Difference> out;
    if (a.name != b.name) out.push_back(Difference{Kind::RootRenamed, {}, {}, {}, a.name, b.name});
    // Each matched pair whose daughters are being listed, the next of them
    // and the length of the pair's path.
    struct Open {
        std::vector<Item> items;
        std::size_t next;
        std::size_t pathLength;
    };
    std::vector<Open> open;
    std::string path;
    auto enterPair = [&](const KelmModule& x, const KelmModule& y) {
        diffProperties(x, y, path, out);
        std::vector<Item> items = mergeDaughters(x, y);
        if (!items.empty()) open.push_back(Open{std::move(items), 0, path.size()});
    };
    enterPair(a, b);
    while (!open.empty()) {
        Open& top = open.back();
        if (top.next == top.items.size()) {
            open.pop_back();
            continue;
        }
        Item item = top.items[top.next++];
        path.resize(top.pathLength);
        appendStep(path, (item.a != nullptr ? item.a : item.b)->name, item.index);
        if (item.a != nullptr && item.b != nullptr)
            enterPair(*item.a, *item.b);
        else
            out.push_back(Difference{item.a != nullptr ? Kind::ModuleRemoved : Kind::ModuleAdded, path, {}, {}, {}, {}});
    }
    return out;
}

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
