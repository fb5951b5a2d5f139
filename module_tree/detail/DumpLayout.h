#ifndef VARN_MODULE_TREE_DETAIL_DUMPLAYOUT_H
#define VARN_MODULE_TREE_DETAIL_DUMPLAYOUT_H

// The layout of a dump, for the writer and for the reader, which keeps a
// bound on the dump of the tree it builds (not installed).  Each function
// here gives an upper bound on what the writer writes for one piece, from
// the stored names and texts and the depth alone; ModuleTextFileIO::dumpBound
// adds them up for a tree, and the reader adds them up as it reads.  The
// form a stored text is written in is here too, and through
// ModuleTextFileIO::valueLiteral tools show values as the dump writes them.

#include <cstddef>
#include <string>
#include <string_view>

#include "PropertyTypes.h"

namespace VARN::detail {

// Each level is indented by dumpIndentWidth spaces, up to dumpIndentLevels
// levels: deeper lines are not indented further, as the dump of a very deep
// chain would otherwise grow with the square of its depth.  Property names
// start dumpTypeColumn + 1 bytes after the indentation, so that they line
// up after the widest type keyword.
constexpr std::size_t dumpIndentWidth = 4;
constexpr std::size_t dumpIndentLevels = 16;
constexpr std::size_t dumpTypeColumn = longestTypeKeyword();

constexpr std::size_t dumpIndent(std::size_t depth) {
    return dumpIndentWidth * (depth < dumpIndentLevels ? depth : dumpIndentLevels);
}

// A quoted name or text takes at most its quotes and four bytes (\xHH) a
// byte; a bool is written true or false.
constexpr std::size_t quotedBound(std::size_t length) { return 2 + 4 * length; }

constexpr std::size_t boolBound = sizeof "false" - 1;

// An identifier is written bare, or quoted when it is a keyword: its
// length and two quotes.  Testing for keywords would cost the reader a
// comparison for every name.
constexpr std::size_t nameBound(std::string_view name, bool identifier) {
    return identifier ? name.size() + 2 : quotedBound(name.size());
}

// Indentation, "module ", the name and " {\n", then the indentation and
// "}\n" that close the block; an empty module's " { }\n" is shorter.
constexpr std::size_t moduleBound(std::size_t depth, std::size_t name) {
    return 2 * dumpIndent(depth) + (sizeof "module " - 1) + name + (sizeof " {\n" - 1) + (sizeof "}\n" - 1);
}

// A property of a module at `depth` is a line one level deeper: besides
// its name and value, the indentation, the type keyword padded to the type
// column and a blank, " = " and the newline.
constexpr std::size_t propertyLineBound(std::size_t depth) {
    return dumpIndent(depth + 1) + dumpTypeColumn + 1 + (sizeof " = " - 1) + 1;
}

// How the writer writes a stored text.  A text that does not read as its
// type can only come from editing the maps directly: it is written as a
// quoted string, which the reader refuses with a clear message, rather
// than verbatim, where it could read back as different structure.
enum class ValueForm {
    Spelled,   // a bool, as true or false
    Verbatim,  // a number or a 3-vector, as stored
    Quoted     // a string, or a text that is not of its type
};

inline ValueForm formOf(PropertyType type, std::string_view text) {
    if (type == PropertyType::String || !rowOf(type).valid(text)) return ValueForm::Quoted;
    return type == PropertyType::Bool ? ValueForm::Spelled : ValueForm::Verbatim;
}

// A stored text as the writer writes it after "name = ", for the dump and
// for ModuleTextFileIO::valueLiteral.
inline void appendValueLiteral(std::string& out, PropertyType type, std::string_view text) {
    switch (formOf(type, text)) {
    case ValueForm::Spelled: out += text == "1" ? "true" : "false"; break;
    case ValueForm::Verbatim: out += text; break;
    case ValueForm::Quoted: appendQuoted(out, text); break;
    }
}

// What a value of `length` bytes in the given form can cost.
constexpr std::size_t valueBound(ValueForm form, std::size_t length) {
    switch (form) {
    case ValueForm::Spelled: return boolBound;
    case ValueForm::Verbatim: return length;
    case ValueForm::Quoted: break;
    }
    return quotedBound(length);
}

// The form of every text the reader stores, which are all of their type.
constexpr ValueForm readForm(PropertyType type) {
    return type == PropertyType::Bool     ? ValueForm::Spelled
           : type == PropertyType::String ? ValueForm::Quoted
                                          : ValueForm::Verbatim;
}

}  // namespace VARN::detail

#endif
