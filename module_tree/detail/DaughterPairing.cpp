// The pairing of daughters (see DaughterPairing.h).  Relies on the step
// indexes of ModulePath.
#include "DaughterPairing.h"

#include <functional>
#include <string_view>
#include <unordered_map>

#include "KelmModule.h"
#include "ModulePath.h"

namespace VARN::detail {

namespace {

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

}  // namespace

std::vector<DaughterPair> pairDaughters(const KelmModule& a, const KelmModule& b) {
    const std::vector<KelmModule*>& da = a.daughters;
    const std::vector<KelmModule*>& db = b.daughters;
    std::vector<DaughterPair> items;
    std::vector<Key> ka = keysOf(a);
    bool sameNames = da.size() == db.size();
    for (std::size_t i = 0; sameNames && i < da.size(); ++i) sameNames = da[i]->name == db[i]->name;
    if (sameNames) {
        // The usual case: the same daughters in the same order.
        items.reserve(da.size());
        for (std::size_t i = 0; i < da.size(); ++i) items.push_back(DaughterPair{da[i], db[i], ka[i].index, i, i});
        return items;
    }
    std::vector<Key> kb = keysOf(b);
    std::vector<std::size_t> inB = positionsIn(ka, kb), inA = positionsIn(kb, ka);
    std::vector<bool> listedA(da.size(), false), listedB(db.size(), false);
    items.reserve(da.size() + db.size());
    auto pair = [&](std::size_t i, std::size_t j) {
        listedA[i] = listedB[j] = true;
        items.push_back(DaughterPair{da[i], db[j], ka[i].index, i, j});
    };
    auto onlyA = [&](std::size_t i) {
        listedA[i] = true;
        items.push_back(DaughterPair{da[i], nullptr, ka[i].index, i, none});
    };
    auto onlyB = [&](std::size_t j) {
        listedB[j] = true;
        items.push_back(DaughterPair{nullptr, db[j], kb[j].index, none, j});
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

}  // namespace VARN::detail
