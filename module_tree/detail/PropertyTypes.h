#ifndef VARN_MODULE_TREE_DETAIL_PROPERTYTYPES_H
#define VARN_MODULE_TREE_DETAIL_PROPERTYTYPES_H

// What the library's own code knows of each property type beyond its names
// (PropertyType.h) and its map (KelmModule.h): the article its keyword
// takes in messages and the validator that says whether a stored text
// reads as the type.  Indexed by PropertyType, as those two are.  Copying,
// comparing, dumping, reading and bounding a dump walk these rows and the
// maps rather than listing the types again.

#include <cstddef>
#include <string_view>

#include "KelmModule.h"
#include "PropertyType.h"
#include "ValueText.h"

namespace VARN::detail {

struct PropertyTypeRow {
    PropertyType type;
    const char* article;                   // "a" or "an", before the keyword in messages
    bool (*valid)(std::string_view text);  // whether a stored text reads as the type
};

inline constexpr PropertyTypeRow propertyTypes[] = {
    {PropertyType::Bool, "a", isBoolText},     {PropertyType::Int, "an", isIntText},
    {PropertyType::String, "a", isStringText}, {PropertyType::Double, "a", isDoubleText},
    {PropertyType::Vector, "a", isVectorText},
};

static_assert(std::size(propertyTypes) == propertyTypeCount, "a row for each type");

constexpr bool rowsInTypeOrder() {
    for (std::size_t i = 0; i < propertyTypeCount; ++i)
        if (static_cast<std::size_t>(propertyTypes[i].type) != i) return false;
    return true;
}
static_assert(rowsInTypeOrder(), "rowOf indexes the table by type");

constexpr const PropertyTypeRow& rowOf(PropertyType type) { return propertyTypes[static_cast<std::size_t>(type)]; }

// The longest type keyword: the dump pads every keyword to it so that
// property names line up.
constexpr std::size_t longestTypeKeyword() {
    std::size_t longest = 0;
    for (const PropertyTypeNames& row : propertyTypeNames)
        if (row.keyword.size() > longest) longest = row.keyword.size();
    return longest;
}

// Calls visit(row, map) for each of the node's maps, in the table's order.
template <typename Node, typename Visit>
void forEachMap(Node& node, Visit&& visit) {
    for (const PropertyTypeRow& row : propertyTypes) visit(row, node.*propertyMaps[static_cast<std::size_t>(row.type)]);
}

// Whether test(map of a, map of b) holds for every type.
template <typename Test>
bool everyMapPair(const KelmModule& a, const KelmModule& b, Test&& test) {
    for (PropertyMap KelmModule::*map : propertyMaps)
        if (!test(a.*map, b.*map)) return false;
    return true;
}

inline bool hasProperties(const KelmModule& node) {
    for (PropertyMap KelmModule::*map : propertyMaps)
        if (!(node.*map).empty()) return true;
    return false;
}

}  // namespace VARN::detail

#endif
