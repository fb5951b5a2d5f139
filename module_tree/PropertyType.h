#ifndef VARN_MODULE_TREE_PROPERTYTYPE_H
#define VARN_MODULE_TREE_PROPERTYTYPE_H

// The five property types and the names they go by.  Each row gives the
// keyword that module files, dumps and tools write for its type, and the
// aliases, other names that files, scripts and tools take for it.  What
// recognises type names is made from this table (the reader's keywords,
// the dump's quoting of names that are keywords, the type arguments of
// get_property, set_property, kelm_tools and kelm), and so are the help
// and the messages that list the types, but for kelm_module's TypeError
// for an unknown type name, whose words scripts rely on.  A new name for a
// type is one edit of its row.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace VARN {

// In the order of a node's maps, which is also the order of a dump.
enum class PropertyType : unsigned char { Bool, Int, String, Double, Vector };

struct PropertyTypeNames {
    PropertyType type;
    std::string_view keyword;  // written in files, dumps and tool output
    std::string_view aliases;  // other names of the type, separated by blanks; empty for none
};

inline constexpr PropertyTypeNames propertyTypeNames[] = {
    {PropertyType::Bool, "bool", "boolean"},
    {PropertyType::Int, "int", ""},
    {PropertyType::String, "string", ""},
    {PropertyType::Double, "double", ""},
    {PropertyType::Vector, "hep3vector", ""},
};

inline constexpr std::size_t propertyTypeCount = std::size(propertyTypeNames);

constexpr bool namesInTypeOrder() {
    for (std::size_t i = 0; i < propertyTypeCount; ++i)
        if (static_cast<std::size_t>(propertyTypeNames[i].type) != i) return false;
    return true;
}
static_assert(namesInTypeOrder(), "the rows are indexed by their type");

constexpr const PropertyTypeNames& namesOf(PropertyType type) {
    return propertyTypeNames[static_cast<std::size_t>(type)];
}

constexpr std::string_view keywordOf(PropertyType type) { return namesOf(type).keyword; }

// Calls visit(alias) for each alias of `row`, in order.
template <typename Visit>
constexpr void forEachAlias(const PropertyTypeNames& row, Visit&& visit) {
    std::string_view rest = row.aliases;
    while (!rest.empty()) {
        const std::size_t end = rest.find(' ');
        if (end != 0) visit(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
}

// Calls visit(name) for the keyword of `row` and then for each alias.
template <typename Visit>
constexpr void forEachName(const PropertyTypeNames& row, Visit&& visit) {
    visit(row.keyword);
    forEachAlias(row, visit);
}

// One name of a type: every keyword and alias of the table has one.
struct PropertyTypeName {
    std::string_view word;
    PropertyType type;
};

constexpr std::size_t propertyTypeNameCount() {
    std::size_t count = 0;
    for (const PropertyTypeNames& row : propertyTypeNames) forEachName(row, [&count](std::string_view) { ++count; });
    return count;
}

// Every name of every type, a type's keyword before its aliases.
inline constexpr std::array<PropertyTypeName, propertyTypeNameCount()> everyPropertyTypeName = [] {
    std::array<PropertyTypeName, propertyTypeNameCount()> names{};
    std::size_t at = 0;
    for (const PropertyTypeNames& row : propertyTypeNames)
        forEachName(row, [&](std::string_view name) { names[at++] = PropertyTypeName{name, row.type}; });
    return names;
}();

// Matching a word against a table of spellings fixed when compiled, for
// findPropertyType and the reader's keywords: a switch on the length of
// the word, and for each length a comparison of that fixed size with each
// spelling of that length, which the compiler turns into a few
// comparisons of whole words.  `Table` is an array of entries with a
// string_view `word`; find() gives project(entry) for the entry that
// `word` spells, or `none`.
namespace spellings {

template <const auto& Table>
constexpr std::size_t length(bool longest) {
    std::size_t length = longest ? 0 : Table[0].word.size();
    for (const auto& entry : Table)
        if (longest ? entry.word.size() > length : entry.word.size() < length) length = entry.word.size();
    return length;
}

template <const auto& Table, std::size_t Length, std::size_t Entry>
constexpr bool spells(const char* word) {
    if constexpr (Table[Entry].word.size() != Length) {
        return false;
    } else {
        return std::char_traits<char>::compare(word, Table[Entry].word.data(), Length) == 0;
    }
}

template <const auto& Table, std::size_t Length, typename Result, typename Project, std::size_t... Entries>
constexpr Result findOfLength(const char* word, Result none, Project project, std::index_sequence<Entries...>) {
    Result found = none;
    (void)((spells<Table, Length, Entries>(word) && (found = project(Table[Entries]), true)) || ...);
    return found;
}

template <const auto& Table, typename Result, typename Project, std::size_t... Lengths>
constexpr Result findOfLengths(std::string_view word, Result none, Project project,
                               std::index_sequence<Lengths...>) {
    constexpr std::size_t shortest = length<Table>(false);
    Result found = none;
    (void)((word.size() == shortest + Lengths &&
            (found = findOfLength<Table, shortest + Lengths>(word.data(), none, project,
                                                             std::make_index_sequence<std::size(Table)>()),
             true)) ||
           ...);
    return found;
}

template <const auto& Table, typename Result, typename Project>
constexpr Result find(std::string_view word, Result none, Project project) {
    return findOfLengths<Table>(word, none, project,
                                std::make_index_sequence<length<Table>(true) - length<Table>(false) + 1>());
}

}  // namespace spellings

// A to Z as a to z, every other byte as it is, whatever the process's
// locale: the C library's tolower makes "I" a dotless i in a Turkish one,
// where "INT" would then name no type.
constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The type that `name` names, a keyword or an alias compared whole with
// ASCII letters in either case ("Double", "BOOLEAN"); none for any other
// text.
constexpr std::optional<PropertyType> findPropertyType(std::string_view name) {
    char lowered[spellings::length<everyPropertyTypeName>(true)] = {};
    if (name.size() > sizeof lowered) return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) lowered[i] = asciiLower(name[i]);
    return spellings::find<everyPropertyTypeName>(std::string_view(lowered, name.size()),
                                                  std::optional<PropertyType>(),
                                                  [](const PropertyTypeName& entry) {
                                                      return std::optional<PropertyType>(entry.type);
                                                  });
}

// The names of the types for help and messages, each keyword with its
// aliases: "bool (or boolean), int, string, double, hep3vector".
inline std::string propertyTypeNameList() {
    std::string list;
    for (const PropertyTypeNames& row : propertyTypeNames) {
        list += (list.empty() ? "" : ", ") + std::string(row.keyword);
        std::string aliases;
        forEachAlias(row, [&aliases](std::string_view alias) { aliases += " or " + std::string(alias); });
        if (!aliases.empty()) list += " (" + aliases.substr(1) + ")";
    }
    return list;
}

}  // namespace VARN

#endif
