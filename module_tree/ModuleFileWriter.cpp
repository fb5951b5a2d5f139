// The writer: a tree as module file text (printThis, dumpText), and the
// bound on that text which the reader also keeps (dumpBound).  A node's
// properties come first, a map at a time in the order of the property
// type table, each in name order; then its daughters.  The walk keeps its
// own stack, so a chain of any depth is written.  Relies on
// PropertyTypes.h for the keywords and maps, ValueText.h for quoting and
// ModuleFileWriter.h for the layout.
#include "ModuleFileWriter.h"

#include <array>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "KelmModule.h"
#include "ModuleTextFileIO.h"
#include "ValueText.h"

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
        std::string_view keyword = propertyTypes[i].keyword;
        for (std::size_t c = 0; c < dumpTypeColumn + 1; ++c) padded[i].text[c] = c < keyword.size() ? keyword[c] : ' ';
    }
    return padded;
}();

class DumpWriter {
public:
    explicit DumpWriter(std::string& out) : out_(out) {}

    void write(const KelmModule& root) {
        start(root);
        while (!open_.empty()) {
            auto& [node, next] = open_.back();
            if (next < node->daughters.size()) {
                start(*node->daughters[next++]);
                continue;
            }
            open_.pop_back();
            out_ += indentFor(open_.size());
            out_ += "}\n";
        }
    }

private:
    // Writes the header and the properties of `node`, and opens its block.
    void start(const KelmModule& node) {
        std::size_t depth = open_.size();
        out_ += indentFor(depth);
        out_ += "module ";
        appendNameLiteral(out_, node.name);
        if (node.daughters.empty() && !hasProperties(node)) {
            out_ += " { }\n";
            return;
        }
        out_ += " {\n";
        properties(node, depth + 1, std::make_index_sequence<propertyTypeCount>());
        open_.emplace_back(&node, 0);
    }

    template <std::size_t... Types>
    void properties(const KelmModule& node, std::size_t depth, std::index_sequence<Types...>) {
        (properties<Types>(node.*propertyTypes[Types].map, depth), ...);
    }

    // One map, its type known when compiled, so that its validator is
    // called directly.
    template <std::size_t Type>
    void properties(const PropertyMap& map, std::size_t depth) {
        constexpr const PropertyTypeRow& row = propertyTypes[Type];
        for (const auto& [name, text] : map) {
            out_ += indentFor(depth);
            out_.append(paddedKeywords[Type].text, dumpTypeColumn + 1);
            appendNameLiteral(out_, name);
            out_ += " = ";
            appendValueLiteral(out_, row, text);
            out_ += '\n';
        }
    }

    std::string& out_;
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
    detail::DumpWriter(out).write(*this);
    return out;
}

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
                bound += line + nameBound(name, isIdentifier(name)) + valueBound(formOf(row, text), text.size());
        });
        for (const KelmModule* daughter : node->daughters) todo.emplace_back(daughter, depth + 1);
    }
    return bound;
}

}  // namespace VARN
