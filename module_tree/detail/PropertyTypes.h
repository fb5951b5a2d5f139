#ifndef VARN_MODULE_TREE_DETAIL_PROPERTYTYPES_H
#define VARN_MODULE_TREE_DETAIL_PROPERTYTYPES_H

// The five property types as data, for the library's own code (not
// installed).  Everything that treats the types alike (copying a node,
// comparing, dumping, reading, bounding a dump, naming a type in a
// message) walks this table instead of listing the types again, so a
// change to a type's keyword or message word is made here once.  The one
// list outside it is KelmModule::mapFor in the public header, which
// setProperty<T> needs at compile time; the tests check that it agrees.
//
// It relies on ValueText.h for the validators, which say whether a stored
// text reads as a value of its type.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "KelmModule.h"
#include "ValueText.h"

namespace VARN::detail {

using PropertyMap = std::map<std::string, std::string>;

// In the order of the maps' declaration, which is also the order of a dump.
enum class PropertyType : unsigned char { Bool, Int, String, Double, Vector };

struct PropertyTypeRow {
    PropertyType type;
    std::string_view keyword;  // written in files and dumps
    std::string_view alias;    // a second keyword for the same type, or empty
    const char* word;          // names the type in messages
    const char* article;       // "a" or "an", before `word`
    PropertyMap KelmModule::*map;
    bool (*valid)(std::string_view text);  // whether a stored text reads as the type
    // Calls the node's getter of the type for its checks alone: throws its
    // PropertyError when the property is missing or does not read as the
    // type, for callers that report what a getter would.
    void (*checkGetter)(const KelmModule& node, const std::string& property);
};

inline constexpr PropertyTypeRow propertyTypes[] = {
    {PropertyType::Bool, "bool", "boolean", "bool", "a", &KelmModule::boolProperties, isBoolText,
     [](const KelmModule& node, const std::string& property) { (void)node.propertyBoolThis(property); }},
    {PropertyType::Int, "int", "", "int", "an", &KelmModule::intProperties, isIntText,
     [](const KelmModule& node, const std::string& property) { (void)node.propertyIntThis(property); }},
    {PropertyType::String, "string", "", "string", "a", &KelmModule::stringProperties, isStringText,
     [](const KelmModule& node, const std::string& property) { (void)node.propertyStringThis(property); }},
    {PropertyType::Double, "double", "", "double", "a", &KelmModule::doubleProperties, isDoubleText,
     [](const KelmModule& node, const std::string& property) { (void)node.propertyDoubleThis(property); }},
    {PropertyType::Vector, "hep3vector", "", "hep3vector", "a", &KelmModule::hep3VectorProperties, isVectorText,
     [](const KelmModule& node, const std::string& property) { (void)node.propertyHep3VectorThis(property); }},
};

inline constexpr std::size_t propertyTypeCount = sizeof propertyTypes / sizeof propertyTypes[0];

constexpr const PropertyTypeRow& rowOf(PropertyType type) { return propertyTypes[static_cast<std::size_t>(type)]; }

constexpr bool rowsInTypeOrder() {
    for (std::size_t i = 0; i < propertyTypeCount; ++i)
        if (static_cast<std::size_t>(propertyTypes[i].type) != i) return false;
    return true;
}
static_assert(rowsInTypeOrder(), "rowOf indexes the table by type");

// The longest type keyword: the dump pads every keyword to it so that
// property names line up.
constexpr std::size_t longestTypeKeyword() {
    std::size_t longest = 0;
    for (const PropertyTypeRow& row : propertyTypes)
        if (row.keyword.size() > longest) longest = row.keyword.size();
    return longest;
}

// Calls visit(row, map) for each of the node's maps, in the table's order.
template <typename Node, typename Visit>
void forEachMap(Node& node, Visit&& visit) {
    for (const PropertyTypeRow& row : propertyTypes) visit(row, node.*row.map);
}

// Whether test(row, map of a, map of b) holds for every type.
template <typename NodeA, typename NodeB, typename Test>
bool everyMapPair(NodeA& a, NodeB& b, Test&& test) {
    for (const PropertyTypeRow& row : propertyTypes)
        if (!test(row, a.*row.map, b.*row.map)) return false;
    return true;
}

inline bool hasProperties(const KelmModule& node) {
    for (const PropertyTypeRow& row : propertyTypes)
        if (!(node.*row.map).empty()) return true;
    return false;
}

// How many properties the node holds, of all types.
inline std::size_t propertyCount(const KelmModule& node) {
    std::size_t count = 0;
    for (const PropertyTypeRow& row : propertyTypes) count += (node.*row.map).size();
    return count;
}

// Every word of the format with a meaning of its own.  The first five are
// the type keywords, in the order of PropertyType.
enum class Keyword : unsigned char { Bool, Int, String, Double, Vector, Module, Include, Constant, True, False, None };

constexpr bool isTypeKeyword(Keyword word) { return word < Keyword::Module; }
constexpr PropertyType typeOf(Keyword word) { return static_cast<PropertyType>(word); }

// `word`, already known to be as long as `keyword`, spells it.  A loop of
// a constant count is expanded in place, where a string comparison of
// unknown length would be left as a call.
template <std::size_t N>
constexpr bool spells(std::string_view word, const char (&keyword)[N]) {
    for (std::size_t i = 0; i + 1 < N; ++i)
        if (word[i] != keyword[i]) return false;
    return true;
}

// The one classifier of words: the reader dispatches on it and the dump
// quotes the names that isKeyword() picks from it.  By length first, since
// most names have a length no keyword has; the six-letter ones differ in
// their first byte.
constexpr Keyword classify(std::string_view word) {
    switch (word.size()) {
    case 3:
        if (spells(word, "int")) return Keyword::Int;
        break;
    case 4:
        if (spells(word, "bool")) return Keyword::Bool;
        if (spells(word, "true")) return Keyword::True;
        break;
    case 5:
        if (spells(word, "false")) return Keyword::False;
        break;
    case 6:
        switch (word[0]) {
        case 's':
            if (spells(word, "string")) return Keyword::String;
            break;
        case 'd':
            if (spells(word, "double")) return Keyword::Double;
            break;
        case 'm':
            if (spells(word, "module")) return Keyword::Module;
            break;
        }
        break;
    case 7:
        if (spells(word, "boolean")) return Keyword::Bool;
        if (spells(word, "include")) return Keyword::Include;
        break;
    case 8:
        if (spells(word, "constant")) return Keyword::Constant;
        break;
    case 10:
        if (spells(word, "hep3vector")) return Keyword::Vector;
        break;
    }
    return Keyword::None;
}

constexpr bool classifiesTheTable() {
    for (const PropertyTypeRow& row : propertyTypes) {
        if (classify(row.keyword) != static_cast<Keyword>(row.type)) return false;
        if (!row.alias.empty() && classify(row.alias) != static_cast<Keyword>(row.type)) return false;
    }
    return classify("module") == Keyword::Module && classify("include") == Keyword::Include &&
           classify("constant") == Keyword::Constant && classify("true") == Keyword::True &&
           classify("false") == Keyword::False;
}
static_assert(classifiesTheTable(), "the classifier knows every keyword of the table and of the format");

// A word that the dump quotes where it stands as a name.  A bare keyword
// is read as a name wherever a name is due, so quoting is not needed to
// read a dump back; `constant` came later than the others and is left
// bare, so that a tree with a module or property of that name dumps as it
// did before the keyword existed.
constexpr bool isKeyword(std::string_view word) {
    Keyword keyword = classify(word);
    return keyword != Keyword::None && keyword != Keyword::Constant;
}

// Whether a name is written bare: an identifier that is not a keyword.
inline bool isBareName(std::string_view name) { return isIdentifier(name) && !isKeyword(name); }

}  // namespace VARN::detail

#endif
