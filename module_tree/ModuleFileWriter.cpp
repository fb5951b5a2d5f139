// The writer: a tree as module file text (printThis, dumpText), and the
// bound on that text which the reader also keeps (dumpBound).  A node's
// properties come first, a map at a time in the order of the property
// type table, each in name order; then its daughters.  The walk keeps its
// own stack, so a chain of any depth is written.  Relies on
// PropertyTypes.h for the keywords and maps, ValueText.h for quoting and
// DumpLayout.h for the layout.
#include "detail/DumpLayout.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "KelmModule.h"
#include "ModuleTextFileIO.h"
#include "detail/ValueText.h"

namespace VARN {

namespace detail {
namespace {

// Indentation and type keywords padded to the name column, cut from fixed
// texts rather than written a piece at a time.
const char indentSpaces[] = "                                                                ";
static_assert(sizeof indentSpaces - 1 == dumpIndentWidth * dumpIndentLevels, "one indentation step per level");

std::string_view indentFor(std::size_t depth) { return std::string_view(indentSpaces, dumpIndent(depth)); }

// Each type keyword padded with blanks to dumpTypeColumn, and the blank
// before the name.
struct PaddedKeyword {
    char text[dumpTypeColumn + 1];
};

constexpr std::array<PaddedKeyword, propertyTypeCount> paddedKeywords = [] {
    std::array<PaddedKeyword, propertyTypeCount> padded{};
    for (std::size_t i = 0; i < propertyTypeCount; ++i) {
        std::string_view keyword = keywordOf(static_cast<PropertyType>(i));
        for (std::size_t c = 0; c < dumpTypeColumn + 1; ++c) padded[i].text[c] = c < keyword.size() ? keyword[c] : ' ';
    }
    return padded;
}();

// Writes through a cursor into a buffer of its own, which it grows ahead
// of each line: one bounds test a line, where appending to a string costs
// a call and its checks for every piece.  A line asks for the room it
// takes when no byte needs an escape, and a quoted text asks again at each
// escape.  The buffer is not a string, as a string would be filled with
// zeros each time it grew, and growing it with realloc moves its pages
// rather than its bytes once it is large.  The dump is copied into the
// caller's string once, at the end.
class DumpWriter {
public:
    DumpWriter() = default;
    DumpWriter(const DumpWriter&) = delete;
    DumpWriter& operator=(const DumpWriter&) = delete;
    ~DumpWriter() { std::free(base_); }

    // The dump of `root`, into `out`.
    void write(const KelmModule& root, std::string& out) {
        grow(0);
        start(root);
        while (!open_.empty()) {
            auto& [node, next] = open_.back();
            if (next < node->daughters.size()) {
                start(*node->daughters[next++]);
                continue;
            }
            open_.pop_back();
            const std::string_view indent = indentFor(open_.size());
            room(indent.size() + 2);
            copy(indent);
            copy("}\n");
        }
        // Cut to length first, so that the buffer and the string together
        // take no more than twice the dump (never to 0 bytes, which would
        // free it).
        const std::size_t used = static_cast<std::size_t>(cursor_ - base_);
        if (char* cut = static_cast<char*>(std::realloc(base_, used + 1))) {
            base_ = cut;
            cursor_ = limit_ = cut + used;
        }
        out.assign(base_, cursor_);
    }

private:
    // Writes the header and the properties of `node`, and opens its block.
    void start(const KelmModule& node) {
        std::size_t depth = open_.size();
        const std::string_view indent = indentFor(depth);
        // What follows the name: " { }\n" or " {\n".
        constexpr std::size_t tail = 5;
        room(indent.size() + (sizeof "module " - 1) + node.name.size() + 2 + tail);
        copy(indent);
        copy("module ");
        name(node.name, tail);
        if (node.daughters.empty() && !hasProperties(node)) {
            copy(" { }\n");
            return;
        }
        copy(" {\n");
        properties(node, depth + 1, std::make_index_sequence<propertyTypeCount>());
        open_.emplace_back(&node, 0);
    }

    template <std::size_t... Types>
    void properties(const KelmModule& node, std::size_t depth, std::index_sequence<Types...>) {
        (properties<static_cast<PropertyType>(Types)>(node.*propertyMaps[Types], depth), ...);
    }

    // One map, its type known when compiled, so that its validator is
    // called directly.
    template <PropertyType Type>
    void properties(const PropertyMap& map, std::size_t depth) {
        const std::string_view indent = indentFor(depth);
        for (const auto& [property, text] : map) {
            // " = ", the value in any form but with escapes, the newline.
            const std::size_t tail = 3 + std::max(text.size() + 2, boolBound) + 1;
            room(indent.size() + dumpTypeColumn + 1 + property.size() + 2 + tail);
            copy(indent);
            copy(paddedKeywords[static_cast<std::size_t>(Type)].text, dumpTypeColumn + 1);
            name(property, tail);
            copy(" = ");
            switch (formOf(Type, text)) {
            case ValueForm::Spelled: text[0] == '1' ? copy("true") : copy("false"); break;  // "1" or "0"
            case ValueForm::Verbatim: copy(text); break;
            case ValueForm::Quoted: quoted(text, 1); break;
            }
            *cursor_++ = '\n';
        }
    }

    // The next two take room for `text` and its quotes and `tail` bytes
    // after them, and leave room for the tail.
    void name(std::string_view text, std::size_t tail) { isBareName(text) ? copy(text) : quoted(text, tail); }

    // As appendQuoted writes it.
    void quoted(std::string_view text, std::size_t tail) {
        const char* p = text.data();
        const char* end = p + text.size();
        *cursor_++ = '"';
        while (true) {
            const char* run = p;
            while (p != end && !needsEscape(*p)) ++p;
            copy(run, static_cast<std::size_t>(p - run));
            if (p == end) break;
            // The escape, the rest of the text, the closing quote and the tail.
            room(longestEscape + static_cast<std::size_t>(end - p) + tail);
            cursor_ += writeEscape(*p++, cursor_);
        }
        *cursor_++ = '"';
    }

    // Copies into room already asked for.
    template <std::size_t N>
    void copy(const char (&literal)[N]) {
        copy(literal, N - 1);
    }
    void copy(std::string_view text) { copy(text.data(), text.size()); }
    void copy(const char* text, std::size_t length) {
        std::memcpy(cursor_, text, length);
        cursor_ += length;
    }

    void room(std::size_t length) {
        if (static_cast<std::size_t>(limit_ - cursor_) < length) grow(length);
    }

    // Doubles the buffer at least, so that what growing copies adds up to
    // no more than the dump.
    void grow(std::size_t length) {
        const std::size_t used = static_cast<std::size_t>(cursor_ - base_);
        const std::size_t capacity = std::max({used + length, 2 * static_cast<std::size_t>(limit_ - base_),
                                               std::size_t(4096)});
        char* grown = static_cast<char*>(std::realloc(base_, capacity));
        if (grown == nullptr) throw std::bad_alloc();
        base_ = grown;
        cursor_ = base_ + used;
        limit_ = base_ + capacity;
    }

    char* base_ = nullptr;    // the buffer, the dump so far up to cursor_
    char* cursor_ = nullptr;
    char* limit_ = nullptr;   // the end of the buffer
    // Each entry is a node whose header and properties are written, and how
    // many of its daughters have been started.
    std::vector<std::pair<const KelmModule*, std::size_t>> open_;
};

}  // namespace
}  // namespace detail

void KelmModule::printThis(std::ostream& out) const {
    // Unformatted, so the text is the same whatever the stream's width,
    // fill and flags; a width set for this output is spent on it, as a
    // formatted write would spend it, rather than padding what follows.
    std::string text = dumpText();
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.width(0);
}

std::string KelmModule::dumpText() const {
    std::string out;
    detail::DumpWriter().write(*this, out);
    return out;
}

std::string ModuleTextFileIO::valueLiteral(PropertyType type, const std::string& text) {
    std::string literal;
    detail::appendValueLiteral(literal, type, text);
    return literal;
}

std::string ModuleTextFileIO::propertyText(PropertyType type, const std::string& name, const std::string& text) {
    std::string line(keywordOf(type));
    line += ' ';
    detail::appendNameLiteral(line, name);
    line += " = ";
    detail::appendValueLiteral(line, type, text);
    return line;
}

std::size_t ModuleTextFileIO::indentWidth(std::size_t depth) { return detail::dumpIndent(depth); }

std::size_t ModuleTextFileIO::dumpBound(const KelmModule& tree) {
    using namespace detail;
    std::size_t bound = 0;
    std::vector<std::pair<const KelmModule*, std::size_t>> todo{{&tree, 0}};
    while (!todo.empty()) {
        auto [node, depth] = todo.back();
        todo.pop_back();
        bound += moduleBound(depth, nameBound(node->name, isIdentifier(node->name)));
        const std::size_t line = propertyLineBound(depth);
        forEachMap(*node, [&](const PropertyTypeRow& row, const PropertyMap& map) {
            for (const auto& [name, text] : map)
                bound += line + nameBound(name, isIdentifier(name)) + valueBound(formOf(row.type, text), text.size());
        });
        for (const KelmModule* daughter : node->daughters) todo.emplace_back(daughter, depth + 1);
    }
    return bound;
}

}  // namespace VARN
