// Numbers written for people: the fewest digits that read back, the plain
// and exponent layouts, numbers in a unit checked against what the reader
// makes of the file, and values compared bit for bit.

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "detail/Expressions.h"
#include "KelmModule.h"
#include "detail/NumberText.h"
#include "TestSupport.h"
#include "detail/ValueCompare.h"
#include "detail/ValueText.h"

using namespace VARN;
using namespace VARN::detail;
using namespace VARN::testing;

namespace {

// Comparing with == would take 0 and -0 as equal and a NaN as different from itself. Comparing the
// bytes tells the zeros apart, and nan from -nan.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// What the reader stores for `value` written as a double property.
double readBack(const std::string& value) {
    // The text goes through the whole reader, so a product such as 300*um works as well as a bare
    // number. The tree is a temporary that lives until the value has been returned.
    return treeFromText("module A { double X = " + value + " }")->propertyDoubleThis("X");
}

TEST(NumberText, WritesTheFewestDigitsInThePlainOrTheExponentLayout) {
    // The rows fix where the layout changes: 1e-5 is still plain and 9.99e-6 is not, 9.999e15 is
    // plain and 1e16 is not. The sum 0.1 + 0.2 needs 17 digits, because 0.3 reads back as a
    // neighbouring double.
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.3, "0.3"}, {1200, "1200"}, {-5.5, "-5.5"}, {0.1 + 0.2, "0.30000000000000004"},
        {1e-5, "0.00001"}, {1.25e-5, "0.0000125"}, {9.99e-6, "9.99e-06"}, {1e-6, "1e-06"},
        {1.5e15, "1500000000000000"}, {9.999e15, "9999000000000000"}, {1e16, "1e+16"}, {1.5e16, "1.5e+16"},
        {123456.789, "123456.789"}, {1e100, "1e+100"}, {-2.5e-300, "-2.5e-300"}, {5e-324, "5e-324"},
        {0.0, "0"}, {-0.0, "-0"}, {INFINITY, "inf"}, {-INFINITY, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"}, {-std::numeric_limits<double>::quiet_NaN(), "-nan"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(shortestNumber(c.value), c.text);
        EXPECT_TRUE(sameBits(readBack(c.text), c.value)) << "reads back as " << readBack(c.text);
    }
}

TEST(NumberText, EveryDoubleReadsBackFromItsShortestText) {
    // A fixed seed makes each run test the same values, so a failure can be repeated.
    std::mt19937_64 random(21);
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = random();
        double value;
        // Random bits, and not random values, spread the test over the whole range of exponents,
        // very small and very large numbers included.
        std::memcpy(&value, &bits, sizeof value);
        // A NaN carries further bits that the texts nan and -nan cannot express, so it could not
        // read back bit for bit.
        if (std::isnan(value)) continue;
        std::string text = shortestNumber(value);
        double back;
        ASSERT_TRUE(parseDoubleText(text, back)) << text;
        ASSERT_TRUE(sameBits(back, value)) << text;
        // No more digits than to_chars' shortest form has.
        char shortest[64];
        // Without a precision, to_chars writes the fewest digits that recover the value, which
        // makes it an independent measure of the digit count.
        auto end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
        std::size_t mantissa = std::string(shortest, end).find('e');
        std::size_t digits = 0;
        // Digits of the exponent are left out. In the plain layout there is no e, find returns
        // npos, and the whole text is counted.
        for (char c : text.substr(0, text.find('e'))) digits += isDigit(c);
        std::size_t expected = 0;
        for (std::size_t k = 0; k < mantissa; ++k) expected += isDigit(shortest[k]);
        // Plain layouts add the zeros that place the point.
        if (text.find('e') != std::string::npos) {
            // Compared in the exponent layout only: 1500000000000000 has 16 digits where 1.5e+15
            // has 2 before its exponent.
            ASSERT_EQ(digits, expected) << text;
        }
    }
}

TEST(NumberText, FindsANumberInTheUnitThatTheReaderTurnsIntoTheValue) {
    // Lengths are stored in mm and energies in MeV, so 0.3 is 300 um and 120000 is 120 GeV. A zero
    // keeps its sign, and infinities and NaN have no number in a unit.
    const struct {
        double value;
        const char* unit;
        const char* number;  // null: none
    } cases[] = {
        {0.3, "um", "300"}, {0.32, "um", "320"}, {-5500, "m", "-5.5"}, {2400, "m", "2.4"},
        {120000, "GeV", "120"}, {0, "mm", "0"}, {-0.0, "cm", "-0"}, {0.1 + 0.2, "mm", "0.30000000000000004"},
        {100 * 0.017453292519943295, "deg", "100"}, {INFINITY, "m", nullptr},
        {std::numeric_limits<double>::quiet_NaN(), "m", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.unit) + " " + std::to_string(c.value));
        std::string number;
        bool found = numberInUnit(c.value, c.unit, false, number);
        EXPECT_EQ(found, c.number != nullptr);
        // Both conditions are needed: a null number cannot be compared with a string, and a number
        // that was not found would only repeat the failure above.
        if (found && c.number != nullptr) {
            EXPECT_EQ(number, c.number);
        }
    }
}

TEST(NumberText, ANumberInAUnitReadsBackAsTheValueThroughTheReader) {
    // Differential: whatever numberInUnit finds, a file holding it must
    // read back as exactly the value.
    std::mt19937_64 random(2121);
    std::uniform_real_distribution<double> mantissa(-1000, 1000);
    std::uniform_int_distribution<int> exponent(-12, 12);
    std::size_t found = 0, tried = 0;
    for (const UnitRow& unit : units()) {
        for (int i = 0; i < 40; ++i) {
            double value = mantissa(random) * std::pow(10.0, exponent(random));
            // Half of them short numbers in the unit, which must be found.
            if (i % 2 == 0) value = readBack(std::to_string(i * 25 - 300) + ".5*" + std::string(unit.name));
            std::string number;
            ++tried;
            // True for i = 1, 5, 9 and so on, a quarter of the rounds. These are odd, so
            // components are tried with random values.
            bool component = i % 4 == 1;
            if (!numberInUnit(value, unit.name, component, number)) {
                // Finding nothing is allowed in odd rounds only. Multiplying by the unit rounds,
                // so for a random value there may be no number whose product is exactly that
                // double.
                EXPECT_NE(i % 2, 0) << unit.name << " " << value;
                continue;
            }
            ++found;
            std::string product = number + "*" + std::string(unit.name);
            // A component is read back from inside a vector, so each result is checked in the
            // place it was asked for.
            double back = component ? treeFromText("module A { hep3vector X = (" + product + ", 0, 0) }")
                                          ->propertyHep3VectorThis("X").x()
                                    : readBack(product);
            ASSERT_TRUE(sameBits(back, value)) << product << " reads as " << back << ", not " << value;
        }
    }
    // Even rounds make up exactly half of the tries, so to exceed half at least one random value
    // must be found too. It also fails if there are no units at all.
    EXPECT_GT(found, tried / 2);
}

TEST(ValueCompare, ComparesValuesBitForBitAndTextsThatDoNotRead) {
    // Texts that read as the type are compared by value: 0.3 and 0.29999999999999999 are one
    // double, 0.30000000000000004 is another. Zero and -0 differ as doubles and in vectors, but
    // not as ints. Texts that do not read, such as abc, and strings are compared as written.
    const struct {
        PropertyType type;
        const char* a;
        const char* b;
        bool same;
    } cases[] = {
        {PropertyType::Double, "1200", "1200.0", true},   {PropertyType::Double, "1200", "1.2e3", true},
        {PropertyType::Double, "+1e3", "1000", true},     {PropertyType::Double, "0.3", "0.29999999999999999", true},
        {PropertyType::Double, "0.3", "0.30000000000000004", false},
        {PropertyType::Double, "0", "-0", false},         {PropertyType::Double, "nan", "nan", true},
        {PropertyType::Double, "nan", "-nan", false},     {PropertyType::Double, "inf", "+inf", true},
        {PropertyType::Double, "abc", "abc", true},       {PropertyType::Double, "abc", "abd", false},
        {PropertyType::Int, "007", "7", true},            {PropertyType::Int, "+3", "3", true},
        {PropertyType::Int, "-0", "0", true},             {PropertyType::Int, "1", "2", false},
        {PropertyType::Bool, "1", "1", true},             {PropertyType::Bool, "1", "0", false},
        {PropertyType::String, "a", "a", true},           {PropertyType::String, "1", "1.0", false},
        {PropertyType::Vector, "(0,1,2)", "(0.0,1e0,+2)", true},
        {PropertyType::Vector, "(0,1,2)", "(-0,1,2)", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + c.b);
        EXPECT_EQ(sameValue(c.type, c.a, c.b), c.same);
        // The arguments are swapped because the answer must not depend on their order.
        EXPECT_EQ(sameValue(c.type, c.b, c.a), c.same);
    }
    // The trees hold equal values, 1.2*m being 1200 and 007 being 7, and differ only in the name
    // of the root. The last argument decides whether that name counts.
    auto a = treeFromText("module A { double L = 1.2*m module B { int N = 007 } }");
    auto b = treeFromText("module Z { double L = 1200 module B { int N = 7 } }");
    EXPECT_TRUE(sameTreeValues(*a, *b, false));
    EXPECT_FALSE(sameTreeValues(*a, *b, true));
    // Here the roots agree and a daughter's name differs, which counts even when the last argument
    // is false.
    auto c = treeFromText("module A { double L = 1.2*m module C { int N = 7 } }");
    EXPECT_FALSE(sameTreeValues(*a, *c, false));
}

}  // namespace
