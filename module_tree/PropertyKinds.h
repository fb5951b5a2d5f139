#ifndef VARN_MODULE_TREE_PROPERTYKINDS_H
#define VARN_MODULE_TREE_PROPERTYKINDS_H

// The five property types as data, for the tree operations and the kelm
// tool: each one's keyword, its map in a node, the library's getter and the
// literal a module file writes for a stored text.  Internal, not installed.
//
// The tree itself (KelmModule.cpp, ModuleTextFileIO.cpp) still lists the
// types by hand; when it gets a table of its own, this one gives way to it.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "KelmModule.h"
#include "ModuleTextFileIO.h"

namespace VARN {

struct PropertyKind {
    std::string_view keyword;  // in module files, diffs and type names
    std::string_view alias;    // a second type name for the same type, or empty
    std::map<std::string, std::string> KelmModule::*map;  // where a node keeps them
    // The library's getter, called for its checks and its messages only:
    // throws PropertyError when `name` is missing or its text is not a value.
    void (*check)(const KelmModule& module, const std::string& name);
    // A stored text as a value literal of the module file format.
    void (*appendLiteral)(std::string& out, const std::string& text);
};

namespace detail {

inline void appendQuotedLiteral(std::string& out, const std::string& text) { out += ModuleTextFileIO::quote(text); }

// Numbers stand as stored when they read as their type.  Anything else can
// only come from editing the maps directly and is written quoted, as the
// dump does, so it never reads as something it is not.
template <typename T, bool (*parse)(const std::string&, T&)>
void appendNumberLiteral(std::string& out, const std::string& text) {
    T value;
    if (parse(text, value))
        out += text;
    else
        appendQuotedLiteral(out, text);
}

}  // namespace detail

inline constexpr PropertyKind propertyKinds[] = {
    {"bool", "boolean", &KelmModule::boolProperties,
     [](const KelmModule& m, const std::string& name) { (void)m.propertyBoolThis(name); },
     [](std::string& out, const std::string& text) {
         if (text == "1")
             out += "true";
         else if (text == "0")
             out += "false";
         else
             detail::appendQuotedLiteral(out, text);
     }},
    {"int", "", &KelmModule::intProperties,
     [](const KelmModule& m, const std::string& name) { (void)m.propertyIntThis(name); },
     detail::appendNumberLiteral<int, &ModuleTextFileIO::parseInt>},
    {"string", "", &KelmModule::stringProperties,
     [](const KelmModule& m, const std::string& name) { (void)m.propertyStringThis(name); },
     detail::appendQuotedLiteral},
    {"double", "", &KelmModule::doubleProperties,
     [](const KelmModule& m, const std::string& name) { (void)m.propertyDoubleThis(name); },
     detail::appendNumberLiteral<double, &ModuleTextFileIO::parseDouble>},
    {"hep3vector", "", &KelmModule::hep3VectorProperties,
     [](const KelmModule& m, const std::string& name) { (void)m.propertyHep3VectorThis(name); },
     detail::appendNumberLiteral<CLHEP::Hep3Vector, &ModuleTextFileIO::parseHep3Vector>},
};

// The kind a type name stands for, compared whole after lower-casing ASCII
// letters ("Double", "boolean"); null for any other name.
inline const PropertyKind* propertyKindNamed(std::string_view typeName) {
    std::string lower(typeName);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (const PropertyKind& kind : propertyKinds)
        if (lower == kind.keyword || (!kind.alias.empty() && lower == kind.alias)) return &kind;
    return nullptr;
}

// How many properties `module` holds, over all five maps.
inline std::size_t propertyCount(const KelmModule& module) {
    std::size_t count = 0;
    for (const PropertyKind& kind : propertyKinds) count += (module.*kind.map).size();
    return count;
}

}  // namespace VARN

#endif
