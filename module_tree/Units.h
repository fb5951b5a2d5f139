#ifndef VARN_MODULE_TREE_UNITS_H
#define VARN_MODULE_TREE_UNITS_H

// The units that module files write values in, and one expression of a
// module file evaluated on its own: for programs and scripts that turn
// their own numbers into the tree's (lengths in mm, energies in MeV, times
// in ns) and back.  The table is the one the reader uses, and an
// expression evaluates here to the double the reader would store for it.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace VARN {

// A unit of CLHEP/Units/SystemOfUnits.h, under the name module files (and
// C++ programs using CLHEP) write, with its value in the system of units
// of the tree: mm, ns, MeV, the positron charge, kelvin, mole, candela;
// radian for angles.
struct Unit {
    std::string_view name;
    double value;
};

// Every unit a module file may use, in the order of SystemOfUnits.h, each
// name once.  Names are views of static storage.
const std::vector<Unit>& units();

// An expression that evaluateExpression refuses.  what() quotes the text
// (its first 40 bytes and "..." when longer, control bytes as \xHH), gives
// the place of the fault and says what is wrong, with the reader's words:
//   bad expression '12*cmm' at column 4: unknown name 'cmm': ...
// The place is "line L, column C" when the text has more than one line.
class EvaluationError : public std::runtime_error {
public:
    EvaluationError(const std::string& what, std::size_t line, std::size_t column, std::string reason)
        : std::runtime_error(what), line_(line), column_(column), reason_(std::move(reason)) {}

    // Where the fault is: the line (from 1) and the byte in it (from 1).
    std::size_t line() const { return line_; }
    std::size_t column() const { return column_; }
    // What is wrong, without the text and the place.
    const std::string& reason() const { return reason_; }

private:
    std::size_t line_;
    std::size_t column_;
    std::string reason_;
};

// The value of `text` read as the expression of a double property: numbers,
// the units of units(), pi, e and gamma, the functions of module files
// (sqrt, pow, sin...), + - * / and ^ (or **), signs and parentheses, with
// blanks and comments anywhere between them and line breaks where a file
// allows them.  There are no constants here: a name a file would have to
// define is unknown.  The same limits as in a file (nesting, length), and
// the result is finite.  Throws EvaluationError; std::bad_alloc when
// memory runs out.
double evaluateExpression(std::string_view text);

}  // namespace VARN

#endif
