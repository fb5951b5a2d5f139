#ifndef VARN_MODULE_TREE_NUMBERTEXT_H
#define VARN_MODULE_TREE_NUMBERTEXT_H

// Numbers as a person writes them (not installed), for edits written into
// a file someone keeps: the fewest digits that read back exactly, and a
// number in the unit the file used, checked by the reader.

#include <string>
#include <string_view>

namespace VARN::detail {

// The fewest significant digits that read back as exactly `value`, in
// plain decimal notation where the decimal exponent is from -5 to 15
// (0.00001, 1500000000000000) and in exponent form otherwise (1e-06,
// 1.5e+16), as a module file reads them; inf, -inf and nan (-nan when the
// sign is set), and -0 for negative zero.
std::string shortestNumber(double value);

// A number n, in the fewest significant digits, such that the reader's
// value of n*`unit` is exactly `value`, as in 300 for 0.3 in um; false
// when there is none (an infinity, a NaN, a value the unit cannot reach
// exactly).  `unit` is a unit's name; `component` when the product stands
// in a 3-vector.
bool numberInUnit(double value, std::string_view unit, bool component, std::string& number);

}  // namespace VARN::detail

#endif
