// The unit table and one expression evaluated on its own, over the
// reader's own reading of expressions (detail/Expressions.h), so that a
// text gives here what it gives in a file, with the same messages.
#include "Units.h"

#include <string>

#include "detail/Expressions.h"
#include "detail/ValueText.h"

namespace VARN {

const std::vector<Unit>& units() { return detail::units(); }

namespace {

// Throws the EvaluationError for the fault at offset `at` of `text`.
[[noreturn]] void refuse(std::string_view text, std::size_t at, const std::string& reason) {
    std::size_t line = 1, lineStart = 0;
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    const std::size_t column = at - lineStart + 1;
    // Cut as the library's messages cut input; control bytes escaped, as a
    // zero byte would end the message and a line break would split it.
    std::string shown;
    for (char c : detail::excerpt(text)) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            shown += "\\x" + detail::hexDigits(c);
        else
            shown += c;
    }
    const bool lines = text.find('\n') != std::string_view::npos;
    const std::string place = lines ? "line " + std::to_string(line) + ", column " + std::to_string(column)
                                    : "column " + std::to_string(column);
    throw EvaluationError("bad expression '" + shown + "' at " + place + ": " + reason, line, column, reason);
}

std::size_t skipSpace(std::string_view text, std::size_t from) {
    return static_cast<std::size_t>(detail::skipSpace(text.data() + from, text.data() + text.size()) - text.data());
}

}  // namespace

double evaluateExpression(std::string_view text) {
    std::size_t pos = skipSpace(text, 0);
    if (pos == text.size())
        refuse(text, pos, text.empty() ? "expected an expression, found an empty text"
                                       : "expected an expression, found only blanks and comments");
    // No file, so no constants, and messages that do not speak of one.
    const detail::ConstantScopes none(false);
    detail::EvaluatorSlot evaluator;
    double value = 0;
    try {
        value = detail::readExpression(text, pos, false, none, evaluator).value;
    } catch (const detail::ExpressionError& error) {
        refuse(text, error.at, error.message);
    }
    const std::size_t rest = skipSpace(text, pos);
    if (rest == text.size()) return value;
    // What follows a complete expression, as the reader reports what
    // follows a value.
    std::size_t wordEnd = rest;
    while (wordEnd < text.size() && detail::isNameChar(text[wordEnd])) ++wordEnd;
    const std::string_view word = text.substr(rest, wordEnd - rest);
    if (detail::isNameStart(text[rest]) && detail::meaningOf(word).kind == detail::NameKind::Unit)
        refuse(text, rest, detail::quotedInput(word) +
                               " is a unit and stands where an operator or the end of the expression is due; a value"
                               " in a unit is written with *, as in 12*" + std::string(word));
    std::string reason = "expected an operator or the end of the expression, found " + detail::describeAt(text, rest);
    if (text.substr(pos, rest - pos).find('\n') != std::string_view::npos)
        reason += "; an expression goes on to the next line only after an operator or inside parentheses";
    refuse(text, rest, reason);
}

}  // namespace VARN
