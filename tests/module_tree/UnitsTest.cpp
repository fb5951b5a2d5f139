// Units.h: the public unit table is the one files are read with, an
// expression evaluated on its own gives the double a file stores for it,
// and every refusal carries the reader's reason with its place in the text.
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <CLHEP/Units/SystemOfUnits.h>

#include "KelmModule.h"
#include "TestSupport.h"
#include "Units.h"

using namespace VARN;
using namespace VARN::testing;

namespace {

// What a file stores for `double d = <text>`.
double readDouble(const std::string& text) {
    // The module text includes nothing, so the source given to the parser stays empty.
    MemorySource none;
    // The line break after the text ends any # comment in it; without that break, a text such as
    // "12 * mm  # a comment" would swallow the closing brace. A text the reader refuses leaves
    // here as a ModuleFileError, which the caller has to expect.
    return ModuleTextFileIO::parse("module A {\n    double d = " + text + "\n}\n", "units.module", none)
        ->propertyDoubleThis("d");
}

// Compares representations, because == calls 0.0 and -0.0 equal and would hide a lost sign.
bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(PublicUnits, AreTheUnitsFilesAreReadWithEachOnce) {
    // Holds views, not copies, so the names' bytes must outlive the loop; the size is read again
    // at the end.
    std::set<std::string_view> names;
    for (const Unit& unit : units()) {
        SCOPED_TRACE(std::string(unit.name));
        EXPECT_TRUE(names.insert(unit.name).second) << "listed twice";
        // The unit's name alone is a whole expression, so the table's value must come back exactly
        // from both the file reader and the evaluator.
        EXPECT_EQ(readDouble(std::string(unit.name)), unit.value);
        EXPECT_EQ(evaluateExpression(unit.name), unit.value);
    }
    // The library's system: lengths in mm, energies in MeV, times in ns.
    auto valueOf = [](std::string_view name) {
        // The first entry with the name wins, which is enough because the loop above fails on
        // duplicates.
        for (const Unit& unit : units())
            if (unit.name == name) return unit.value;
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and 0.0 goes back, which then fails the comparison as well.
        ADD_FAILURE() << "no unit " << name;
        return 0.0;
    };
    // The loop above would pass on an empty table; these lookups would not. They also pin the
    // scale itself, which the loop only checks for agreement.
    EXPECT_EQ(valueOf("cm"), 10.0);
    EXPECT_EQ(valueOf("GeV"), 1000.0);
    EXPECT_EQ(valueOf("pascal"), CLHEP::hep_pascal);
    EXPECT_EQ(units().size(), names.size());
}

TEST(EvaluateExpression, GivesTheDoubleAFileStores) {
    // The list is not sorted into accepted and refused texts: the file reader decides for each one
    // at run time, and the evaluator has to follow it.
    const char* texts[] = {
        "1.2*m", "90*deg", "55*um", "-0", "-0*mm", "3.8*tesla", "120*GeV", "1/3", "2^0.5", "2**-1",
        "sqrt(2)*cm", "atan2(1, 2)", "sin(30*deg)", "min(-1, 2) + max(-1, 2) + abs(-3)", "2*pi*rad", "e", "gamma",
        "(1 + 2) * 3", "-(2*mm)", "1e-300*1e-10", "1.7976931348623157e308", "  12*mm  ",
        "12 * mm  # a comment", "1 +\n2", "(1\n+ 2)", "1200.0", "0x", "1.5*m - 25*cm",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        double expected = 0;
        try {
            // Only the file read stands inside the try. If the evaluator throws on a text that the
            // file accepted, nothing here catches it and the test fails.
            expected = readDouble(text);
        } catch (const ModuleFileError& error) {
            // Texts a file refuses are refused here too.
            EXPECT_THROW(evaluateExpression(text), EvaluationError) << error.what();
            // There is no stored double to compare with; expected still holds its initial 0.
            continue;
        }
        EXPECT_TRUE(sameBits(evaluateExpression(text), expected)) << evaluateExpression(text) << " " << expected;
    }
    // Worked from left to right: 12 times 1 is 12, and 12 divided by 10 is 1.2.
    EXPECT_EQ(evaluateExpression("12*mm / cm"), 1.2);
    // Needs signbit, since -0 compares equal to 0.
    EXPECT_TRUE(std::signbit(evaluateExpression("-0")));
}

TEST(EvaluateExpression, RefusesWithTheReadersReasonAndThePlace) {
    const std::string unknown = ": it is not a unit, pi, e or gamma (an expression evaluated on its own has no constants)";
    struct Case {
        std::string text;
        // Both count from 1, and the column starts again after a line break. An error at the end
        // of the text points one past its last byte: "1 +" has three bytes and gives column 4.
        std::size_t line, column;
        std::string reason;
    };
    // The place is that of the token at fault, so a division by zero points at its operator
    // (column 2 in "1/0") and a failing function at its name.
    const Case cases[] = {
        {"12*cmm", 1, 4, "unknown name 'cmm'" + unknown},
        {"2*Pitch", 1, 3, "unknown name 'Pitch'" + unknown},
        {"", 1, 1, "expected an expression, found an empty text"},
        {"  # nothing", 1, 12, "expected an expression, found only blanks and comments"},
        {"1 +", 1, 4, "expected a number, a name or '(' in an expression, found the end of the expression"},
        {"sqrt(2", 1, 7, "expected ',' or ')' after an argument of 'sqrt', found the end of the expression"},
        {"12 mm", 1, 4,
         "'mm' is a unit and stands where an operator or the end of the expression is due; a value in a unit is "
         "written with *, as in 12*mm"},
        {"12mm", 1, 1, "'12mm' is not a number; write 12*mm"},
        {"1 2", 1, 3, "expected an operator or the end of the expression, found '2'"},
        {"1\n+ 2", 2, 1,
         "expected an operator or the end of the expression, found '+'; an expression goes on to the next line "
         "only after an operator or inside parentheses"},
        {"1 +\n2 *\n\"x\"", 3, 1, "expected a number, a name or '(' in an expression, found a string"},
        {"1/0", 1, 2, "division by zero in '1/0'"},
        {"sqrt(-1)", 1, 1,
         "'sqrt' cannot be calculated here: its argument is outside its domain, or the result is out of the range "
         "of a double"},
        {"1e308*10", 1, 1, "'1e308*10' gives inf, and an expression must give a finite number"},
        {"inf", 1, 1, "'inf' cannot be used in an expression, which must give a finite number"},
        // A double property may hold one written alone; an expression not.
        {"4.9e-324", 1, 1,
         "'4.9e-324' is below the smallest normal double (2.2250738585072014e-308), too small for an expression; a "
         "double written alone may be smaller"},
        {"1 < 2", 1, 3,
         "'<' is a comparison, and expressions have no comparisons or logic: their operators are + - * / and ^ "
         "(or **)"},
        {"sqrt", 1, 1, "'sqrt' is a function; write sqrt(...)"},
        {"mm(2)", 1, 1, "'mm' is not a function; write * to multiply by it"},
        {"--1", 1, 2, "two signs in a row; write one, or put the second and what it signs in parentheses"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            double value = evaluateExpression(c.text);
            // Getting here means the text was accepted; the value is printed to show what it was
            // taken for.
            ADD_FAILURE() << "gave " << value;
        } catch (const EvaluationError& error) {
            // The reason stands without the quoted text and the place, which what() adds around
            // it.
            EXPECT_EQ(error.reason(), c.reason);
            EXPECT_EQ(error.line(), c.line);
            EXPECT_EQ(error.column(), c.column);
        }
    }
}

// Covers the three shapes of the message: one line, several lines, and a text too long to quote
// whole. In the second, a tab counts as one column, so in "\t2 x" the x is at column 4.
TEST(EvaluateExpression, QuotesTheTextAsTheLibrarysMessagesDo) {
    auto what = [](const std::string& text) {
        try {
            evaluateExpression(text);
        } catch (const EvaluationError& error) {
            // Copied into a string, because the exception is gone once the handler is left.
            return std::string(error.what());
        }
        return std::string("no error");
    };
    EXPECT_EQ(what("12*cmm"), "bad expression '12*cmm' at column 4: " + std::string("unknown name 'cmm': it is not a "
                                                                                     "unit, pi, e or gamma (an "
                                                                                     "expression evaluated on its "
                                                                                     "own has no constants)"));
    // A text of more than one line gives the line; line breaks and tabs are
    // shown escaped, so the message stays on one line.
    EXPECT_EQ(what("1 +\n\t2 x"), "bad expression '1 +\\x0a\\x092 x' at line 2, column 4: expected an operator or "
                                  "the end of the expression, found 'x'");
    // A long text is cut at 40 bytes; the column still counts in the whole.
    const std::string longer = "1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10 + 11 + 12*cmm";
    // The unknown name is the last three bytes of the text, so its column, counted from 1, is the
    // size minus 2: 52 bytes give column 50, beyond the 40 that are quoted.
    EXPECT_EQ(what(longer), "bad expression '" + longer.substr(0, 40) + "...' at column " +
                                std::to_string(longer.size() - 2) + ": unknown name 'cmm': it is not a unit, pi, e or "
                                "gamma (an expression evaluated on its own has no constants)");
}

TEST(EvaluateExpression, KeepsTheFilesLimits) {
    // Pins the nesting limit from both sides: 65 parentheses deep is refused, 64 still evaluates.
    std::string deep = std::string(65, '(') + "1" + std::string(65, ')');
    EXPECT_THROW(evaluateExpression(deep), EvaluationError);
    EXPECT_EQ(evaluateExpression(std::string(64, '(') + "1" + std::string(64, ')')), 1.0);
    // Grows by two bytes from one, so it stops at 1048577, a single byte over the limit. It has no
    // blanks, which would not count.
    std::string huge = "1";
    while (huge.size() <= (std::size_t(1) << 20)) huge += "+1";
    try {
        evaluateExpression(huge);
        ADD_FAILURE() << "a text of more than 1 MiB was evaluated";
    } catch (const EvaluationError& error) {
        EXPECT_EQ(error.reason(), "expression longer than 1048576 bytes (blanks and comments not counted)");
        // The refusal concerns the text as a whole, so it points at the start and not at the byte
        // that passed the limit.
        EXPECT_EQ(error.column(), 1u);
    }
}

}  // namespace
