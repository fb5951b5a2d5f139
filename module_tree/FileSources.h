#ifndef VARN_MODULE_TREE_FILESOURCES_H
#define VARN_MODULE_TREE_FILESOURCES_H

// What the reader and the filesystem source share (not installed).

#include <cstddef>
#include <string>

namespace VARN::detail {

// The reason given for a file over maxFileSize bytes, `size` saying how
// large it is ("12345", or "more than 1048576" for a stream that cannot
// seek).
std::string fileTooLarge(const std::string& size, std::size_t limit);

}  // namespace VARN::detail

#endif
