// Value text: reading stored texts back into values and quoting strings
// and names (see ValueText.h).  The public ModuleTextFileIO::parse* and
// quote functions are defined here on top of the internal ones.
#include "ValueText.h"

#include "ModuleTextFileIO.h"

namespace VARN {

namespace detail {

// Sets `value` only after all three components have parsed, so a failure leaves it as it was. For
// "(1,2,3)" `from` moves through 1, 3 and 5 and ends at 7, the size of the text.
bool parseVectorText(std::string_view text, CLHEP::Hep3Vector& value) {
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    double components[3];
    std::size_t from = 1;
    for (int i = 0; i < 3; ++i) {
        std::size_t to = text.find(i < 2 ? ',' : ')', from);
        if (to == std::string_view::npos || !parseDoubleText(text.substr(from, to - from), components[i]))
            return false;
        from = to + 1;
    }
    // The third component ends at the first ')', so "(1,2,3))" passes the check on the last
    // character but stops here, with `from` at 7 and a size of 8.
    if (from != text.size()) return false;
    value.set(components[0], components[1], components[2]);
    return true;
}

void appendQuoted(std::string& out, std::string_view text) {
    out += '"';
    const char* p = text.data();
    const char* end = p + text.size();
    while (p != end) {
        // Runs of bytes written as they are go in with one append.
        const char* run = p;
        while (p != end && !needsEscape(*p)) ++p;
        // The run is empty when two escaped bytes are adjacent or the text opens with one; the
        // append then adds nothing.
        out.append(run, p);
        if (p == end) break;
        char escape[longestEscape];
        out.append(escape, writeEscape(*p++, escape));
    }
    out += '"';
}

void appendNameLiteral(std::string& out, std::string_view text) {
    if (isBareName(text))
        out.append(text);
    else
        appendQuoted(out, text);
}

// A shortened result can be up to three bytes longer than `limit`, because the dots are added
// after the cut. With a limit of 5, four ASCII letters followed by a two-byte character are cut at
// 4: the byte at 5 is a continuation byte, so the whole character goes.
std::string excerpt(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    std::size_t cut = limit;
    // Back to the first byte of a UTF-8 character, never further than one
    // character's length.
    for (std::size_t back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xc0) == 0x80; ++back)
        --cut;
    return std::string(text.substr(0, cut)) + "...";
}

namespace {

// Gives -1 for a character that is not a hex digit; decodeEscape tests for that sign.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Reads the first character without a size check, so `afterBackslash` must not be empty. The last
// member of the result counts the bytes used after the backslash: 1 for a single letter, 3 for x
// and its two digits, 0 on failure.
DecodedEscape decodeEscape(std::string_view afterBackslash) {
    switch (afterBackslash[0]) {
    case '"': return {EscapeStatus::Decoded, '"', 1};
    case '\\': return {EscapeStatus::Decoded, '\\', 1};
    case 'n': return {EscapeStatus::Decoded, '\n', 1};
    case 't': return {EscapeStatus::Decoded, '\t', 1};
    case 'r': return {EscapeStatus::Decoded, '\r', 1};
    case 'x': {
        // A text that ends before both digits yields -1 here and so BadHex, rather than a read
        // past its end.
        int high = afterBackslash.size() > 1 ? hexValue(afterBackslash[1]) : -1;
        int low = afterBackslash.size() > 2 ? hexValue(afterBackslash[2]) : -1;
        if (high < 0 || low < 0) return {EscapeStatus::BadHex, '\0', 0};
        // For "x4a" this is 4 * 16 + 10 = 74, the letter J.
        return {EscapeStatus::Decoded, static_cast<char>(high * 16 + low), 3};
    }
    default: return {EscapeStatus::Unknown, '\0', 0};
    }
}

std::string unknownEscapeMessage(char escape, std::string_view place) {
    // `place` follows the closing quote directly, so it has to bring its own leading space.
    return "unknown escape '\\" + std::string(1, escape) + "'" + std::string(place) +
           "; use \\\" \\\\ \\n \\t \\r or \\xHH";
}

std::string describeAt(std::string_view text, std::size_t at) {
    if (at >= text.size()) return "end of file";
    // Tested ahead of the single-character cases so that the mark is named as a whole, not by its
    // first byte.
    if (startsWithMark(text, at)) return "a UTF-8 byte-order mark (one is allowed only at the very start of a file)";
    char c = text[at];
    if (c == '"') return "a string";
    if (isLiteralChar(c)) {
        // Takes in the whole run from `at` onwards, so the message shows a word rather than one
        // letter; characters before `at` are not included.
        std::size_t end = at;
        while (end < text.size() && isLiteralChar(text[end])) ++end;
        return quotedInput(text.substr(at, end - at));
    }
    auto byte = static_cast<unsigned char>(c);
    // Printable ASCII is shown as itself; a control character or a byte above 0x7e might not be
    // visible in a message, so it is given in hex.
    if (byte >= 0x20 && byte < 0x7f) return std::string("'") + c + "'";
    return "byte 0x" + hexDigits(c);
}

}  // namespace detail

bool ModuleTextFileIO::parseBool(const std::string& text, bool& value) { return detail::parseBoolText(text, value); }

bool ModuleTextFileIO::parseInt(const std::string& text, int& value) { return detail::parseIntText(text, value); }

bool ModuleTextFileIO::parseDouble(const std::string& text, double& value) {
    return detail::parseDoubleText(text, value);
}

bool ModuleTextFileIO::parseHep3Vector(const std::string& text, CLHEP::Hep3Vector& value) {
    return detail::parseVectorText(text, value);
}

std::string ModuleTextFileIO::quote(const std::string& text) {
    std::string out;
    // Room for the two quotes; exact when nothing needs an escape, and the string grows otherwise.
    out.reserve(text.size() + 2);
    detail::appendQuoted(out, text);
    return out;
}

std::string ModuleTextFileIO::excerpt(const std::string& text) { return detail::excerpt(text); }

std::string ModuleTextFileIO::nameLiteral(const std::string& text) {
    std::string out;
    detail::appendNameLiteral(out, text);
    return out;
}

}  // namespace VARN
