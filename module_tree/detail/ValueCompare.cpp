// Values compared, not texts (see ValueCompare.h).  Equal texts are equal
// values, which spares the conversions in the usual case of a tree
// compared with one read from the same file.
#include "ValueCompare.h"

#include <cstring>
#include <utility>
#include <vector>

#include "KelmModule.h"
#include "ValueText.h"

namespace VARN::detail {

namespace {

// Works on the bytes because == would call 0.0 and -0.0 equal and a NaN different from itself.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

bool sameValue(PropertyType type, std::string_view a, std::string_view b) {
    if (a == b) return true;
    switch (type) {
    case PropertyType::Bool: {
        // The && chain stops at the first text that fails to parse, so x and y are compared only
        // once both have been set; the cases below rely on the same order.
        bool x, y;
        return parseBoolText(a, x) && parseBoolText(b, y) && x == y;
    }
    case PropertyType::Int: {
        int x, y;
        return parseIntText(a, x) && parseIntText(b, y) && x == y;
    }
    // Equal texts have already returned true, and a string has no second spelling to try.
    case PropertyType::String: return false;
    case PropertyType::Double: {
        double x, y;
        return parseDoubleText(a, x) && parseDoubleText(b, y) && sameBits(x, y);
    }
    case PropertyType::Vector: {
        CLHEP::Hep3Vector x, y;
        return parseVectorText(a, x) && parseVectorText(b, y) && sameBits(x.x(), y.x()) && sameBits(x.y(), y.y()) &&
               sameBits(x.z(), y.z());
    }
    }
    return false;
}

bool sameTreeValues(const KelmModule& a, const KelmModule& b, bool rootNames) {
    // Pairs still to compare are kept on an explicit stack, so a deep tree does not use up the
    // call stack.
    std::vector<std::pair<const KelmModule*, const KelmModule*>> todo{{&a, &b}};
    bool root = true;
    while (!todo.empty()) {
        auto [x, y] = todo.back();
        todo.pop_back();
        if ((rootNames || !root) && x->name != y->name) return false;
        root = false;
        for (const PropertyTypeRow& row : propertyTypes) {
            const PropertyMap& mx = x->properties(row.type);
            const PropertyMap& my = y->properties(row.type);
            // The loop below tests only the end of mx, so equal sizes are what keep j in range.
            if (mx.size() != my.size()) return false;
            for (auto i = mx.begin(), j = my.begin(); i != mx.end(); ++i, ++j)
                if (i->first != j->first || !sameValue(row.type, i->second, j->second)) return false;
        }
        if (x->daughters.size() != y->daughters.size()) return false;
        // Pushed last to first, so the first daughters are popped and compared first.
        for (std::size_t i = x->daughters.size(); i-- > 0;) todo.emplace_back(x->daughters[i], y->daughters[i]);
    }
    return true;
}

}  // namespace VARN::detail
