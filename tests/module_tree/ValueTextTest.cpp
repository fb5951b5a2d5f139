// Value text: toString writes exactly what a fresh stream with the digit
// count as its precision writes (pinned over awkward values, digit counts
// and random doubles); the parse functions take only whole texts of their
// type, in any locale; quote and nameLiteral write the literals of the
// format.

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"
#include "detail/ValueText.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

// The reference that toString is held to. It builds a new stream for each value, so no flags or
// precision carry over from one to the next, and bools come out as 1 and 0 because boolalpha is
// never set.
template <typename T>
std::string streamed(const T& value, int digits) {
    std::stringstream stream(std::ios_base::in | std::ios_base::out);
    // Negative counts are passed on as they are; what the stream makes of them is what toString
    // has to match.
    stream.precision(static_cast<std::streamsize>(digits));
    stream << value;
    return stream.str();
}

// Copies the bytes, which is the defined way to read an integer's bits as a double; a pointer cast
// would break the aliasing rules.
double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Covers negative and zero counts, the stretch around 17, where the digits become enough to tell
// any two doubles apart, and counts far beyond what a double needs.
const int digitCounts[] = {-5, -1, 0, 1, 2, 3, 6, 15, 16, 17, 18, 25, 40, 80, 400};

// Values where the written form changes or rounding is delicate. 0.0001 is still written plainly
// while 0.00001 takes an exponent, 999999.5 at 6 digits rounds up to 1e+06, and 9007199254740993
// is no double and becomes 9007199254740992. The fromBits entry is the largest subnormal.
std::vector<double> awkwardDoubles() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3, 2.0, 1234.5, 1e16, 1e17, 9007199254740993.0,
            123456789012345678.0, 0.0001, 0.00001, 1.5e6, 999999.5, 9.9999999999999995e-5,
            std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
            std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
            fromBits(0x000fffffffffffffULL), inf, -inf, nan, -nan, 19.900000000000002, 3.14159265};
}

TEST(TextForm, DoublesAsAStreamWritesThem) {
    std::vector<double> values = awkwardDoubles();
    // A fixed seed, so a failure can be repeated.
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(fromBits(random()));                       // any bit pattern
        // Bit patterns seldom give everyday magnitudes, so these add them: the shift leaves 53
        // bits, which a double holds exactly, and the scale runs from 2^-100 to 2^99.
        values.push_back(std::ldexp(double(random() >> 11), int(random() % 200) - 100));
    }
    for (int digits : digitCounts) {
        for (double value : values) {
            // Compares text, not numbers, so NaN can be compared and the sign of zero counts.
            // ASSERT stops at the first mismatch; there are about 600000 comparisons, and a
            // general fault would otherwise flood the output.
            ASSERT_EQ(ModuleTextFileIO::toString<double>(value, digits), streamed(value, digits))
                << "digits " << digits << ", bits " << std::hexfloat << value;
        }
    }
}

TEST(TextForm, VectorsAsClhepWritesThem) {
    const std::vector<double> values = awkwardDoubles();
    for (int digits : digitCounts) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The steps of 7 and 13 wrap around the 28 values, so each value takes a turn in each
            // component, always beside two other entries of the list.
            Hep3Vector vector(values[i], values[(i + 7) % values.size()], values[(i + 13) % values.size()]);
            ASSERT_EQ(ModuleTextFileIO::toString<Hep3Vector>(vector, digits), streamed(vector, digits))
                << "digits " << digits;
        }
    }
}

TEST(TextForm, IntsBoolsAndStringsAsAStreamWritesThem) {
    const int ints[] = {0, 1, -1, 9, 10, 999, -999, 123456789, std::numeric_limits<int>::max(),
                        std::numeric_limits<int>::min()};
    // The length is given for the text with the zero byte, since a plain literal would end there;
    // all 8 bytes must come through.
    const std::string strings[] = {"", " ", "a b", "\"q\"", std::string("nul\0byte", 8), "\xce\xbc-metal"};
    // The digit count has no bearing on these types; running through all the counts shows that
    // none of them pads, cuts or reformats the value.
    for (int digits : digitCounts) {
        for (int value : ints) EXPECT_EQ(ModuleTextFileIO::toString<int>(value, digits), streamed(value, digits));
        for (bool value : {true, false})
            EXPECT_EQ(ModuleTextFileIO::toString<bool>(value, digits), streamed(value, digits));
        for (const std::string& value : strings)
            EXPECT_EQ(ModuleTextFileIO::toString<std::string>(value, digits), streamed(value, digits));
    }
}

// Puts every text to all four types, since one text may fit several: "1" is a bool, an int and a
// double, while "2147483648", one past the largest int, is only a double.
TEST(TextValues, AcceptOnlyWholeTextsOfTheirType) {
    struct Case {
        const char* text;
        bool isBool, isInt, isDouble, isVector;
    };
    // A number that overflows or that rounds to zero is refused, while a written zero is taken
    // with any exponent. The smallest double is about 4.9e-324, so 3e-324 rounds up to it and
    // passes, but 2e-324 rounds to zero and fails. Leading zeros count towards the magnitude:
    // 0.00017976931348623157e312 is still the largest double.
    const Case cases[] = {
        {"1", true, true, true, false},
        {"0", true, true, true, false},
        {"true", false, false, false, false},
        {"-2147483648", false, true, true, false},
        {"2147483647", false, true, true, false},
        {"2147483648", false, false, true, false},
        {"-2147483649", false, false, true, false},
        // One '+' in front of a number, never two signs.
        {"+1", false, true, true, false},
        {"+2147483647", false, true, true, false},
        {"+2147483648", false, false, true, false},
        {"+2.5e3", false, false, true, false},
        {"+inf", false, false, true, false},
        {"+", false, false, false, false},
        {"++1", false, false, false, false},
        {"+-1", false, false, false, false},
        {"-+1", false, false, false, false},
        {"1e+5", false, false, true, false},
        {"(+1,+2.5e3,-3)", false, false, false, true},
        {"(+-1,2,3)", false, false, false, false},
        {" 1", false, false, false, false},
        {"1 ", false, false, false, false},
        {"", false, false, false, false},
        {"0x10", false, false, false, false},
        {"1.5", false, false, true, false},
        {"1.5x", false, false, false, false},
        {"1,5", false, false, false, false},
        {"-0", false, true, true, false},
        {"inf", false, false, true, false},
        {"-nan", false, false, true, false},
        {"nan(1)", false, false, false, false},
        // Spellings that the format does not list, though a C library reads them.
        {"infinity", false, false, false, false},
        {"INF", false, false, false, false},
        {"-Infinity", false, false, false, false},
        {"NaN", false, false, false, false},
        {"(1,NaN,2)", false, false, false, false},
        {"+nan", false, false, true, false},
        {".5", false, false, true, false},
        {"5.", false, false, true, false},
        {"1E5", false, false, true, false},
        {"1e400", false, false, false, false},
        {"4.9406564584124654e-324", false, false, true, false},
        {"(0.10000000000000001,-0,inf)", false, false, false, true},
        {"(1,2,3)", false, false, false, true},
        {"(1, 2,3)", false, false, false, false},
        {"(1,2)", false, false, false, false},
        {"(1,2,3,4)", false, false, false, false},
        {"(1,2,3))", false, false, false, false},
        {"1,2,3", false, false, false, false},
        {"(1,2,x)", false, false, false, false},
        // The grammar's corners, where the checks that scan instead of
        // converting could part from the conversions.
        {"-", false, false, false, false},
        {".", false, false, false, false},
        {"-.", false, false, false, false},
        {"e5", false, false, false, false},
        {".e5", false, false, false, false},
        {"1e", false, false, false, false},
        {"1e+", false, false, false, false},
        {"1e-", false, false, false, false},
        {"1ee5", false, false, false, false},
        {"1e5.5", false, false, false, false},
        {"1.2.3", false, false, false, false},
        {"1.e5", false, false, true, false},
        {"-.5E-3", false, false, true, false},
        {"1_0", false, false, false, false},
        {"1-", false, false, false, false},
        {"-inf", false, false, true, false},
        {"--inf", false, false, false, false},
        {"inff", false, false, false, false},
        {"in", false, false, false, false},
        {"na", false, false, false, false},
        {"ina", false, false, false, false},
        {"000000000002147483647", false, true, true, false},
        {"-000000000002147483648", false, true, true, false},
        {"-000000000002147483649", false, false, true, false},
        {"1000000000", false, true, true, false},
        {"9999999999", false, false, true, false},
        {"-0000", false, true, true, false},
        // Magnitudes near the ends of the range, where rounding decides.
        {"1e308", false, false, true, false},
        {"1e309", false, false, false, false},
        {"1.7976931348623157e308", false, false, true, false},
        {"1.7976931348623159e308", false, false, false, false},
        {"0.00017976931348623157e312", false, false, true, false},
        {"1e-300", false, false, true, false},
        {"1e-320", false, false, true, false},
        {"3e-324", false, false, true, false},
        {"2e-324", false, false, false, false},
        {"0.0000000000000000000000001e-300", false, false, false, false},
        {"00000000000000000000000000000001e-320", false, false, true, false},
        {"0e99999999999999999999", false, false, true, false},
        {"-0.000e-400", false, false, true, false},
        {"1e99999999999999999999", false, false, false, false},
        {"(1e400,2,3)", false, false, false, false},
        {"(1,2,3e-400)", false, false, false, false},
        {"(1,2,3", false, false, false, false},
        {"(1,2,)", false, false, false, false},
        {"(,1,2)", false, false, false, false},
        {"(1),2,3)", false, false, false, false},
        {"(1,2,3)x", false, false, false, false},
        {"()", false, false, false, false},
        {"(", false, false, false, false},
        {"(inf,-nan,+.5e-3)", false, false, false, true},
    };
    for (const Case& c : cases) {
        // The quotes make leading and trailing blanks visible in a failure.
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        bool b = false;
        int i = 0;
        double d = 0;
        Hep3Vector v;
        // Only the verdicts are compared here, not the values that were read.
        EXPECT_EQ(ModuleTextFileIO::parseBool(c.text, b), c.isBool);
        EXPECT_EQ(ModuleTextFileIO::parseInt(c.text, i), c.isInt);
        EXPECT_EQ(ModuleTextFileIO::parseDouble(c.text, d), c.isDouble);
        EXPECT_EQ(ModuleTextFileIO::parseHep3Vector(c.text, v), c.isVector);
        // The checks the writer makes before writing a stored text.
        EXPECT_EQ(detail::isBoolText(c.text), c.isBool);
        // These answer without giving a value, so they must be held to the same table as the parse
        // functions: a difference would let the writer put out a text that the reader refuses, or
        // refuse one that it reads.
        EXPECT_EQ(detail::isIntText(c.text), c.isInt);
        EXPECT_EQ(detail::isDoubleText(c.text), c.isDouble);
        EXPECT_EQ(detail::isVectorText(c.text), c.isVector);
    }
}

// The checks scan the grammar where the parse functions convert: random
// texts close to numbers, and numbers of every magnitude from one end of
// the range to the other, must get the same answer from both.
TEST(TextValues, ChecksAgreeWithTheParsesOnRandomTexts) {
    std::mt19937 random(20261221);
    // The string must not be empty, since its size is the divisor.
    auto pick = [&](const std::string& from) { return from[random() % from.size()]; };
    // Gives 0 to most digits, so the result may be empty. Zero fills 4 of the 13 places, which
    // makes leading zeros and runs of zeros common.
    auto digits = [&](std::size_t most) {
        std::string text;
        for (std::size_t n = random() % (most + 1); n > 0; --n) text += pick("0000123456789");
        return text;
    };
    // A decimal number, each part present or not, of any magnitude.
    auto number = [&] {
        std::string text;
        if (random() % 3 == 0) text += pick("+-");
        // One time in four the part may have up to 330 digits, enough to pass the largest double,
        // about 1.8e308, without an exponent.
        text += digits(random() % 4 == 0 ? 330 : 8);
        if (random() % 2 == 0) text += "." + digits(random() % 4 == 0 ? 330 : 8);
        if (random() % 2 == 0) {
            text += pick("eE");
            if (random() % 2 == 0) text += pick("+-");
            // Goes up to 699, past both ends of the range, so that long digit runs and large
            // exponents can also cancel out: 300 digits with e-400 is an ordinary number again.
            text += std::to_string(random() % 700);
        }
        return text;
    };
    // The same, with a byte changed, added or taken out.
    auto mutated = [&](std::string text) {
        const std::string bytes = "0123456789+-.eEinfaxX_(), ";
        // Always the place of an existing byte, or 0 in an empty text. An added byte therefore
        // goes in front of another one, never behind the last.
        std::size_t at = text.empty() ? 0 : random() % text.size();
        switch (random() % 4) {
        case 0: if (!text.empty()) text[at] = pick(bytes); break;
        case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), pick(bytes)); break;
        case 2: if (!text.empty()) text.erase(at, 1); break;
        // A quarter of the texts stay as they are, so well-formed numbers are tested too.
        default: break;
        }
        return text;
    };
    for (int round = 0; round < 200000; ++round) {
        std::string text = mutated(number());
        // Every fourth round makes a vector instead. Its last component is changed on its own and
        // then the whole text once more, so faults fall inside a component as well as on the
        // parentheses and commas.
        if (round % 4 == 0) text = mutated("(" + number() + "," + number() + "," + mutated(number()) + ")");
        SCOPED_TRACE("text '" + text + "'");
        // The three results are left unset because only the returned verdicts are compared.
        int i;
        double d;
        Hep3Vector v;
        // Shows only that scan and conversion agree, not that either is right; the table in the
        // test above pins the answers themselves.
        ASSERT_EQ(detail::isIntText(text), detail::parseIntText(text, i));
        ASSERT_EQ(detail::isDoubleText(text), detail::parseDoubleText(text, d));
        ASSERT_EQ(detail::isVectorText(text), detail::parseVectorText(text, v));
    }
}

// A decimal comma, as in many European locales.
class CommaDecimal : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // The byte 3 means groups of three digits, so a stream that follows this facet writes 1000 as
    // 1.000.
    std::string do_grouping() const override { return "\3"; }
};

// Restores both the C and the C++ global locale.
class LocaleGuard {
public:
    // With a null name setlocale only reports the current locale. Its result is copied, since a
    // later call may overwrite it. A default-constructed std::locale is a copy of the global one.
    LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)), savedCpp_() {}
    // Being a destructor, this also runs when a failed ASSERT leaves the test early, so later
    // tests do not inherit the comma.
    ~LocaleGuard() {
        std::setlocale(LC_ALL, saved_.c_str());
        std::locale::global(savedCpp_);
    }

private:
    std::string saved_;
    std::locale savedCpp_;
};

TEST(TextValues, ReadTheSameUnderADecimalCommaLocale) {
    const std::string file =
        "module Stage { double Length = 1234.5 hep3vector Position = (0.25, -1e-3, inf) int N = 1000 }";
    // Parsed and dumped before the locale changes, to serve as the reference for the second pass.
    std::unique_ptr<KelmModule> before = ModuleTextFileIO::parse(file, "stage.module");
    std::ostringstream dumpBefore;
    before->printThis(dumpBefore);

    // Has to be constructed before the first locale call below, or it would save the changed
    // locale.
    LocaleGuard restore;
    // A named locale changes the C library too; where none is installed, a
    // facet still changes what C++ streams expect.
    bool named = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    // setlocale returns null and changes nothing where the locale is not installed. Asking it
    // first matters, because std::locale throws on a name it does not know.
    if (named) {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } else {
        // The new locale takes ownership of the facet and deletes it with its last copy.
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    }
    // Makes sure that the comma is really in force; otherwise the checks below would pass without
    // testing anything.
    ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');

    std::unique_ptr<KelmModule> after = ModuleTextFileIO::parse(file, "stage.module");
    EXPECT_TRUE(treesEqual(*before, *after));
    // A conversion that follows the locale would stop at the point and give 1234, or take the
    // point for a thousands separator.
    EXPECT_EQ(after->propertyDoubleThis("Length"), 1234.5);
    EXPECT_EQ(after->propertyIntThis("N"), 1000);
    Hep3Vector position = after->propertyHep3VectorThis("Position");
    EXPECT_EQ(position.x(), 0.25);
    EXPECT_EQ(position.y(), -1e-3);
    EXPECT_EQ(position.z(), std::numeric_limits<double>::infinity());
    double value = 0;
    EXPECT_TRUE(ModuleTextFileIO::parseDouble("0.5", value));
    EXPECT_EQ(value, 0.5);
    // The comma is refused even though it is now the locale's own decimal point.
    EXPECT_FALSE(ModuleTextFileIO::parseDouble("0,5", value));
    // A stream takes the global locale when it is constructed, so this one has the comma while
    // dumpBefore kept the old locale. Equal dumps show that numbers are not written by the
    // stream's own rules, which would turn 1000 into 1.000.
    std::ostringstream dumpAfter;
    after->printThis(dumpAfter);
    EXPECT_EQ(dumpAfter.str(), dumpBefore.str());
}


// A bare name starts with an ASCII letter or an underscore and goes on with letters, digits and
// underscores. Anything else is quoted, including the empty name and bytes from 0x80 up, which
// stay unescaped inside the quotes. Keywords match by exact case, so "Int" is bare.
TEST(NameLiterals, QuoteKeywordsAndNonIdentifiersOnly) {
    struct Case {
        std::string name;
        std::string literal;
    };
    // Every keyword, and words one letter or one case away from one, since
    // keywords are told apart by their length and first letters.
    const Case cases[] = {
        {"int", "\"int\""},
        {"bool", "\"bool\""},
        {"true", "\"true\""},
        {"false", "\"false\""},
        {"module", "\"module\""},
        {"string", "\"string\""},
        {"double", "\"double\""},
        {"include", "\"include\""},
        {"boolean", "\"boolean\""},
        {"hep3vector", "\"hep3vector\""},
        // Came later, and is left bare so that dumps of trees with such
        // names stay as they were.
        {"constant", "constant"},
        {"in", "in"},
        {"ints", "ints"},
        {"Int", "Int"},
        {"boo", "boo"},
        {"True", "True"},
        {"fals", "fals"},
        {"falsey", "falsey"},
        {"modulE", "modulE"},
        {"strinG", "strinG"},
        {"doublE", "doublE"},
        {"mo_ule", "mo_ule"},
        {"includes", "includes"},
        {"booleaN", "booleaN"},
        {"hep3Vector", "hep3Vector"},
        {"hep3vectors", "hep3vectors"},
        {"_", "_"},
        {"_9", "_9"},
        {"a", "a"},
        {"", "\"\""},
        {"9a", "\"9a\""},
        {"a-b", "\"a-b\""},
        {"a b", "\"a b\""},
        {"a\x01", "\"a\\x01\""},
        {"\xc3\xa9", "\"\xc3\xa9\""},
        // Names are checked a few bytes at a time: a stray byte at each place.
        {"abcdefghij", "abcdefghij"},
        {"a-cdefghij", "\"a-cdefghij\""},
        {"abcd efghij", "\"abcd efghij\""},
        {"abcdefgh.j", "\"abcdefgh.j\""},
        {"abcdefghi\x80", "\"abcdefghi\x80\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("name '" + c.name + "'");
        EXPECT_EQ(ModuleTextFileIO::nameLiteral(c.name), c.literal);
        KelmModule module;
        // The same name goes on the module and on its property, so one dump checks both places
        // where a name is written.
        module.name = c.name;
        module.setProperty<int>(c.name, 1);
        // The type word is padded to 11 columns, the ten letters of hep3vector and a blank, hence
        // the eight blanks after int.
        EXPECT_EQ(module.dumpText(), "module " + c.literal + " {\n    int        " + c.literal + " = 1\n}\n");
    }
}

TEST(Quote, EscapesExactlyTheBytesThatNeedIt) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // Quote, backslash, line feed, tab and carriage return have short escapes. Other control bytes
    // and 0x7f become \x with two lowercase hex digits. Blank, ~ and bytes from 0x80 up are left
    // as they are, so UTF-8 text stays readable.
    const Case cases[] = {
        {"", "\"\""},
        {"plain text, with {braces} # and hashes", "\"plain text, with {braces} # and hashes\""},
        {"\"", "\"\\\"\""},
        {"a\"b\\c\nd\te\rf", "\"a\\\"b\\\\c\\nd\\te\\rf\""},
        {"\\\\\"\"", "\"\\\\\\\\\\\"\\\"\""},
        {"x\x01\x1f\x7f\x20\x7e\x80\xff", "\"x\\x01\\x1f\\x7f ~\x80\xff\""},
        {"end\n", "\"end\\n\""},
        {"\x1b[0m", "\"\\x1b[0m\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text '" + c.text + "'");
        EXPECT_EQ(ModuleTextFileIO::quote(c.text), c.quoted);
        KelmModule module;
        module.name = "M";
        module.setProperty<std::string>("S", c.text);
        // Checks that the writer puts out the same literal as quote does, so a value cannot break
        // out of its line in a dump.
        EXPECT_EQ(module.dumpText(), "module M {\n    string     S = " + c.quoted + "\n}\n");
        // And the reader takes it back to the same bytes.
        MemorySource none;
        // The parsed tree is a temporary that lives until the comparison is done. If the property
        // were missing, at() would throw and fail the test instead of comparing with an empty
        // string.
        EXPECT_EQ(ModuleTextFileIO::parse(module.dumpText(), "q.module", none)->stringProperties.at("S"), c.text);
    }
}

}  // namespace
