#ifndef VARN_MODULE_TREE_VALUECOMPARE_H
#define VARN_MODULE_TREE_VALUECOMPARE_H

// Comparing values rather than the texts that store them (not installed):
// 1200, 1200.0, 1.2e3 and the value of 1.2*m are one double.  Doubles and
// 3-vector components are the same when their doubles are the same bit for
// bit (so -0 and 0 differ, and a NaN equals only a NaN of the same bits),
// ints and bools by value, strings byte for byte.  A text that does not
// read as its type equals only the same text.

#include <string_view>

#include "PropertyTypes.h"

namespace VARN::detail {

bool sameValue(PropertyType type, std::string_view a, std::string_view b);

// Whether two trees have the same names, daughters in the same order and
// properties with the same values; the roots' own names are compared only
// with `rootNames`.
bool sameTreeValues(const KelmModule& a, const KelmModule& b, bool rootNames = true);

}  // namespace VARN::detail

#endif
