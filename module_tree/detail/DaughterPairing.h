#ifndef VARN_MODULE_TREE_DAUGHTERPAIRING_H
#define VARN_MODULE_TREE_DAUGHTERPAIRING_H

// Which daughter of one module stands for which daughter of another (not
// installed): the rule a diff lists differences by and an update edits a
// file by.  Daughters are matched by their path step (name and namesake
// index).

#include <cstddef>
#include <vector>

namespace VARN {
class KelmModule;
}

namespace VARN::detail {

// One daughter of the merge: a matched pair, or one side alone.
struct DaughterPair {
    const KelmModule* a;   // null: only in b
    const KelmModule* b;   // null: only in a
    std::size_t index;     // its step index, the same on both sides
    std::size_t aAt;       // its place among a's daughters, when a has it
    std::size_t bAt;       // its place among b's daughters, when b has it
};

// The daughters of `a` and `b` merged in one list: every daughter of each
// once, a pair where both have the step, each side's daughters in their
// order.  The merge looks at the first daughter not yet listed on each side
// and never asks which side is which, so pairDaughters(b, a) is this list
// mirrored, in the same order.  A daughter only one side has comes before
// the pairs that follow it; two such, the smaller step first.
std::vector<DaughterPair> pairDaughters(const KelmModule& a, const KelmModule& b);

}  // namespace VARN::detail

#endif
