#ifndef VARN_MODULE_TREE_UNIFIEDDIFF_H
#define VARN_MODULE_TREE_UNIFIEDDIFF_H

// Two texts compared line by line, written as `diff -u` writes them (not
// installed): the labels, hunks with three lines of context and their
// headers, and "\ No newline at end of file" after a last line without
// one.  Lines are compared byte for byte, a carriage return before the
// newline included.

#include <string>
#include <string_view>

namespace VARN::detail {

// "--- `beforeLabel`", "+++ `afterLabel`" and the hunks; empty when the
// texts are equal.  Of the shortest edits that turn `before` into `after`,
// the one diff shows.
std::string unifiedDiff(std::string_view before, std::string_view after, std::string_view beforeLabel,
                        std::string_view afterLabel);

}  // namespace VARN::detail

#endif
