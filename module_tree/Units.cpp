// The unit table, which the reader's expressions take their units from
// (detail/Expressions.h), and one expression evaluated on its own over the
// reader's own reading of expressions, so that a text gives here what it
// gives in a file, with the same messages.
#include "Units.h"

#include <string>

#include <CLHEP/Units/SystemOfUnits.h>

#include "detail/Expressions.h"
#include "detail/ValueText.h"

namespace VARN {

// Holds the unit table and turns one stand-alone text into a number. evaluateExpression skips
// leading blanks, lets detail::readExpression read from that offset with an empty set of
// constants, and returns the value only when nothing but blanks and comments is left. The offset
// `pos` links the steps: the reader moves it past the expression, and the check for trailing text
// starts from there. Faults found here and ExpressionErrors thrown by the reader both end in
// refuse, which turns a byte offset into a line and column and throws EvaluationError.
const std::vector<Unit>& units() {
    // The header writes pascal as a macro for hep_pascal; C++ programs
    // write pascal.
    static const std::vector<Unit> table = {
        {"millimeter", CLHEP::millimeter}, {"millimeter2", CLHEP::millimeter2}, {"millimeter3", CLHEP::millimeter3},
        {"centimeter", CLHEP::centimeter}, {"centimeter2", CLHEP::centimeter2}, {"centimeter3", CLHEP::centimeter3},
        {"meter", CLHEP::meter}, {"meter2", CLHEP::meter2}, {"meter3", CLHEP::meter3},
        {"kilometer", CLHEP::kilometer}, {"kilometer2", CLHEP::kilometer2}, {"kilometer3", CLHEP::kilometer3},
        {"parsec", CLHEP::parsec}, {"micrometer", CLHEP::micrometer}, {"nanometer", CLHEP::nanometer},
        {"angstrom", CLHEP::angstrom}, {"fermi", CLHEP::fermi}, {"barn", CLHEP::barn},
        {"millibarn", CLHEP::millibarn}, {"microbarn", CLHEP::microbarn}, {"nanobarn", CLHEP::nanobarn},
        {"picobarn", CLHEP::picobarn}, {"nm", CLHEP::nm}, {"um", CLHEP::um}, {"mm", CLHEP::mm}, {"mm2", CLHEP::mm2},
        {"mm3", CLHEP::mm3}, {"cm", CLHEP::cm}, {"cm2", CLHEP::cm2}, {"cm3", CLHEP::cm3}, {"m", CLHEP::m},
        {"m2", CLHEP::m2}, {"m3", CLHEP::m3}, {"km", CLHEP::km}, {"km2", CLHEP::km2}, {"km3", CLHEP::km3},
        {"pc", CLHEP::pc}, {"radian", CLHEP::radian}, {"milliradian", CLHEP::milliradian}, {"degree", CLHEP::degree},
        {"steradian", CLHEP::steradian}, {"rad", CLHEP::rad}, {"mrad", CLHEP::mrad}, {"sr", CLHEP::sr},
        {"deg", CLHEP::deg}, {"nanosecond", CLHEP::nanosecond}, {"second", CLHEP::second},
        {"millisecond", CLHEP::millisecond}, {"microsecond", CLHEP::microsecond}, {"picosecond", CLHEP::picosecond},
        {"hertz", CLHEP::hertz}, {"kilohertz", CLHEP::kilohertz}, {"megahertz", CLHEP::megahertz}, {"ns", CLHEP::ns},
        {"s", CLHEP::s}, {"ms", CLHEP::ms}, {"eplus", CLHEP::eplus}, {"e_SI", CLHEP::e_SI},
        {"coulomb", CLHEP::coulomb}, {"megaelectronvolt", CLHEP::megaelectronvolt},
        {"electronvolt", CLHEP::electronvolt}, {"kiloelectronvolt", CLHEP::kiloelectronvolt},
        {"gigaelectronvolt", CLHEP::gigaelectronvolt}, {"teraelectronvolt", CLHEP::teraelectronvolt},
        {"petaelectronvolt", CLHEP::petaelectronvolt}, {"joule", CLHEP::joule}, {"MeV", CLHEP::MeV},
        {"eV", CLHEP::eV}, {"keV", CLHEP::keV}, {"GeV", CLHEP::GeV}, {"TeV", CLHEP::TeV}, {"PeV", CLHEP::PeV},
        {"kilogram", CLHEP::kilogram}, {"gram", CLHEP::gram}, {"milligram", CLHEP::milligram}, {"kg", CLHEP::kg},
        {"g", CLHEP::g}, {"mg", CLHEP::mg}, {"watt", CLHEP::watt}, {"newton", CLHEP::newton},
        {"pascal", CLHEP::hep_pascal}, {"bar", CLHEP::bar}, {"atmosphere", CLHEP::atmosphere},
        {"ampere", CLHEP::ampere}, {"milliampere", CLHEP::milliampere}, {"microampere", CLHEP::microampere},
        {"nanoampere", CLHEP::nanoampere}, {"megavolt", CLHEP::megavolt}, {"kilovolt", CLHEP::kilovolt},
        {"volt", CLHEP::volt}, {"ohm", CLHEP::ohm}, {"farad", CLHEP::farad}, {"millifarad", CLHEP::millifarad},
        {"microfarad", CLHEP::microfarad}, {"nanofarad", CLHEP::nanofarad}, {"picofarad", CLHEP::picofarad},
        {"weber", CLHEP::weber}, {"tesla", CLHEP::tesla}, {"gauss", CLHEP::gauss}, {"kilogauss", CLHEP::kilogauss},
        {"henry", CLHEP::henry}, {"kelvin", CLHEP::kelvin}, {"mole", CLHEP::mole}, {"becquerel", CLHEP::becquerel},
        {"curie", CLHEP::curie}, {"kilobecquerel", CLHEP::kilobecquerel}, {"megabecquerel", CLHEP::megabecquerel},
        {"gigabecquerel", CLHEP::gigabecquerel}, {"millicurie", CLHEP::millicurie},
        {"microcurie", CLHEP::microcurie}, {"Bq", CLHEP::Bq}, {"kBq", CLHEP::kBq}, {"MBq", CLHEP::MBq},
        {"GBq", CLHEP::GBq}, {"Ci", CLHEP::Ci}, {"mCi", CLHEP::mCi}, {"uCi", CLHEP::uCi}, {"gray", CLHEP::gray},
        {"kilogray", CLHEP::kilogray}, {"milligray", CLHEP::milligray}, {"microgray", CLHEP::microgray},
        {"candela", CLHEP::candela}, {"lumen", CLHEP::lumen}, {"lux", CLHEP::lux}, {"perCent", CLHEP::perCent},
        {"perThousand", CLHEP::perThousand}, {"perMillion", CLHEP::perMillion}
    };
    // Built on the first call and never changed afterwards, so the reference stays good for the
    // rest of the program. Lookup tables in detail/Expressions.cpp keep views of these names, so
    // an entry's name must have static storage, as a literal has.
    return table;
}

namespace {

// Throws the EvaluationError for the fault at offset `at` of `text`.
[[noreturn]] void refuse(std::string_view text, std::size_t at, const std::string& reason) {
    std::size_t line = 1, lineStart = 0;
    // Only bytes before the fault count, so a line break at the fault itself still belongs to the
    // line it ends. `at` may equal text.size() when something is missing at the end.
    for (std::size_t i = 0; i < at && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    // Counts bytes, not characters: a two-byte UTF-8 character moves the column by two.
    const std::size_t column = at - lineStart + 1;
    // Cut as the library's messages cut input; control bytes escaped, as a
    // zero byte would end the message and a line break would split it.
    std::string shown;
    // The text is cut before it is escaped, so what is shown can be longer than the cut: a tab
    // takes four bytes, as \x09.
    for (char c : detail::excerpt(text)) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control bytes;
        // as unsigned they go through unchanged, and UTF-8 stays readable.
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

// Offsets in and out around the pointer version; `from` must not be past text.size(), which is
// also the result when nothing but blanks and comments is left.
std::size_t skipSpace(std::string_view text, std::size_t from) {
    return static_cast<std::size_t>(detail::skipSpace(text.data() + from, text.data() + text.size()) - text.data());
}

}  // namespace

double evaluateExpression(std::string_view text) {
    std::size_t pos = skipSpace(text, 0);
    // Tested before reading so that the message can tell an empty text from a blank one. Three
    // blanks are refused at column 4, just past the end.
    if (pos == text.size())
        refuse(text, pos, text.empty() ? "expected an expression, found an empty text"
                                       : "expected an expression, found only blanks and comments");
    // No file, so no constants, and messages that do not speak of one.
    const detail::ConstantScopes none(false);
    // Costs little until used: the slot makes its evaluator on the first get(), which "12*cm"
    // never reaches because it is read directly, while "sqrt(4)" does.
    detail::EvaluatorSlot evaluator;
    double value = 0;
    try {
        // The false says that the text is not inside the brackets of a 3-vector, so a line break
        // ends the expression wherever it could end: "1+\n2" gives 3, but "1\n+2" stops after the
        // 1.
        value = detail::readExpression(text, pos, false, none, evaluator).value;
    } catch (const detail::ExpressionError& error) {
        // The reader was given the whole text, so its offset needs no shift. Other exceptions,
        // such as std::bad_alloc, pass through as they are.
        refuse(text, error.at, error.message);
    }
    // Kept apart from `pos`, as the gap between the two is searched for a line break below.
    const std::size_t rest = skipSpace(text, pos);
    if (rest == text.size()) return value;
    // What follows a complete expression, as the reader reports what
    // follows a value.
    std::size_t wordEnd = rest;
    while (wordEnd < text.size() && detail::isNameChar(text[wordEnd])) ++wordEnd;
    const std::string_view word = text.substr(rest, wordEnd - rest);
    // Reached by "12 cm", where the reader stops after 12 and the word at column 4 is a unit.
    // "12cm" does not get here: the reader takes it as one malformed number and refuses it with
    // its own advice.
    if (detail::isNameStart(text[rest]) && detail::meaningOf(word).kind == detail::NameKind::Unit)
        refuse(text, rest, detail::quotedInput(word) +
                               " is a unit and stands where an operator or the end of the expression is due; a value"
                               " in a unit is written with *, as in 12*" + std::string(word));
    std::string reason = "expected an operator or the end of the expression, found " + detail::describeAt(text, rest);
    // For "1\n+2" `pos` is 1 and `rest` is 2, so the gap holds the line break, and the message
    // explains why the + was not taken as a continuation.
    if (text.substr(pos, rest - pos).find('\n') != std::string_view::npos)
        reason += "; an expression goes on to the next line only after an operator or inside parentheses";
    refuse(text, rest, reason);
}

}  // namespace VARN
