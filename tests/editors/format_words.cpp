// Prints the words of the module file format as the library knows them,
// as JSON: the editor files are made from this list (editors/generate.js),
// and a test checks that the committed ones still are, so that a unit, a
// function or a keyword added to the library cannot be missing from them.
//
//   {"types": [{"keyword": "bool", "aliases": ["boolean"]}, ...],
//    "keywords": ["module", ...],     the other keywords, in Keyword order
//    "literals": ["true", "false"],   the keywords that are values
//    "numbers": ["inf", "nan"],       the words a plain double may be
//    "units": [...], "constants": [...], "functions": [...]}

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "PropertyType.h"
#include "detail/Expressions.h"
#include "detail/ValueText.h"

namespace {

using namespace VARN::detail;

// The keywords besides the type names, by their Keyword.  Every Keyword
// must have its word here: main() refuses to run otherwise, so a keyword
// added to the format is added here, and so to the editors, or the test
// fails.
struct Word {
    std::string_view text;
    Keyword keyword;
};
constexpr Word otherKeywords[] = {
    {"module", Keyword::Module},
    {"include", Keyword::Include},
    {"constant", Keyword::Constant},
    {"true", Keyword::True},
    {"false", Keyword::False},
};

bool isLiteral(Keyword keyword) { return keyword == Keyword::True || keyword == Keyword::False; }

void quoted(std::string& out, std::string_view text) {
    out += '"';
    out += text;  // words of the format: letters, digits and '_'
    out += '"';
}

template <typename List, typename Text>
void list(std::string& out, const char* key, const List& items, Text text, bool last = false) {
    out += '"';
    out += key;
    out += "\": [";
    bool first = true;
    for (const auto& item : items) {
        if (!first) out += ", ";
        first = false;
        quoted(out, text(item));
    }
    out += last ? "]\n" : "],\n";
}

}  // namespace

int main() {
    for (int k = static_cast<int>(Keyword::Module); k < static_cast<int>(Keyword::None); ++k) {
        bool listed = false;
        for (const Word& word : otherKeywords)
            if (static_cast<int>(word.keyword) == k && classify(word.text) == word.keyword) listed = true;
        if (!listed) {
            std::fprintf(stderr, "format_words: keyword number %d has no word in otherKeywords\n", k);
            return 1;
        }
    }
    const std::vector<std::string_view> numbers = {"inf", "nan"};
    for (std::string_view number : numbers)
        if (!isDoubleText(number) || isDoubleText(std::string(number) + "x")) {
            std::fprintf(stderr, "format_words: '%.*s' is not a double's word\n", static_cast<int>(number.size()),
                         number.data());
            return 1;
        }

    std::string out = "{\n\"types\": [";
    for (const VARN::PropertyTypeNames& row : VARN::propertyTypeNames) {
        out += &row == VARN::propertyTypeNames ? "" : ", ";
        out += "{\"keyword\": ";
        quoted(out, row.keyword);
        out += ", \"aliases\": [";
        bool first = true;
        VARN::forEachAlias(row, [&](std::string_view alias) {
            out += first ? "" : ", ";
            first = false;
            quoted(out, alias);
        });
        out += "]}";
    }
    out += "],\n";
    std::vector<std::string_view> keywords, literals;
    for (const Word& word : otherKeywords) (isLiteral(word.keyword) ? literals : keywords).push_back(word.text);
    auto same = [](std::string_view text) { return text; };
    list(out, "keywords", keywords, same);
    list(out, "literals", literals, same);
    list(out, "numbers", numbers, same);
    list(out, "units", units(), [](const UnitRow& row) { return row.name; });
    list(out, "constants", standardConstants(), same);
    list(out, "functions", standardFunctions(), [](const FunctionRow& row) { return row.name; }, true);
    out += "}\n";
    std::fputs(out.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}
