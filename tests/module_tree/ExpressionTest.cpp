// Expressions in module files: the units are CLHEP's own constants, the
// evaluator's functions are there under their argument counts, values are
// stored as the property store writes them, the grammar and its
// precedence, the scope of constants, every error as one table, deep and
// long expressions, numbers under a decimal-comma locale, and reads that
// share nothing.
#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <CLHEP/Units/PhysicalConstants.h>
#include <CLHEP/Units/SystemOfUnits.h>

#include "KelmModule.h"
#include "TestSupport.h"
#include "detail/Expressions.h"

using namespace VARN;
using namespace VARN::testing;
using Map = std::map<std::string, std::string>;

namespace {

// Parses under the root name "units.module", so errors raised through this helper start with that
// name. The tests that compare a whole message, such as the one for an expression that is too
// long, spell that prefix out.
std::unique_ptr<KelmModule> read(const std::string& text, ModuleFileSource& files) {
    return ModuleTextFileIO::parse(text, "units.module", files);
}

// For texts without an include: the source is empty and lives only for the call, while the
// returned tree is owned by the caller.
std::unique_ptr<KelmModule> read(const std::string& text) {
    MemorySource none;
    return read(text, none);
}

// The stored text of `double d = <value>`.
std::string storedDouble(const std::string& value) {
    // The value is pasted in as it stands, so a '#' comment at its end would swallow the closing
    // brace; callers pass none. The text in the property map is what comes back, before any
    // conversion to a number, and at() throws if the property was not stored.
    return read("module A { double d = " + value + " }")->doubleProperties.at("d");
}

// Goes the whole way round: the expression is evaluated, written as text into the property map and
// converted back to a double. An exact comparison with the result therefore also checks that the
// stored text has enough digits. The value begins at column 23 of the line, which is where errors
// about a whole expression point.
double readDouble(const std::string& value) {
    return read("module A { double d = " + value + " }")->propertyDoubleThis("d");
}

// Takes the precision in force at the moment of the call, so expected texts follow the same
// setting as the parser. Under a PrecisionGuard the same double gives a shorter text.
std::string asStored(double value) { return ModuleTextFileIO::toString<double>(value, KelmModule::precision); }

// Compares the evaluator's unit table with the names found in the CLHEP header text, as two lists
// in order. A unit that is missing, added or in another place fails the test.
TEST(Units, AreEveryConstantOfSystemOfUnitsUnderItsOwnName) {
    // The header itself says which units there are.
    std::ifstream header(KELM_CLHEP_UNITS_HEADER);
    // Stops here if the header cannot be opened, since the scan would otherwise find no
    // declaration and the comparison below would fail with a misleading list.
    ASSERT_TRUE(header) << KELM_CLHEP_UNITS_HEADER;
    std::stringstream text;
    text << header.rdbuf();
    const std::string source = text.str();
    std::vector<std::string> declared;
    const std::string declaration = "static const double";
    // Each round starts the search at the end of the last name's declaration keyword, because the
    // body moves 'at' past it; without that step the same match would be found forever.
    for (std::size_t at = source.find(declaration); at != std::string::npos; at = source.find(declaration, at)) {
        at += declaration.size();
        while (source[at] == ' ') ++at;
        // The name runs over letters, digits and '_'. Both scans stop at the end of the text too,
        // as indexing a string at its size gives a null character, which is neither a blank nor
        // part of a name. From "static const double  mm2 = ..." this takes "mm2".
        std::size_t end = at;
        while (std::isalnum(static_cast<unsigned char>(source[end])) || source[end] == '_') ++end;
        std::string name = source.substr(at, end - at);
        // The header's variable is hep_pascal, while the table, like user code, calls the unit
        // pascal; without this mapping the two lists would differ in that one entry.
        declared.push_back(name == "hep_pascal" ? "pascal" : name);
    }
    std::vector<std::string> ours;
    for (const detail::UnitRow& unit : detail::units()) ours.emplace_back(unit.name);
    // Comparing the vectors whole checks names, count and order at once.
    EXPECT_EQ(ours, declared);

    // Each reads as the value of its row, so nothing of the evaluator's
    // own set (its degree, say) stands in for one.
    for (const detail::UnitRow& unit : detail::units()) {
        SCOPED_TRACE(std::string(unit.name));
        // Exact equality on purpose: a unit that is off in its last digit is a different constant.
        EXPECT_EQ(readDouble(std::string(unit.name)), unit.value);
    }
}

// Checks values against the compiled CLHEP constants instead of the evaluator's own table, so an
// error shared by the table and the reader would still show. All comparisons of doubles are exact,
// with no tolerance.
TEST(Units, AreExactlyTheDoublesOfACxxProgramUsingClhep) {
    struct Case {
        const char* name;
        double value;
    };
    const Case cases[] = {
        {"mm", CLHEP::mm},       {"cm", CLHEP::cm},         {"m", CLHEP::m},           {"km", CLHEP::km},
        {"um", CLHEP::um},       {"nm", CLHEP::nm},         {"mm2", CLHEP::mm2},       {"cm3", CLHEP::cm3},
        {"rad", CLHEP::rad},     {"mrad", CLHEP::mrad},     {"deg", CLHEP::deg},       {"degree", CLHEP::degree},
        {"sr", CLHEP::sr},       {"ns", CLHEP::ns},         {"s", CLHEP::s},           {"ms", CLHEP::ms},
        {"eV", CLHEP::eV},       {"keV", CLHEP::keV},       {"MeV", CLHEP::MeV},       {"GeV", CLHEP::GeV},
        {"TeV", CLHEP::TeV},     {"tesla", CLHEP::tesla},   {"gauss", CLHEP::gauss},   {"kelvin", CLHEP::kelvin},
        {"kg", CLHEP::kg},       {"g", CLHEP::g},           {"pascal", CLHEP::pascal}, {"bar", CLHEP::bar},
        {"volt", CLHEP::volt},   {"ampere", CLHEP::ampere}, {"hertz", CLHEP::hertz},   {"perCent", CLHEP::perCent},
        {"pi", CLHEP::pi},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(readDouble(c.name), c.value);
        // The product must come from the same single multiplication of doubles that C++ does. A
        // unit can read correctly alone and still be off by a last digit here if the evaluator
        // scaled it in another way.
        EXPECT_EQ(readDouble(std::string("2.5*") + c.name), 2.5 * c.value);
    }
    // The evaluator's own system of units, set from SI constants, gives
    // 119999.99999999997 and 0.0037999999999999991 here, and has no um.
    EXPECT_EQ(storedDouble("120*GeV"), "120000");
    EXPECT_EQ(readDouble("3.8*tesla"), 3.8 * CLHEP::tesla);
    // With the millimetre as 1, tesla is 0.001, so 3.8*tesla must be stored as 0.0038 and not as a
    // neighbouring double with a long tail of digits.
    EXPECT_EQ(storedDouble("3.8*tesla"), "0.0038");
    EXPECT_EQ(storedDouble("55*um"), "0.055");
    EXPECT_EQ(storedDouble("1.2*m"), "1200");
}

// Walks the function table and calls each entry once with its own argument count and once with the
// other one, then compares some results with the C++ library.
TEST(StandardFunctions, AreTheEvaluatorsUnderTheirArgumentCounts) {
    // A function the evaluator did not have under that count would be
    // refused by it, not by the reader.
    for (const detail::FunctionRow& function : detail::standardFunctions()) {
        std::string name(function.name);
        // An entry that does not take one argument is called with two; a function of three would
        // need another case here. The arguments 0.5 and 0.25 lie inside the domain of the listed
        // functions, asin, acos and log included, so a throw means the function is unknown or its
        // count is wrong.
        std::string arguments = function.arguments == 1 ? "(0.5)" : "(0.5, 0.25)";
        SCOPED_TRACE(name + arguments);
        EXPECT_NO_THROW(readDouble(name + arguments));
        std::string wrong = function.arguments == 1 ? "(0.5, 0.25)" : "(0.5)";
        // Looks only for the part of the message that speaks of the count, so that a refusal for
        // another reason does not pass as the right one.
        EXPECT_NE(moduleFileError([&] { readDouble(name + wrong); }).find("' takes "), std::string::npos);
    }
    EXPECT_EQ(readDouble("sqrt(2)"), std::sqrt(2.0));
    EXPECT_EQ(readDouble("atan2(1, 2)"), std::atan2(1.0, 2.0));
    EXPECT_EQ(readDouble("pow(2, 0.5)"), std::pow(2.0, 0.5));
    EXPECT_EQ(readDouble("2^0.5"), std::pow(2.0, 0.5));
    EXPECT_EQ(readDouble("sin(30*deg)"), std::sin(30 * CLHEP::deg));
    // -1 + 2 + 3 = 4: the negative arguments show that a sign is accepted at the start of an
    // argument and that min and max are not swapped.
    EXPECT_EQ(readDouble("min(-1, 2) + max(-1, 2) + abs(-3)"), 4.0);
    EXPECT_EQ(readDouble("e"), std::exp(1.0));
}

// Constants, units, ints, vectors and a nested module in one file. The expected values show that a
// constant holds a computed value and not its text, and that a nested block sees the constants
// around it.
TEST(Expressions, ReadAsTheExampleOfTheDocumentation) {
    std::unique_ptr<KelmModule> tracker = read(
        "module Tracker {\n"
        "    constant Pitch     = 55*um\n"
        "    constant Layers    = 6\n"
        "    double     Length   = 1.2*m\n"
        "    double     Tilt     = 90*deg\n"
        "    int        Channels = Layers*1024\n"
        "    hep3vector Position = (0, 0, -2.5*m + 10*cm)\n"
        "    double     Width    = 512*Pitch\n"
        "    module Layer { double Radius = 30*mm + 2*Pitch }\n"
        "}\n");
    // Width is written as 512 * (55 * um) because Pitch is calculated first and then multiplied;
    // grouping the factors differently could round differently in the last digit.
    EXPECT_EQ(tracker->doubleProperties, (Map{{"Length", "1200"},
                                              {"Tilt", asStored(90 * CLHEP::deg)},
                                              {"Width", asStored(512 * (55 * CLHEP::um))}}));
    EXPECT_EQ(tracker->intProperties, (Map{{"Channels", "6144"}}));
    // -2.5*m + 10*cm is -2500 + 100 = -2400, while the two plain zeros keep their text.
    EXPECT_EQ(tracker->hep3VectorProperties, (Map{{"Position", "(0,0,-2400)"}}));
    // An assertion that ends the test, since the next line indexes the vector.
    ASSERT_EQ(tracker->daughters.size(), 1u);
    EXPECT_EQ(tracker->daughters[0]->doubleProperties, (Map{{"Radius", asStored(30.0 + 2 * 0.055)}}));
    // Constants are not properties.
    EXPECT_EQ(tracker->stringProperties, Map{});
    EXPECT_EQ(tracker->boolProperties, Map{});
}

// Two rules side by side: a number standing alone keeps the text of the file, and anything
// calculated is written anew at the store's precision.
TEST(Expressions, KeepPlainNumbersAsWrittenAndStoreValuesAsThePropertyStoreDoes) {
    std::unique_ptr<KelmModule> plain = read(
        "module A { double a = 1.50 double b = +1e3 int c = 007 int d = +3 hep3vector v = (1.50, 2*m, +3)\n"
        "  double e = (1.50) double f = 0.1*3 int g = 2e3 int h = 1.0 int i = -2^31 int j = 7/7 }");
    // "1.50" and "+1e3" stay as written, but "(1.50)" is an expression because of its parentheses
    // and is written as 1.5.
    EXPECT_EQ(plain->doubleProperties, (Map{{"a", "1.50"}, {"b", "+1e3"}, {"e", "1.5"}, {"f", asStored(0.1 * 3)}}));
    // An int may be calculated in doubles as long as the result is whole and fits: 2e3 gives 2000,
    // 1.0 gives 1 and 7/7 gives 1. -2^31 is -(2^31) = -2147483648, the smallest int. Spellings
    // that are ints already, such as 007 and +3, are kept.
    EXPECT_EQ(plain->intProperties,
              (Map{{"c", "007"}, {"d", "+3"}, {"g", "2000"}, {"h", "1"}, {"i", "-2147483648"}, {"j", "1"}}));
    // The rule holds for each component by itself: the first and third keep their text, and only
    // 2*m is calculated.
    EXPECT_EQ(plain->hep3VectorProperties, (Map{{"v", "(1.50,2000,+3)"}}));
    // 0.1*3 is 0.30000000000000004 as a double, so the default precision must give 17 significant
    // digits; with fewer, the value read back would be another double.
    EXPECT_EQ(plain->propertyDoubleThis("f"), 0.1 * 3);

    // At the library's precision of the moment, as setProperty writes.
    PrecisionGuard three(3);
    std::unique_ptr<KelmModule> coarse =
        read("module A { double d = 1/3 double p = 0.333333 hep3vector v = (2/3, 1, 0) }");
    // 1/3 is cut to three digits, but the plain 0.333333 keeps its six, as the precision applies
    // only to values the parser writes itself.
    EXPECT_EQ(coarse->doubleProperties, (Map{{"d", "0.333"}, {"p", "0.333333"}}));
    EXPECT_EQ(coarse->hep3VectorProperties, (Map{{"v", "(0.667,1,0)"}}));
}

// One table of expressions with their values, each checked as stored text and by its sign,
// followed by texts that test where an expression may continue and where it ends.
TEST(Expressions, FollowTheUsualPrecedenceAndTheGrammarOfTheDocumentation) {
    struct Case {
        std::string expression;
        double value;
    };
    // A leading sign binds more loosely than a power but may follow an operator: "-2^2" is -(2^2)
    // = -4, "2^-1" is 0.5, and "8/-2^2" is 8/(-4) = -2. "10 - 4 - 3" is 3 because equal operators
    // group from the left. "5.*cm" must be split after the point, giving 5 times 10.
    const Case cases[] = {
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"10/4", 2.5},
        {"10 - 4 - 3", 3},
        {"2*3/4", 1.5},
        {"-2^2", -4},
        {"2^-1", 0.5},
        {"2**3", 8},
        {"2*3^2", 18},
        {"2^3*2", 16},
        {"(2^3)^2", 64},
        {"2^(3^2)", 512},
        {"-(2)^2", -4},
        {"2*-3", -6},
        {"1--1", 2},
        {"1 - +1", 0},
        {"+m", 1000},
        {"sqrt (4)", 2},
        {"1.5e3*mm", 1500},
        {".5*m", 500},
        {"5.*cm", 50},
        {"2e-3 * km", 2000},
        {"1e5-1", 99999},
        {"2 *   # a comment after an operator\n  3", 6},
        {"(1 +\n 2\n)", 3},
        {"min(1,\n 2)", 1},
        // The sign of zero, which the evaluator's own minus loses.
        {"-0*m", -0.0},
        {"-(0)", -0.0},
        {"2*-0", -0.0},
        {"+(-0*m)", -0.0},
        {"-2^-2", -0.25},
        {"8/-2^2", -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // The closing brace goes on a line of its own, so a line break ends the expression in each
        // case; the cases with line breaks inside go on only after an operator or within
        // parentheses.
        std::unique_ptr<KelmModule> module = read("module A {\n  double d = " + c.expression + "\n}");
        EXPECT_EQ(module->doubleProperties.at("d"), asStored(c.value));
        // -0.0 and 0.0 compare equal, so the sign bit is checked separately, on the value read
        // back from the stored text.
        EXPECT_EQ(std::signbit(module->propertyDoubleThis("d")), std::signbit(c.value));
    }
    // Components of a 3-vector are inside its parentheses: line breaks and
    // comments may stand anywhere in them.
    std::unique_ptr<KelmModule> vector = read("module A { hep3vector v = (1*m,  # x\n 2\n * cm, -3 /\n 2) }");
    // 1*m is 1000, 2*cm is 20 and -3/2 is -1.5; the last is not divided as whole numbers.
    EXPECT_EQ(vector->hep3VectorProperties.at("v"), "(1000,20,-1.5)");
    // Several properties on a line, expressions among them.
    std::unique_ptr<KelmModule> line = read("module A { double a = 2*m double b = 3 int n = 2*3 bool x = true }");
    // Nothing separates the properties: an expression ends where the next word is not an operator,
    // so "2*m double b" ends after m.
    EXPECT_EQ(line->doubleProperties, (Map{{"a", "2000"}, {"b", "3"}}));
    EXPECT_EQ(line->intProperties, (Map{{"n", "6"}}));
}

// First a tree where a name is defined several times, each property telling which definition it
// saw, then the uses outside a constant's scope as a table of errors.
TEST(Constants, AreSeenAfterTheirDefinitionInTheirBlockAndTheBlocksInIt) {
    MemorySource files;
    // The included file defines and uses a constant of the includer's
    // name: the includer's own value must be the one it sees afterwards.
    files.files["part.module"] = "module Part { constant X = 5 double d = X }";
    std::unique_ptr<KelmModule> top = read(
        "module Top {\n"
        "  constant X = 2\n"
        "  constant Y = X*3           # from one defined before\n"
        "  double a = X + Y\n"
        "  module Inner {\n"
        "    double b = X             # from the block around it\n"
        "    constant X = 10          # hides the outer one in this block\n"
        "    double c = X\n"
        "    module Deepest { double d = X*Y }\n"
        "  }\n"
        "  include \"part.module\"\n"
        "  double e = X               # the outer one again\n"
        "  module Sibling { constant Z = 1 double f = Z }\n"
        "}\n",
        files);
    // X is 2 and Y is 6, so a is 8. That e is still 2 shows that neither the inner block's X = 10
    // nor the included file's X = 5 replaced the outer one.
    EXPECT_EQ(top->doubleProperties, (Map{{"a", "8"}, {"e", "2"}}));
    // Inner, Part and Sibling in the order of the text: an included module takes its place among
    // the daughters where the include stands.
    ASSERT_EQ(top->daughters.size(), 3u);
    const KelmModule& inner = *top->daughters[0];
    // b is read before the inner definition and still sees the outer 2; a block's own constant
    // counts only from its definition on.
    EXPECT_EQ(inner.doubleProperties, (Map{{"b", "2"}, {"c", "10"}}));
    // 10*6 = 60: X is the nearest one, while Y keeps the 6 it was given when the outer X was 2.
    // Constants are calculated once, where they are defined, and are not worked out again when a
    // name is hidden.
    EXPECT_EQ(inner.daughters[0]->doubleProperties, (Map{{"d", "60"}}));
    EXPECT_EQ(top->daughters[1]->doubleProperties, (Map{{"d", "5"}}));
    EXPECT_EQ(top->daughters[2]->doubleProperties, (Map{{"f", "1"}}));

    const std::string unknown = ": it is not a unit, pi, e or gamma, nor a constant defined earlier in this module or"
                                " in a module around it in this file";
    files.files["uses.module"] = "module Uses { double d = X }";
    // A constant ends with its block, so neither the enclosing module nor a sibling sees it. An
    // error in an included file names that file first and then the position of the include. In the
    // last case B may define X again because it is another block; only the second X in A itself is
    // a duplicate.
    const std::vector<ReadErrorCase> cases = {
        {"module A { double d = X constant X = 1 }", "top.module:1:23: unknown name 'X'" + unknown},
        {"module A { module B { constant X = 1 } double d = X }", "top.module:1:51: unknown name 'X'" + unknown},
        {"module A { module B { constant Z = 1 } module C { double d = Z } }",
         "top.module:1:62: unknown name 'Z'" + unknown},
        // An included file sees none of the includer's constants...
        {"module A { constant X = 1 include \"uses.module\" }",
         "uses.module:1:26: unknown name 'X'" + unknown + "\n    included from top.module:1:27"},
        // ...nor the includer the included file's.
        {"module A { include \"part.module\" double d = X }", "top.module:1:45: unknown name 'X'" + unknown},
        {"module A {\n  constant X = 1\n  module B { constant X = 2 }\n  constant X = 3\n}",
         "top.module:4:12: constant 'X' is defined twice in module 'A'; first defined at top.module:2:12"},
    };
    // The root name given here must be the one in the expected messages, and 'files' must already
    // hold the included modules.
    expectReadErrors(cases, files, "top.module");
}

// Constants live only while a text is parsed: they leave no trace in the tree or its dump, and are
// unknown both to a later read and to reads running at the same time.
TEST(Constants, AreNotStoredAndDoNotReachAnotherRead) {
    std::unique_ptr<KelmModule> first = read("module A { constant Depth = 4*cm double d = Depth }");
    EXPECT_EQ(first->doubleProperties, (Map{{"d", "40"}}));
    // The dump shows the calculated 40 and no constant, so a tree written out this way no longer
    // depends on the definition.
    EXPECT_EQ(first->dumpText(), "module A {\n    double     d = 40\n}\n");
    // The name was defined in the read just before, so any state kept between reads would make
    // this one succeed.
    EXPECT_NE(moduleFileError([] { read("module B { double d = Depth }"); }).find("unknown name 'Depth'"),
              std::string::npos);

    // Reads at the same time, with a constant of the same name each.
    std::vector<std::string> failures(8);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t) {
        // 't' is captured by value because the loop changes it while threads start. Each thread
        // writes only its own slot of 'failures', and the vector is not resized while they run, so
        // no lock is needed.
        threads.emplace_back([t, &failures] {
            for (int round = 0; round < 50; ++round) {
                // Rounds stay below 50, so t * 100 + round differs for each pair: thread 3 in
                // round 7 uses 307, which no other thread does. A value leaking from another read
                // is therefore recognisable.
                std::string value = std::to_string(t * 100 + static_cast<std::size_t>(round));
                std::unique_ptr<KelmModule> module;
                // An exception leaving a thread's function would end the whole program, so it is
                // turned into a message for the main thread to report.
                try {
                    module = read("module T { constant V = " + value + " module In { double d = V*mm } }");
                } catch (const std::exception& error) {
                    failures[t] = error.what();
                    return;
                }
                // The millimetre is 1, so V*mm must be stored as the very digits of the constant
                // and the texts can be compared directly.
                if (module->daughters[0]->doubleProperties.at("d") != value) {
                    failures[t] = "read " + module->daughters[0]->doubleProperties.at("d") + " for " + value;
                    return;
                }
            }
        });
    }
    // The slots may be read only after all threads have been joined.
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// Each row pairs a text with its whole message, position included. A wrong name, operator or call
// is reported at its own column; a fault of the result as a whole is reported where the expression
// starts and quotes it as written.
TEST(Expressions, RefuseWhatIsWrongAtTheExpressionSayingWhatIsWrong) {
    const std::string unknown = ": it is not a unit, pi, e or gamma, nor a constant defined earlier in this module or"
                                " in a module around it in this file";
    // Follows the quoted word, which is matched in any of the spellings used here, inf and NaN,
    // and repeated as the file wrote it.
    const std::string notFinite = " cannot be used in an expression, which must give a finite number; a double may be"
                                  " written inf, -inf or nan on its own";
    // One text for two kinds of failure: sqrt(-1) has no real value, and log(0) would be minus
    // infinity.
    const std::string domain = " cannot be calculated here: its argument is outside its domain, or the result is out"
                               " of the range of a double";
    // Shared by (-8)^(1/3), where the exponent is not whole, and 10^400, which is beyond the
    // largest double. Both are reported at the '^', not at the start of the expression.
    const std::string power = "'^' cannot be calculated here: a negative number to a power that is not whole, zero to"
                              " a negative power, or a result out of the range of a double";
    const std::string nameRule = " cannot be the name of a constant, which holds only letters, digits and '_' and does"
                                 " not start with a digit";
    // Ends the messages for comparisons and for logical operators alike. Those rows use a plain
    // number, a unit, a vector component and a constant before the operator, as a value may end in
    // each of these places.
    const std::string noLogic = ", and expressions have no comparisons or logic: their operators are + - * / and ^"
                                " (or **)";
    // When a message changes, its row changes with it, as whole texts are compared. Columns count
    // from 1, and in "module A { double d = " the value starts at 23; an int's value starts at 20
    // and a vector's first component at 28.
    const std::vector<ReadErrorCase> cases = {
        // Names.
        {"module A { double d = 2*Pitchh }", "bad.module:1:25: unknown name 'Pitchh'" + unknown},
        {"module A { double d = foo(1) }",
         "bad.module:1:23: unknown function 'foo'; the functions are abs, min, max, sqrt, pow, sin, cos, tan, asin,"
         " acos, atan, atan2, sinh, cosh, tanh, exp, log, log10"},
        {"module A { double d = sqrt(1, 2) }", "bad.module:1:23: 'sqrt' takes 1 argument, not 2"},
        {"module A { double d = min(1) }", "bad.module:1:23: 'min' takes 2 arguments, not 1"},
        {"module A { double d = abs() }", "bad.module:1:23: 'abs' takes 1 argument, not 0"},
        {"module A { double d = 2*sqrt }", "bad.module:1:25: 'sqrt' is a function; write sqrt(...)"},
        {"module A { double d = mm(2) }", "bad.module:1:23: 'mm' is not a function; write * to multiply by it"},
        {"module A { double d = 2*inf }", "bad.module:1:25: 'inf'" + notFinite},
        {"module A { double d = NaN*2 }", "bad.module:1:23: 'NaN'" + notFinite},
        // Syntax.
        {"module A { double d = 2* }", "bad.module:1:26: expected a number, a name or '(' in an expression, found '}'"},
        {"module A { double d = (1 + 2 }", "bad.module:1:30: expected ')' to close a '(', found '}'"},
        {"module A { double d = min(1 2) }",
         "bad.module:1:29: expected ',' or ')' after an argument of 'min', found '2'"},
        {"module A { double d = 2 * -+3 }",
         "bad.module:1:28: two signs in a row; write one, or put the second and what it signs in parentheses"},
        {"module A { double d = 2^3^2 }",
         "bad.module:1:26: a power of a power: write (a^b)^c or a^(b^c), as the evaluator would read a^b^c as (a^b)^c"
         " where mathematics reads a^(b^c)"},
        // Comparisons and logic, which the evaluator has, at the operator
        // also after a plain number, where the value used to end silently.
        {"module A { double d = 2*m < 3 }", "bad.module:1:27: '<' is a comparison" + noLogic},
        {"module A { double d = 2 > 1 }", "bad.module:1:25: '>' is a comparison" + noLogic},
        {"module A { int n = 2>=1 }", "bad.module:1:21: '>=' is a comparison" + noLogic},
        {"module A { double d = 2 == 1 }", "bad.module:1:25: '==' is a comparison" + noLogic},
        {"module A { double d = 1.5 != 1 }", "bad.module:1:27: '!=' is a comparison" + noLogic},
        {"module A { double d = 1 && 0 }", "bad.module:1:25: '&&' is a logical operator" + noLogic},
        {"module A { int n = 1 || 0 }", "bad.module:1:22: '||' is a logical operator" + noLogic},
        {"module A { hep3vector v = (1 < 2, 0, 0) }", "bad.module:1:30: '<' is a comparison" + noLogic},
        {"module A { constant X = 2 > 1 }", "bad.module:1:27: '>' is a comparison" + noLogic},
        {"module A { bool b = 1 == 1 }", "bad.module:1:21: a bool is true or false (or 1 or 0), not an expression"},
        {"module A { double d = 2*m\n  + 3*cm }",
         "bad.module:2:3: expected a property, 'constant', 'module', 'include' or '}', found '+'; an expression goes"
         " on to the next line only after an operator or inside parentheses"},
        {"module A { double d = 12 mm }",
         "bad.module:1:26: 'mm' is a unit and stands where a property, 'constant', 'module', 'include' or '}' is due;"
         " a value in a unit is written with *, as in 12*mm"},
        // Numbers.
        {"module A { double d = 12mm }", "bad.module:1:23: '12mm' is not a double; write 12*mm"},
        {"module A { double d = 2*1.5e3mm }", "bad.module:1:25: '1.5e3mm' is not a number; write 1.5e3*mm"},
        {"module A { double d = 2*0x10 }", "bad.module:1:25: '0x10' is not a number"},
        {"module A { int n = 0x10 }", "bad.module:1:20: '0x10' is not an int"},
        {"module A { double d = 2*1e400 }", "bad.module:1:25: '1e400' is out of the range of a double"},
        {"module A { double d = 1e-310*m }",
         "bad.module:1:23: '1e-310' is below the smallest normal double (2.2250738585072014e-308), too small for an"
         " expression; a double written alone may be smaller"},
        {"module A { double d = 2*1,5 }", "bad.module:1:23: '2*1,5' is not a double: the decimal point is '.'"},
        // Calculation.
        {"module A { double d = 1*m / (2 - 2) }", "bad.module:1:27: division by zero in '1*m / (2 - 2)'"},
        {"module A { hep3vector v = (0, 0, sqrt(-1)) }", "bad.module:1:34: 'sqrt'" + domain},
        {"module A { double d = 1 + log(0) }", "bad.module:1:27: 'log'" + domain},
        {"module A { double d = (-8)^(1/3) }", "bad.module:1:27: " + power},
        {"module A { double d = 10^400 }", "bad.module:1:25: " + power},
        {"module A { double d = 1e300*1e300 }",
         "bad.module:1:23: '1e300*1e300' gives inf, and an expression must give a finite number"},
        // Ints.
        {"module A { int n = 1.5*2.5 }",
         "bad.module:1:20: '1.5*2.5' gives 3.75, which is not a whole number, as an int must be"},
        {"module A { int n = 1.5 }", "bad.module:1:20: '1.5' is not a whole number, as an int must be"},
        {"module A { int n = 2^31 }",
         "bad.module:1:20: '2^31' gives 2147483648, which is out of the range of an int (-2147483648 to 2147483647)"},
        {"module A { int n = 3e9 }",
         "bad.module:1:20: '3e9' is out of the range of an int (-2147483648 to 2147483647)"},
        // Constants.
        {"module A { constant mm = 2 }", "bad.module:1:21: constant 'mm' would hide the unit mm; choose another name"},
        {"module A { constant sqrt = 2 }",
         "bad.module:1:21: constant 'sqrt' would hide the function sqrt; choose another name"},
        {"module A { constant e = 2 }", "bad.module:1:21: constant 'e' would hide the constant e; choose another name"},
        {"module A { constant Inf = 2 }",
         "bad.module:1:21: constant 'Inf' would read as infinity or not-a-number where a double stands alone; choose"
         " another name"},
        {"module A { constant X = 1 constant X = 2 }",
         "bad.module:1:36: constant 'X' is defined twice in module 'A'; first defined at bad.module:1:21"},
        {"module A { constant \"X\" = 1 }",
         "bad.module:1:21: expected the name of the constant, a bare name such as Pitch, found a string"},
        {"module A { constant a-b = 1 }", "bad.module:1:21: 'a-b'" + nameRule},
        {"module A { constant 9a = 1 }", "bad.module:1:21: '9a'" + nameRule},
        {"module A { constant X 1 }", "bad.module:1:23: expected '=', found '1'"},
        {"module A { constant X = }", "bad.module:1:25: expected the value of constant 'X', found '}'"},
        {"module A { constant X = 1/0 }", "bad.module:1:26: division by zero in '1/0'"},
        // Expressions where only a plain value is allowed.
        {"module A { bool b = 1 + 0 }", "bad.module:1:21: a bool is true or false (or 1 or 0), not an expression"},
        {"module A { string s = \"a\" + \"b\" }", "bad.module:1:23: a string is one quoted string, not an expression"},
        {"module A { hep3vector v = (1, 2, 3)*m }",
         "bad.module:1:27: a 3-vector is not an expression; write a unit or a factor in each component, as in"
         " (0, 0, 2*m)"},
    };
    MemorySource none;
    // The rows contain no include, so an empty source is enough.
    expectReadErrors(cases, none, "bad.module");
}

// Tests both limits from each side: the deepest nesting and the longest text that are still read,
// and the first ones that are refused with the exact message.
TEST(Expressions, NestAndGrowOnlyAsFarAsTheEvaluatorCanFollow) {
    const std::size_t deepest = detail::maxExpressionNesting;
    // Writes one ")" for each level, so 'open' must contain exactly one "(". Three levels of
    // "abs(" around "-1" give "abs(abs(abs(-1)))".
    auto nested = [](std::size_t levels, const std::string& open, const std::string& inner) {
        std::string text;
        for (std::size_t i = 0; i < levels; ++i) text += open;
        text += inner;
        for (std::size_t i = 0; i < levels; ++i) text += ")";
        return text;
    };
    // Exactly at the limit, so a check that is off by one refuses it.
    EXPECT_EQ(readDouble(nested(deepest, "(", "1*m")), 1000.0);
    EXPECT_EQ(readDouble(nested(deepest, "abs(", "-1")), 1.0);
    // A power is a level, and so is a parenthesis after it.
    EXPECT_EQ(readDouble(nested(deepest / 2, "1^(", "1")), 1.0);
    const std::string tooDeep = "parentheses, function calls and powers nested deeper than " +
                                std::to_string(deepest) + " levels in one expression";
    // The error stands at the parenthesis that is one too many. With "(" that is column 23 +
    // deepest; with "sin(" each level takes four characters and the parenthesis is the fourth,
    // hence 26 + 4 * deepest. The text with a million levels must give the same column as the one
    // with a single level too many.
    const std::vector<ReadErrorCase> cases = {
        {"module A { double d = " + nested(deepest + 1, "(", "1") + " }",
         "bad.module:1:" + std::to_string(23 + deepest) + ": " + tooDeep},
        {"module A { double d = " + nested(deepest + 1, "sin(", "1") + " }",
         "bad.module:1:" + std::to_string(26 + 4 * deepest) + ": " + tooDeep},
        // Far deeper than any stack the evaluator could recurse in.
        {"module A { double d = " + nested(1000000, "(", "1") + " }",
         "bad.module:1:" + std::to_string(23 + deepest) + ": " + tooDeep},
    };
    MemorySource none;
    expectReadErrors(cases, none, "bad.module");

    // A long expression, up to what the evaluator is given at most.
    std::string sum = "0";
    while (sum.size() + 2 <= detail::maxExpressionLength) sum += "+1";
    // "0+1+1" has five characters and the value (5 - 1) / 2 = 2, so the length alone tells the
    // sum. The loop ends with fewer than two bytes left, so the next line's "+1" goes over the
    // limit whether it is odd or even.
    EXPECT_EQ(readDouble(sum), static_cast<double>((sum.size() - 1) / 2));
    EXPECT_EQ(moduleFileError([&] { readDouble(sum + "+1"); }),
              "units.module:1:23: expression longer than " + std::to_string(detail::maxExpressionLength) +
                  " bytes (blanks and comments not counted)");

    // The limit counts what the file writes, not the evaluator's text, in
    // which each power is a call and each minus sign a product: these were
    // refused at a third of the limit.
    std::string powers = "0";
    while (powers.size() + 5 <= detail::maxExpressionLength) powers += "+-1^1";
    // Each "+-1^1" is five bytes and adds -(1^1) = -1: "0+-1^1+-1^1" has 11 characters and gives
    // -(10 / 5) = -2.
    EXPECT_EQ(readDouble(powers), -static_cast<double>((powers.size() - 1) / 5));
    // The powers may stop up to four bytes short of the limit, too far for one more term of two
    // bytes to cross it. Filling up with "+0" brings the text to the limit or one byte over, so
    // the "+0" added below is sure to be refused.
    std::string padded = powers;
    while (padded.size() < detail::maxExpressionLength) padded += "+0";
    EXPECT_EQ(moduleFileError([&] { readDouble(padded + "+0"); }),
              "units.module:1:23: expression longer than " + std::to_string(detail::maxExpressionLength) +
                  " bytes (blanks and comments not counted)");
}

// Builds its own locale in a temporary directory, since the machine may have none with a decimal
// comma, and skips the test if that cannot be done.
TEST(Expressions, ReadNumbersTheSameUnderADecimalCommaLocale) {
    // The evaluator reads numbers with strtod, in the process locale: with
    // a decimal comma it took 1.5 as 1 and stopped at a syntax error.
    TempDir dir;
    const std::string name = "de_DE.ISO-8859-1";
    std::string command = "localedef -i de_DE -f ISO-8859-1 '" + (dir.path() / name).string() + "' >/dev/null 2>&1";
    // Kept only for the skip message; whether to go on is decided by the directory that localedef
    // should have made.
    int status = std::system(command.c_str());
    // localedef exits 1 for mere warnings; what counts is the locale.
    if (!std::filesystem::is_directory(dir.path() / name))
        GTEST_SKIP() << "localedef could not make " << name << " (exit status " << status
                     << "); the locales package holds its sources";
    // The C library looks for locales in LOCPATH, so it must be set before setlocale is asked for
    // the new name.
    EnvGuard path("LOCPATH", dir.path().c_str());
    // Built before the locale is changed, so it records the earlier one, and its destructor puts
    // that back even when an assertion leaves the test early. The name is copied into a string
    // because a later setlocale call may overwrite the buffer it returns.
    struct Restore {
        std::string locale = std::setlocale(LC_ALL, nullptr);
        ~Restore() { std::setlocale(LC_ALL, locale.c_str()); }
    } restore;
    ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
    // Proves that the locale is really in force: strtod stops at the '.' and gives 1. Without this
    // the reads below could pass under an ordinary decimal point and test nothing.
    ASSERT_EQ(std::strtod("1.5", nullptr), 1.0) << "the locale has no decimal comma";
    std::unique_ptr<KelmModule> module;
    // Products are read without the evaluator; a function and a power are
    // its, and it is handed their numbers as written.
    EXPECT_NO_THROW(module = read("module A { double L = 1.5*m double S = sqrt(2.25)*m double P = 1.5^1*m"
                                  " hep3vector v = (0.5*cm, 2.25, -1e-3*km) }"));
    // The check on the read reports an exception but goes on, so the pointer may still be null
    // here.
    ASSERT_TRUE(module);
    // Each is 1.5 times 1000. A number cut at its point would show: L would be 1000, and the
    // square root would be taken of 2 instead of 2.25.
    EXPECT_EQ(module->doubleProperties, (Map{{"L", "1500"}, {"P", "1500"}, {"S", "1500"}}));
    EXPECT_EQ(module->hep3VectorProperties, (Map{{"v", "(5,2.25,-1000)"}}));
}

}  // namespace
