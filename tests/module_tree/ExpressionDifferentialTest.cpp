// Expressions read directly, without the evaluator, against the evaluator:
// random expressions of the forms files write (numbers of every magnitude
// and spelling, units, pi, e, gamma and a file's constants, + - * /, signs,
// parentheses, blanks, line breaks and comments), with now and then
// something the direct reading must leave to the evaluator, each read both
// ways and through the reader, giving the same double to the bit, the same
// end, the same text for messages, or the same error; then the corners one
// by one.
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <CLHEP/Units/SystemOfUnits.h>

#include "detail/Expressions.h"
#include "KelmModule.h"
#include "TestSupport.h"
#include "detail/ValueText.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

std::uint64_t bits(double value) {
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

// What reading an expression gave: a value, or an error.
struct Outcome {
    bool ok = false;
    std::uint64_t value = 0;  // bits of the double
    std::size_t end = 0;      // where the expression ended, or where the error is
    std::string shown;        // or the message
    bool lone = false;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.ok == b.ok && a.value == b.value && a.end == b.end && a.shown == b.shown && a.lone == b.lone;
}

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
    if (!o.ok) return out << "error at " << o.end << ": " << o.shown;
    double value;
    std::memcpy(&value, &o.value, sizeof value);
    char text[64];
    std::snprintf(text, sizeof text, "%.17g (%016" PRIx64 ")", value, o.value);
    return out << text << " ending at " << o.end << ", shown '" << o.shown << "'" << (o.lone ? ", lone" : "");
}

template <typename Read>
Outcome outcome(Read read) {
    Outcome o;
    std::size_t pos = 0;
    try {
        detail::Expression e = read(pos);
        o.ok = true;
        o.value = bits(e.value);
        o.end = pos;
        o.shown = e.shown;
        o.lone = e.lone;
    } catch (const detail::ExpressionError& error) {
        o.end = error.at;
        o.shown = error.message;
    }
    return o;
}

// The file constants every expression may use, with the values that give
// the corners: both zeros (division by zero), the ends of the range.
struct NamedValue {
    const char* name;
    double value;
};
const NamedValue fileConstants[] = {
    {"Pitch", 0.055},     {"TWOPI", 2 * M_PI}, {"Zero", 0.0},         {"MinusZero", -0.0},
    {"Huge", 1e300},      {"Tiny", 1e-300},    {"Max", DBL_MAX},      {"Normal", DBL_MIN},
    {"Layers", 6},        {"Rmin_2", -12.25},  {"Third", 1.0 / 3.0},  {"Big", 9007199254740993.0},
};

detail::ConstantScopes scopes() {
    detail::ConstantScopes constants;
    for (const NamedValue& c : fileConstants) constants.define(c.name, c.value, 0, 0);
    return constants;
}

// Random expressions.  Tokens are the ones the grammar has; what stands
// between them is a blank, nothing, or now and then a line break or a
// comment, which ends an expression where it could end.
class Generator {
public:
    explicit Generator(std::uint64_t seed) : random_(seed) {}

    // An expression; `odd` says whether it holds something other than the
    // direct forms.
    std::string expression(bool& odd) {
        out_.clear();
        odd_ = false;
        sum(0);
        odd = odd_;
        return out_;
    }

    bool chance(unsigned percent) { return below(100) < percent; }
    std::uint64_t below(std::uint64_t n) { return random_() % n; }

private:
    void gap() {
        switch (below(40)) {
        case 0: out_ += "\n"; break;
        case 1: out_ += "  # a comment\n  "; break;
        case 2: out_ += "\t"; break;
        case 3: out_ += "\r\n"; break;
        case 4: case 5: case 6: case 7: out_ += ' '; break;
        default: break;
        }
    }

    void sum(int depth) {
        std::uint64_t terms = 1 + below(depth == 0 ? 4 : 3);
        for (std::uint64_t i = 0; i < terms; ++i) {
            if (i > 0) {
                gap();
                out_ += "+-*/*/"[below(6)];
                gap();
            }
            term(depth);
        }
        if (chance(1)) {
            odd_ = true;
            out_ += below(2) ? " < 1" : " == 2";
        }
    }

    void term(int depth) {
        if (chance(15)) {
            out_ += below(3) ? '-' : '+';
            if (chance(3)) {
                odd_ = true;
                out_ += below(2) ? '-' : '+';
            }
            gap();
        }
        operand(depth);
        if (chance(2)) {
            odd_ = true;
            gap();
            out_ += below(2) ? "^" : "**";
            gap();
            out_ += below(2) ? "2" : "-0.5";
        }
    }

    void operand(int depth) {
        std::uint64_t kind = below(100);
        if (kind < 12 && depth < 6) {
            out_ += '(';
            gap();
            sum(depth + 1);
            gap();
            out_ += ')';
        } else if (kind < 14) {
            odd_ = true;
            static const char* const calls[] = {"sqrt(", "abs(", "max(1, ", "log("};
            out_ += calls[below(4)];
            sum(depth + 1);
            out_ += ')';
        } else if (kind < 15) {
            odd_ = true;
            static const char* const strange[] = {"2mm", "0x10", "inf", "foo", "sqrt", "1e", ".", "nan", "Pitchh",
                                                  "mm(2)", "1.5.2", "4e-320", "1e400"};
            out_ += strange[below(sizeof strange / sizeof *strange)];
        } else if (kind < 45) {
            name();
        } else {
            number();
        }
    }

    void name() {
        std::uint64_t kind = below(10);
        if (kind < 6) {
            const auto& units = detail::units();
            // Mostly the units of lengths and angles, as files have them.
            static const char* const common[] = {"mm", "cm", "m", "um", "deg", "rad", "mrad", "GeV", "MeV", "ns"};
            out_ += kind < 4 ? std::string(common[below(10)]) : std::string(units[below(units.size())].name);
        } else if (kind < 7) {
            static const char* const constants[] = {"pi", "e", "gamma"};
            out_ += constants[below(3)];
        } else {
            out_ += fileConstants[below(sizeof fileConstants / sizeof *fileConstants)].name;
        }
    }

    // A positive number, written as files and programs write them.
    void number() {
        char text[128];
        switch (below(8)) {
        case 0:
            out_ += std::to_string(below(below(2) ? 10 : 100000));
            return;
        case 1: {
            // Short decimals, as people write them.
            std::string digits = std::to_string(below(1000000));
            std::size_t point = below(digits.size() + 1);
            out_ += digits.substr(0, point) + "." + digits.substr(point);
            if (out_.back() == '.' && point == 0) out_ += '5';
            return;
        }
        case 2:
        case 3: {
            // A double of any magnitude, as a program prints it.
            double value = randomDouble();
            int digits = static_cast<int>(1 + below(17));
            std::snprintf(text, sizeof text, below(2) ? "%.*g" : "%.*e", digits, value);
            break;
        }
        case 4: {
            // Halfway between two doubles, and near it: the correct
            // rounding of long decimals.
            double value = randomDouble();
            long double half = (static_cast<long double>(value) + std::nextafter(value, INFINITY)) / 2;
            std::snprintf(text, sizeof text, "%.*Le", static_cast<int>(17 + below(40)), half);
            break;
        }
        case 5: {
            // Mantissa and exponent near the ends of the range and beyond.
            static const char* const mantissas[] = {"1", "2.2250738585072014", "2.2250738585072011", "4.9",
                                                    "1.7976931348623157", "1.7976931348623158", "1.7976931348623159",
                                                    "9.999999999999999", "5"};
            int exponent = static_cast<int>(below(700)) - 350;
            std::snprintf(text, sizeof text, "%s%c%s%d", mantissas[below(9)], below(2) ? 'e' : 'E',
                          exponent >= 0 && below(2) ? "+" : "", exponent);
            break;
        }
        case 6: {
            static const char* const exact[] = {"0", "0.0", "00", ".0", "0e5", "0.", "1", "1.", ".5", "007",
                                                "1e0", "2.5E-3", "1e+300", "1e-300", "123456789012345678901234567890"};
            out_ += exact[below(sizeof exact / sizeof *exact)];
            return;
        }
        default:
            // Integers of many digits, where a double cannot hold them all.
            std::snprintf(text, sizeof text, "%" PRIu64 "%" PRIu64, random_(), random_() % 1000);
            break;
        }
        out_ += text;
    }

    // Positive and finite, its exponent spread over the whole range.
    double randomDouble() {
        for (;;) {
            std::uint64_t b = random_() & 0x7fffffffffffffffull;
            double value;
            std::memcpy(&value, &b, sizeof value);
            if (std::isfinite(value)) return value;
        }
    }

    std::mt19937_64 random_;
    std::string out_;
    bool odd_ = false;
};

// The plain number the reader reads where a double or a component starts,
// as its number() does: the run of literal bytes, if it is a double.
std::optional<detail::LeadingNumber> leadingNumber(const std::string& text) {
    std::size_t end = 0;
    while (end < text.size() && detail::isLiteralChar(text[end])) ++end;
    double parsed;
    if (end == 0 || !detail::parseDoubleLiteral(std::string_view(text).substr(0, end), parsed)) return std::nullopt;
    return detail::LeadingNumber{text[0] == '-' || text[0] == '+' ? 1u : 0u, end, std::fabs(parsed)};
}

// Whether the reader takes the run of literal bytes at the start of a
// double or a component as the whole value, because no operator follows
// it: it stores a number as written then, and says itself what is wrong
// with one that is not a number.
bool readerTakesTheLiteral(const std::string& text) {
    std::size_t end = 0;
    while (end < text.size() && detail::isLiteralChar(text[end])) ++end;
    if (end == 0) return false;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) ++end;
    return end == text.size() || !detail::isOperatorChar(text[end]);
}

std::size_t caseCount(std::size_t normal) {
    if (const char* given = std::getenv("KELM_EXPRESSION_CASES")) return std::strtoull(given, nullptr, 10);
#if defined(__SANITIZE_ADDRESS__)
    return normal / 3;  // the sanitizers make every read several times slower
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return normal / 3;
#endif
#endif
    return normal;
}

// The line and column of offset `at` in `text`, as messages give them.
std::string lineColumn(const std::string& text, std::size_t at) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < at; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return std::to_string(line) + ":" + std::to_string(column);
}

// The module file that defines the file constants and then a double, or a
// 3-vector, of `expression`; `at` is where the expression starts.
std::string moduleText(const std::string& expression, bool vector, std::size_t& at) {
    std::string text = "module A {\n";
    for (const NamedValue& c : fileConstants) {
        char value[40];
        std::snprintf(value, sizeof value, "%.17g", c.value);
        text += std::string("  constant ") + c.name + " = " + value + "\n";
    }
    text += vector ? "  hep3vector v = (" : "  double d = ";
    at = text.size();
    return text + expression + (vector ? ",2,3)\n}\n" : "\n}\n");
}

TEST(ExpressionsReadDirectly, GiveTheEvaluatorsDoubleOrLeaveTheExpressionToIt) {
    const std::size_t count = caseCount(300000);
    const detail::ConstantScopes constants = scopes();
    detail::EvaluatorSlot evaluator;
    Generator generator(20250125);
    std::size_t direct = 0, errors = 0, throughReader = 0, leading = 0, failures = 0;
    const std::string endings[] = {"", " }", "\n", ")", ", 1)", " # end\n"};
    for (std::size_t i = 0; i < count && failures < 20; ++i) {
        bool odd;
        const std::string expression = generator.expression(odd);
        const bool bracketed = generator.chance(30);
        const std::string text = expression + endings[generator.below(6)];
        const std::string_view view(text);

        const Outcome general =
            outcome([&](std::size_t& pos) { return detail::readWithEvaluator(view, pos, bracketed, constants, evaluator); });
        std::size_t pos = 0;
        detail::Expression read;
        const bool taken = detail::readDirectly(view, pos, bracketed, constants, read);
        // readExpression is readWithEvaluator where readDirectly leaves an
        // expression: it is read once more only where it is taken.
        Outcome both = general;
        bool same = true;
        if (taken) {
            Outcome o{true, bits(read.value), pos, read.shown, read.lone};
            both = outcome([&](std::size_t& at) { return detail::readExpression(view, at, bracketed, constants, evaluator); });
            same = o == general && both == general;
            ++direct;
        }
        // As the reader hands over the number it has read at the start.
        if (std::optional<detail::LeadingNumber> number = leadingNumber(text)) {
            ++leading;
            std::size_t end = 0;
            double value;
            if (detail::evaluateDirectly(view, end, bracketed, constants, value, &*number))
                same = same && general.ok && bits(value) == general.value && end == general.end;
        }
        if (!general.ok) ++errors;
        if (!same) {
            ++failures;
            ADD_FAILURE() << "expression " << ::testing::PrintToString(text) << (bracketed ? " in a 3-vector" : "")
                          << "\n  evaluator:       " << general << "\n  readExpression:  " << both
                          << "\n  readDirectly:    " << (taken ? "took it" : "left it") << ", " << Outcome{true, bits(read.value), pos, read.shown, read.lone};
        }

        // Through the reader, for a part of them (a read that needs the
        // evaluator makes one, at tens of microseconds): what it stores is
        // the evaluator's value, or its message at its place.
        if (i % 128 != 0 || odd) continue;
        if (readerTakesTheLiteral(expression)) continue;
        for (bool vector : {i % 256 == 0}) {
            std::size_t at;
            const std::string file = moduleText(expression, vector, at);
            std::size_t end = at;
            Outcome inFile;
            try {
                detail::Expression e = detail::readWithEvaluator(file, end, vector, constants, evaluator);
                inFile = Outcome{true, bits(e.value), end, e.shown, e.lone};
            } catch (const detail::ExpressionError& error) {
                inFile.end = error.at;
                inFile.shown = error.message;
            }
            // Expressions that end before their text does leave the rest
            // to the reader, whose messages are not the expression's.
            if (inFile.ok && end != at + expression.size()) continue;
            ++throughReader;
            MemorySource none;
            std::string got;
            try {
                std::unique_ptr<KelmModule> module = ModuleTextFileIO::parse(file, "units.module", none);
                got = vector ? module->hep3VectorProperties.at("v") : module->doubleProperties.at("d");
            } catch (const ModuleFileError& error) {
                got = error.what();
            }
            std::string expected;
            if (inFile.ok) {
                double value;
                std::memcpy(&value, &inFile.value, sizeof value);
                expected = ModuleTextFileIO::toString<double>(value, KelmModule::precision);
                if (vector) expected = "(" + expected + ",2,3)";
            } else {
                expected = "units.module:" + lineColumn(file, inFile.end) + ": " + inFile.shown;
            }
            if (got != expected) {
                ++failures;
                ADD_FAILURE() << "module file " << ::testing::PrintToString(file) << "\n  stored or refused: " << got
                              << "\n  expected:          " << expected;
            }
        }
    }
    // The cases cover both ways and both outcomes.
    EXPECT_GT(direct, count / 3) << "expressions read directly";
    EXPECT_GT(errors, count / 50) << "expressions refused";
    EXPECT_GT(leading, count / 4) << "expressions starting with a plain number";
    EXPECT_GT(throughReader, count / 1000) << "expressions read through the reader";
    RecordProperty("cases", static_cast<int>(count));
    RecordProperty("direct", static_cast<int>(direct));
}

TEST(ExpressionsReadDirectly, KeepTheSignOfZeroTheRangeAndEveryErrorOfTheEvaluator) {
    const detail::ConstantScopes constants = scopes();
    detail::EvaluatorSlot evaluator;
    enum Way { Direct, Evaluator };
    struct Case {
        std::string expression;
        Way way;
        double value;         // when it has one
        std::string message;  // otherwise
    };
    const std::string divisionByZero = "division by zero in ";
    const std::string notFinite = ", and an expression must give a finite number";
    const double inf = INFINITY;
    const Case cases[] = {
        // The sign of zero.
        {"-0*mm", Direct, -0.0, ""},
        {"-(0)", Direct, -0.0, ""},
        {"0*-1", Direct, -0.0, ""},
        {"-0/1", Direct, -0.0, ""},
        {"MinusZero", Direct, -0.0, ""},
        {"-MinusZero", Direct, 0.0, ""},
        {"0 - 0", Direct, 0.0, ""},
        {"-0 - 0", Direct, -0.0, ""},
        {"-0 + -0", Direct, -0.0, ""},
        {"+(-0)", Direct, -0.0, ""},
        // Results below the normal range are results; numbers there are not.
        {"1e-300/1e10", Direct, 1e-300 / 1e10, ""},
        {"Tiny*Tiny", Direct, 0.0, ""},
        {"-Tiny/Huge", Direct, -0.0, ""},
        {"Normal/2", Direct, DBL_MIN / 2, ""},
        {"4e-320*1e300", Evaluator, 0,
         "'4e-320' is below the smallest normal double (2.2250738585072014e-308), too small for an expression; a"
         " double written alone may be smaller"},
        {"1e-400*1", Evaluator, 0, "'1e-400' is out of the range of a double"},
        {"2.2250738585072014e-308*1", Evaluator, DBL_MIN, ""},
        // The top of the range.
        {"1.7976931348623157e308*1", Direct, DBL_MAX, ""},
        {"1.7976931348623158e308", Direct, DBL_MAX, ""},
        {"1.7976931348623159e308*1", Evaluator, 0, "'1.7976931348623159e308' is out of the range of a double"},
        {"Max*2", Evaluator, 0, "'Max*2' gives inf" + notFinite},
        {"-Max - Max", Evaluator, 0, "'-Max - Max' gives -inf" + notFinite},
        {"1e308*10/10", Evaluator, 0, "'1e308*10/10' gives inf" + notFinite},
        {"1/(1e300*1e300)", Direct, 0.0, ""},
        {"(Huge*Huge) - (Huge*Huge)", Evaluator, 0,
         "'(Huge*Huge) - (Huge*Huge)' gives " + ModuleTextFileIO::toString<double>(inf - inf, 17) + notFinite},
        // Division by zero, of either sign, at the '/'.
        {"1/0", Evaluator, 0, divisionByZero + "'1/0'"},
        {"1 / -0", Evaluator, 0, divisionByZero + "'1 / -0'"},
        {"0/0", Evaluator, 0, divisionByZero + "'0/0'"},
        {"2*cm/(2 - 2)", Evaluator, 0, divisionByZero + "'2*cm/(2 - 2)'"},
        {"1/Zero", Evaluator, 0, divisionByZero + "'1/Zero'"},
        {"1/MinusZero", Evaluator, 0, divisionByZero + "'1/MinusZero'"},
        {"Tiny/Huge/Huge/Huge", Direct, 0.0, ""},
        {"1/(Tiny/Huge/Huge)", Evaluator, 0, divisionByZero + "'1/(Tiny/Huge/Huge)'"},
        // The order of the operations is the evaluator's, each rounded.
        {"1e16 + 1 + 1", Direct, 1e16, ""},
        {"1 + 1 + 1e16", Direct, 1e16 + 2, ""},
        {"0.1*3/3", Direct, 0.1 * 3 / 3, ""},
        {"0.1*(3/3)", Direct, 0.1, ""},
        {"2 - 3*4/5 + 6", Direct, 2 - 3.0 * 4 / 5 + 6, ""},
        {"TWOPI*rad", Direct, 2 * M_PI, ""},
        {"2*Pitch", Direct, 2 * 0.055, ""},
        {"360*deg", Direct, 360 * CLHEP::deg, ""},
        {"-3*deg", Direct, -3 * CLHEP::deg, ""},
        {"12.5*cm", Direct, 125, ""},
        // Numbers are rounded correctly: halfway cases go to even.
        {"9007199254740993*1", Direct, 9007199254740992.0, ""},
        {"9007199254740995*1", Direct, 9007199254740996.0, ""},
        {"0.1000000000000000055511151231257827021181583404541015625*1", Direct, 0.1, ""},
        // Not the direct forms: the evaluator's, as before.
        {"2^3*mm", Evaluator, 8, ""},
        {"sqrt(4)*cm", Evaluator, 20, ""},
        {"pi", Direct, M_PI, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        for (bool bracketed : {false, true}) {
            const std::string_view text(c.expression);
            const Outcome general =
                outcome([&](std::size_t& pos) { return detail::readWithEvaluator(text, pos, bracketed, constants, evaluator); });
            const Outcome both =
                outcome([&](std::size_t& pos) { return detail::readExpression(text, pos, bracketed, constants, evaluator); });
            EXPECT_EQ(both, general);
            std::size_t pos = 0;
            detail::Expression read;
            EXPECT_EQ(detail::readDirectly(text, pos, bracketed, constants, read), c.way == Direct);
            if (c.message.empty()) {
                EXPECT_TRUE(general.ok) << general;
                EXPECT_EQ(general.value, bits(c.value)) << general;
                EXPECT_EQ(general.end, c.expression.size());
            } else {
                EXPECT_EQ(general.shown, c.message);
            }
        }
    }
}

}  // namespace
