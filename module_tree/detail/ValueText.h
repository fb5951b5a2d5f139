#ifndef VARN_MODULE_TREE_DETAIL_VALUETEXT_H
#define VARN_MODULE_TREE_DETAIL_VALUETEXT_H

// Value text, for the library's own code (not installed): the character
// classes and the keywords of the module file format, reading stored
// texts back into values, quoting strings and names, and quoting input in
// messages.  The reader, the writer and the getters all read values
// through these, so a text is a valid int, double or 3-vector in exactly
// one sense.  Writing values (toString) is in ModuleTextFileIO.h, as
// setProperty needs it.
//
// Nothing here depends on the process locale.  The scanners are inline:
// the reader tests every byte of a file against them.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>

#include <array>
#include <utility>

#include <CLHEP/Vector/ThreeVector.h>

#include "PropertyType.h"

namespace VARN::detail {

// ---------------------------------------------------------------------------
// Character classes

enum : unsigned char {
    NameStartClass = 1,
    NameCharClass = 2,
    LiteralCharClass = 4,
    OperatorClass = 8,
    EscapedClass = 16,     // written as an escape inside quotes
    SpaceStartClass = 32,  // what skipSpace() skips, or starts skipping at: blanks and '#'
    StringStopClass = 64   // what ends a run of bytes in a quoted string that stand for themselves
};

struct CharClasses {
    unsigned char of[256] = {};
    constexpr CharClasses() {
        for (int c = 0; c < 256; ++c) {
            bool digit = c >= '0' && c <= '9';
            bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
            bool name = start || digit;
            // Characters a number literal may be made of; a run of them is
            // read as one literal and then checked as a whole, so "1.5x" is
            // one bad number rather than a number followed by a stray word.
            bool literal = name || c == '.' || c == '+' || c == '-';
            // What makes the value before it the start of an expression:
            // an operator, or how a comparison or logic starts, which an
            // expression refuses at the operator.
            bool op = c == '+' || c == '-' || c == '*' || c == '/' || c == '^' || c == '(' || c == '<' || c == '>' ||
                      c == '=' || c == '!' || c == '&' || c == '|';
            // Written as an escape inside quotes: control characters, DEL,
            // the quote and the backslash.
            bool escaped = c < 0x20 || c == 0x7f || c == '"' || c == '\\';
            bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '#';
            // The zero byte, which no file holds, is the one after the last
            // of a std::string's text.
            bool stop = c == '"' || c == '\\' || c == '\n' || c == '\0';
            of[c] = static_cast<unsigned char>((start ? NameStartClass : 0) | (name ? NameCharClass : 0) |
                                               (literal ? LiteralCharClass : 0) | (op ? OperatorClass : 0) |
                                               (escaped ? EscapedClass : 0) | (space ? SpaceStartClass : 0) |
                                               (stop ? StringStopClass : 0));
        }
    }
};

inline constexpr CharClasses charClasses;

inline bool hasClass(char c, unsigned char cls) {
    return (charClasses.of[static_cast<unsigned char>(c)] & cls) != 0;
}
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }
inline bool isNameStart(char c) { return hasClass(c, NameStartClass); }
inline bool isNameChar(char c) { return hasClass(c, NameCharClass); }
inline bool isLiteralChar(char c) { return hasClass(c, LiteralCharClass); }
inline bool isOperatorChar(char c) { return hasClass(c, OperatorClass); }
inline bool isSpaceStart(char c) { return hasClass(c, SpaceStartClass); }
inline bool isStringStop(char c) { return hasClass(c, StringStopClass); }

// Where the run of blanks (' ') starting at `p` ends, at most `end`.
// Indentation and the padding that lines names up after a keyword are
// most of the bytes of a typical file, so the run is checked a word of
// eight bytes at a time where the byte order lets the first other byte be
// found by counting zero bits.
inline const char* skipBlanks(const char* p, const char* end) {
#if defined(__GNUC__) && defined(__BYTE_ORDER__) && \
    (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ || __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__)
    constexpr std::uint64_t blanks = 0x2020202020202020ull;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        // A byte of `other` is zero where the text holds a blank.
        std::uint64_t other = word ^ blanks;
        if (other != 0) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
            return p + __builtin_ctzll(other) / 8;
#else
            return p + __builtin_clzll(other) / 8;
#endif
        }
        p += 8;
    }
#endif
    while (p != end && *p == ' ') ++p;
    return p;
}

// Skips blanks, tabs, newlines, carriage returns and comments ('#' to the
// end of the line) from `p`; returns where they stop, at most `end`.
inline const char* skipSpace(const char* p, const char* end) {
    while (p != end) {
        char c = *p;
        if (c == ' ') {
            p = skipBlanks(p + 1, end);
        } else if (c == '\n' || c == '\t' || c == '\r') {
            ++p;
        } else if (c == '#') {
            // The newline that ends a comment is then skipped as space.
            auto newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            p = newline != nullptr ? newline : end;
        } else {
            break;
        }
    }
    return p;
}

// A UTF-8 byte-order mark, which some editors write at the start of a file
// and do not show: the reader skips it there and refuses it anywhere else.
inline constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

inline bool startsWithMark(std::string_view text, std::size_t at) {
    return at <= text.size() && text.substr(at, byteOrderMark.size()) == byteOrderMark;
}

inline bool isIdentifier(std::string_view text) {
    if (text.empty() || !isNameStart(text[0])) return false;
    // The classes of four bytes at a time, and'ed: a name is short, and
    // a test for each byte costs more than looking at a few bytes past
    // the first that is not a name character.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + 1;
    std::size_t left = text.size() - 1;
    unsigned char all = NameCharClass;
    for (; left >= 4; left -= 4, p += 4)
        all &= charClasses.of[p[0]] & charClasses.of[p[1]] & charClasses.of[p[2]] & charClasses.of[p[3]];
    for (; left > 0; --left, ++p) all &= charClasses.of[*p];
    return (all & NameCharClass) != 0;
}

// ---------------------------------------------------------------------------
// Keywords

// Every word of the format with a meaning of its own.  The first five are
// the property types, in the order of PropertyType; a type's aliases are
// the type's keyword too.
enum class Keyword : unsigned char { Bool, Int, String, Double, Vector, Module, Include, Constant, True, False, None };

static_assert(static_cast<std::size_t>(Keyword::Module) == propertyTypeCount, "a keyword for each type, first");

constexpr bool isTypeKeyword(Keyword word) { return word < Keyword::Module; }
constexpr PropertyType typeOf(Keyword word) { return static_cast<PropertyType>(word); }

struct KeywordSpelling {
    std::string_view word;
    Keyword keyword;
};

// The words of the format that name no type.
inline constexpr KeywordSpelling formatWords[] = {
    {"module", Keyword::Module}, {"include", Keyword::Include}, {"constant", Keyword::Constant},
    {"true", Keyword::True},     {"false", Keyword::False},
};

// Every spelling of a keyword: the names of the property types, then the
// format's own words.
inline constexpr auto keywordSpellings = [] {
    std::array<KeywordSpelling, everyPropertyTypeName.size() + std::size(formatWords)> table{};
    std::size_t at = 0;
    for (const PropertyTypeName& name : everyPropertyTypeName)
        table[at++] = KeywordSpelling{name.word, static_cast<Keyword>(name.type)};
    for (const KeywordSpelling& word : formatWords) table[at++] = word;
    return table;
}();

// The one classifier of words: the reader dispatches on it and the dump
// quotes the names that isKeyword() picks from it.
constexpr Keyword classify(std::string_view word) {
    return spellings::find<keywordSpellings>(word, Keyword::None,
                                             [](const KeywordSpelling& spelling) { return spelling.keyword; });
}

constexpr bool classifiesEverySpelling() {
    for (const KeywordSpelling& spelling : keywordSpellings)
        if (classify(spelling.word) != spelling.keyword) return false;
    return true;
}
static_assert(classifiesEverySpelling(), "no keyword is spelt twice, and each is classified as itself");

// The bytes that start a keyword.  Names are classified for every one the
// dump writes, and most start with a byte that starts none.
inline constexpr auto keywordStarts = [] {
    std::array<bool, 256> starts{};
    for (const KeywordSpelling& spelling : keywordSpellings)
        starts[static_cast<unsigned char>(spelling.word[0])] = true;
    return starts;
}();

// A word that the dump quotes where it stands as a name.  Names spelt as
// a keyword are quoted, except `constant`, which is written bare; either
// way a dump reads back, as a bare keyword is read as a name wherever a
// name is due.
constexpr bool isKeyword(std::string_view word) {
    if (word.empty() || !keywordStarts[static_cast<unsigned char>(word[0])]) return false;
    Keyword keyword = classify(word);
    return keyword != Keyword::None && keyword != Keyword::Constant;
}

// Whether a name is written bare: an identifier that is not a keyword.
inline bool isBareName(std::string_view name) { return isIdentifier(name) && !isKeyword(name); }

// ---------------------------------------------------------------------------
// Reading values

// A number may be written with one '+' in front, which from_chars does not
// take; false when what follows it is another sign or nothing.
inline bool dropPlus(std::string_view& text) {
    if (text.empty() || text[0] != '+') return true;
    text.remove_prefix(1);
    return !text.empty() && text[0] != '-' && text[0] != '+';
}

inline bool parseIntText(std::string_view text, int& value) {
    if (!dropPlus(text)) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    int result = 0;
    auto [end, error] = std::from_chars(first, last, result);
    if (error != std::errc() || end != last || text.empty()) return false;
    value = result;
    return true;
}

// parseDoubleText for a text known to hold literal characters only.
inline bool parseDoubleLiteral(std::string_view text, double& value) {
    if (!dropPlus(text)) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    double result = 0;
    auto [end, error] = std::from_chars(first, last, result, std::chars_format::general);
    if (error != std::errc() || end != last || text.empty()) return false;
    // After the sign, only the spellings that the documentation lists and
    // the dump writes: a decimal number, inf or nan.  from_chars also takes
    // infinity, INF, NaN and other spellings of those.
    std::string_view magnitude = text[0] == '-' ? text.substr(1) : text;
    if (!isDigit(magnitude[0]) && magnitude[0] != '.' && magnitude != "inf" && magnitude != "nan") return false;
    value = result;
    return true;
}

inline bool parseDoubleText(std::string_view text, double& value) {
    // Keeping to literal characters means every accepted text is also a
    // valid literal in a module file.
    for (char c : text)
        if (!isLiteralChar(c)) return false;
    return parseDoubleLiteral(text, value);
}

bool parseVectorText(std::string_view text, CLHEP::Hep3Vector& value);

// Whether a stored text reads as a value of each type; a property type's
// row in PropertyTypes.h points at its validator.
inline bool isBoolText(std::string_view text) { return text == "1" || text == "0"; }

inline bool parseBoolText(std::string_view text, bool& value) {
    if (!isBoolText(text)) return false;
    value = text == "1";
    return true;
}

// The checks below accept exactly the texts that the parse functions
// above accept, without reading a value: the dump checks every stored
// number before writing it, and a scan of the grammar costs a fraction of
// a conversion.  Only a double whose magnitude is near the ends of the
// range, where rounding decides whether it is in range, is converted.

// Whether [p, end) is a whole int text: a sign, digits, and a value in
// range, however many leading zeros.
inline bool isIntSpan(const char* p, const char* end) {
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end) return false;
    const char* digits = p;
    for (; p != end; ++p)
        if (!isDigit(*p)) return false;
    while (end - digits > 1 && *digits == '0') ++digits;
    const std::ptrdiff_t length = end - digits;
    if (length != 10) return length < 10;
    return std::memcmp(digits, negative ? "2147483648" : "2147483647", 10) <= 0;
}

enum class NumberScan : unsigned char { Valid, Invalid, NearTheLimits };

// Scans a double text from `p` as far as it goes on, a sign, then inf,
// nan, or a decimal number with at least one digit and an optional
// exponent, and leaves `p` where it stops: the text is whole where the
// byte there ends it.  Invalid when what is scanned cannot start a whole
// text.
inline NumberScan scanDouble(const char*& p, const char* end) {
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (end - p >= 3 && ((p[0] == 'i' && p[1] == 'n' && p[2] == 'f') || (p[0] == 'n' && p[1] == 'a' && p[2] == 'n'))) {
        p += 3;
        return NumberScan::Valid;
    }
    const char* integer = p;
    while (p != end && isDigit(*p)) ++p;
    const char* integerEnd = p;
    const char* fraction = p;
    if (p != end && *p == '.') fraction = ++p;
    while (p != end && isDigit(*p)) ++p;
    const char* fractionEnd = p;
    if (integer == integerEnd && fraction == fractionEnd) return NumberScan::Invalid;
    // An exponent of more digits than any double needs saturates: the
    // conversion then decides.
    constexpr long exponentCap = 100000;
    long exponent = 0;
    if (p != end && (*p == 'e' || *p == 'E')) {
        bool negative = false;
        if (++p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        if (p == end || !isDigit(*p)) return NumberScan::Invalid;
        for (; p != end && isDigit(*p); ++p)
            if (exponent < exponentCap) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    // The power of ten of the leading significant digit; a value between
    // 1e-300 and 1e301 is a normal double, whatever rounding does.
    constexpr long safe = 300;
    while (integer != integerEnd && *integer == '0') ++integer;
    long magnitude;
    if (integer != integerEnd) {
        if (integerEnd - integer > safe) return NumberScan::NearTheLimits;
        magnitude = static_cast<long>(integerEnd - integer) - 1;
    } else {
        const char* digit = fraction;
        while (digit != fractionEnd && *digit == '0') ++digit;
        if (digit == fractionEnd) magnitude = 0;  // zero: only a long exponent is left to the conversion
        else if (digit - fraction > safe) return NumberScan::NearTheLimits;
        else magnitude = -static_cast<long>(digit - fraction) - 1;
    }
    magnitude += exponent;
    return magnitude >= -safe && magnitude <= safe ? NumberScan::Valid : NumberScan::NearTheLimits;
}

// Whether a double text starts at `p` and ends where the byte at the end
// of the scan is `last`, or at `end` when `last` is 0; `p` is left there.
inline bool isDoubleUpTo(const char*& p, const char* end, char last) {
    const char* start = p;
    NumberScan scan = scanDouble(p, end);
    if (last == 0 ? p != end : p == end || *p != last) return false;
    switch (scan) {
    case NumberScan::Valid: return true;
    case NumberScan::Invalid: return false;
    case NumberScan::NearTheLimits: break;
    }
    double value;
    return parseDoubleText(std::string_view(start, static_cast<std::size_t>(p - start)), value);
}

inline bool isIntText(std::string_view text) { return isIntSpan(text.data(), text.data() + text.size()); }
inline bool isStringText(std::string_view) { return true; }
inline bool isDoubleText(std::string_view text) {
    const char* p = text.data();
    return isDoubleUpTo(p, p + text.size(), 0);
}

// (x,y,z): each component ends at its separator.
inline bool isVectorText(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    if (p == end || *p++ != '(') return false;
    for (char separator : {',', ',', ')'}) {
        if (!isDoubleUpTo(p, end, separator)) return false;
        ++p;
    }
    return p == end;
}

// ---------------------------------------------------------------------------
// Quoting

// The bytes written as an escape inside quotes.
inline bool needsEscape(char c) { return hasClass(c, EscapedClass); }

// The longest escape, \xHH.
inline constexpr std::size_t longestEscape = 4;

inline constexpr char hexDigitChars[] = "0123456789abcdef";

// The two hexadecimal digits of a byte, lower-case, at `to`: how escapes
// and messages write a byte (\xHH, byte 0xHH).
inline void writeHexDigits(char c, char* to) {
    auto byte = static_cast<unsigned char>(c);
    to[0] = hexDigitChars[byte >> 4];
    to[1] = hexDigitChars[byte & 0xf];
}

inline std::string hexDigits(char c) {
    char digits[2];
    writeHexDigits(c, digits);
    return std::string(digits, 2);
}

// Writes the escape of `c`, one of the bytes above, at `to`; returns its
// length.
inline std::size_t writeEscape(char c, char* to) {
    to[0] = '\\';
    switch (c) {
    case '"': to[1] = '"'; return 2;
    case '\\': to[1] = '\\'; return 2;
    case '\n': to[1] = 'n'; return 2;
    case '\t': to[1] = 't'; return 2;
    case '\r': to[1] = 'r'; return 2;
    default: break;
    }
    to[1] = 'x';
    writeHexDigits(c, to + 2);
    return longestEscape;
}

// `text` as a quoted string literal of the format, appended to `out`.
void appendQuoted(std::string& out, std::string_view text);

// `text` as a name, appended to `out`: bare when it is an identifier that
// is not a keyword, quoted otherwise.
void appendNameLiteral(std::string& out, std::string_view text);

// Input quoted in a message: whole up to inputExcerptLength bytes, and
// otherwise its first bytes and "...", so that a bad value of megabytes
// gives a message of one line.  A UTF-8 character is not cut in two.
inline constexpr std::size_t inputExcerptLength = 40;

std::string excerpt(std::string_view text, std::size_t limit = inputExcerptLength);

// ---------------------------------------------------------------------------
// Escapes

// The escapes of quoted strings, read back: the module file reader and the
// path parser share them, each with its own rules around them (where a
// string ends, whether \x00 is allowed).
enum class EscapeStatus : unsigned char {
    Decoded,  // `byte` is what it stands for
    BadHex,   // \x without two hexadecimal digits after it
    Unknown   // no escape starts with that byte
};

struct DecodedEscape {
    EscapeStatus status;
    char byte;           // when Decoded
    std::size_t length;  // bytes taken after the backslash, when Decoded
};

// The escape at the start of `afterBackslash`, which is not empty.
DecodedEscape decodeEscape(std::string_view afterBackslash);

// What the messages about a faulty escape say.
inline constexpr const char* badHexEscapeMessage = "\\x must be followed by two hexadecimal digits";

// "unknown escape '\q'", then `place` (such as " in a string"), then the
// escapes there are.
std::string unknownEscapeMessage(char escape, std::string_view place);

// `text` in quotes, as excerpt() cuts it.
inline std::string quotedInput(std::string_view text) { return "'" + excerpt(text) + "'"; }

// What stands at offset `at` of `text`, for the "found ..." of a message:
// end of file, a string, a run of literal characters, one byte.
std::string describeAt(std::string_view text, std::size_t at);

}  // namespace VARN::detail

#endif
