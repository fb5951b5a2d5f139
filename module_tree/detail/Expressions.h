#ifndef VARN_MODULE_TREE_DETAIL_EXPRESSIONS_H
#define VARN_MODULE_TREE_DETAIL_EXPRESSIONS_H

// Expressions in module files, for the reader (not installed): the names
// an expression may use (CLHEP's units, the standard functions and
// constants of CLHEP's evaluator, a file's own constants and their
// scopes), reading one expression from a file's text, and evaluating it
// with CLHEP's HepTool::Evaluator.  Only Expressions.cpp sees the
// evaluator's interface.
//
// An expression is read with the documented grammar before the evaluator
// sees it.  The reader has to know where an expression ends in the file
// and where each of its parts stands, for messages; and the evaluator
// takes more than the documentation promises (hexadecimal numbers,
// comparisons, numbers in the process locale) while it gets some of what
// it takes wrong (its ^ returns a sum when the power cannot be
// calculated).  So it is handed checked text only: numbers as the file
// writes them, known names, and every power as a call of its pow, which
// reports those failures.
//
// Relies on ValueText.h for the character classes and number texts.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Units.h"

namespace VARN::detail {

// Levels of parentheses and function calls in one expression.  The
// evaluator recurses on them (and on powers, each of which it is handed as
// a call), at a few hundred bytes of stack a level and in time growing
// with their square: far more than any real expression needs, far less
// than a thread's stack.
inline constexpr std::size_t maxExpressionNesting = 64;

// Bytes of one expression as the file writes it, blanks and comments left
// out.  The evaluator counts positions in an int; the text it is handed,
// where a power is a call and a minus sign a product, is less than four
// times as long.
inline constexpr std::size_t maxExpressionLength = std::size_t(1) << 20;

// ---------------------------------------------------------------------------
// Names

// A unit of CLHEP/Units/SystemOfUnits.h, and every one of them in its
// order: the public table of Units.h, since scripts and programs convert
// with the same units as the reader.
using UnitRow = Unit;
using VARN::units;

// A function of the evaluator's standard set, with its one argument count.
struct FunctionRow {
    std::string_view name;
    int arguments;
};

const std::vector<FunctionRow>& standardFunctions();

// The constants of the evaluator's standard set that are not units.
const std::vector<std::string_view>& standardConstants();

// What a name means in an expression before any constant of a file.
enum class NameKind : unsigned char {
    Free,       // nothing: a file may define a constant of that name
    Unit,       // a unit of units()
    Constant,   // pi, e, gamma
    Function,   // one of standardFunctions()
    NotFinite   // a spelling of infinity or not-a-number, which expressions do not have
};

struct NameMeaning {
    NameKind kind = NameKind::Free;
    int arguments = 0;  // of a function
};

NameMeaning meaningOf(std::string_view name);

// Why a file may not define a constant of that name, for the message
// ("would hide the unit mm"), or empty when it may.
std::string reservedAs(std::string_view name);

// ---------------------------------------------------------------------------
// Constants of one file

// The constants of one file, by block.  A constant is visible from its
// definition to the end of its block and in the blocks nested in it, where
// one of the same name hides it; a block may not define a name twice.
// Blocks are known by their depth in the tree.
class ConstantScopes {
public:
    // The scopes of a file; `ofFile` false for an expression read on its
    // own (VARN::evaluateExpression), which has no constants and no file,
    // as its messages then say.
    explicit ConstantScopes(bool ofFile = true) : ofFile_(ofFile) {}

    struct Constant {
        double value;
        std::size_t at;  // offset of its definition in the file
    };

    const Constant* find(std::string_view name) const;
    bool empty() const { return visible_.empty(); }
    bool ofFile() const { return ofFile_; }

    // Defines `name` in the block at `depth`, the innermost open one.
    // Returns the constant of that name that the same block defined
    // before, and defines nothing then; null once defined.
    const Constant* define(std::string_view name, double value, std::size_t depth, std::size_t at);

    // Forgets the constants of the block at `depth`, which closes.
    void close(std::size_t depth) {
        if (!stack_.empty() && stack_.back().depth >= depth) closeBlock(depth);
    }

private:
    struct Definition {
        std::string name;
        Constant constant;
        std::size_t depth;
        std::size_t hides;  // index of the definition it hides, or npos
    };
    void closeBlock(std::size_t depth);

    std::vector<Definition> stack_;
    std::map<std::string, std::size_t, std::less<>> visible_;  // name -> index in stack_
    bool ofFile_;
};

// ---------------------------------------------------------------------------
// Reading and evaluating

class ExpressionEvaluator;

// Makes the evaluator on first use: most files have no expression, and
// making one costs tens of microseconds.  One per read, so nothing of one
// read reaches another, and never shared between threads.
class EvaluatorSlot {
public:
    EvaluatorSlot();
    ~EvaluatorSlot();
    EvaluatorSlot(const EvaluatorSlot&) = delete;
    EvaluatorSlot& operator=(const EvaluatorSlot&) = delete;

    ExpressionEvaluator& get();

private:
    std::unique_ptr<ExpressionEvaluator> evaluator_;
};

// What is wrong with an expression, and where (an offset in the file).
struct ExpressionError {
    std::size_t at;
    std::string message;
};

struct Expression {
    double value;       // finite
    std::string shown;  // as written, each run of blanks and comments one blank, for messages
    bool lone;          // a single number, with a sign or not
};

// Reads the expression that starts at `pos` of `text`, at its first token,
// leaves `pos` past its last token and evaluates it against `constants`.
// Outside parentheses a line break ends an expression that is complete
// there; `bracketed` (a 3-vector component) puts it inside them.  Throws
// ExpressionError.
Expression readExpression(std::string_view text, std::size_t& pos, bool bracketed, const ConstantScopes& constants,
                          EvaluatorSlot& evaluator);

// The two ways readExpression has, apart, for the tests that hold them
// together.  readDirectly evaluates the forms real files write (numbers,
// units and constants, + - * /, signs and parentheses) without the
// evaluator, to the same double; it returns false, leaving `pos`, for
// every other expression and for every one that the evaluator would refuse
// or report, and never throws but std::bad_alloc.  readWithEvaluator reads
// every expression through the evaluator.
bool readDirectly(std::string_view text, std::size_t& pos, bool bracketed, const ConstantScopes& constants,
                  Expression& result);
Expression readWithEvaluator(std::string_view text, std::size_t& pos, bool bracketed, const ConstantScopes& constants,
                             EvaluatorSlot& evaluator);

// A number at the start of an expression that the caller has read and
// converted already: where its digits start (after a sign, if there is
// one) and end, and their value.
struct LeadingNumber {
    std::size_t start;
    std::size_t end;
    double magnitude;
};

// readDirectly for a caller that needs the value only, as the reader of a
// double does, and may hand over the number it has read at the start.
bool evaluateDirectly(std::string_view text, std::size_t& pos, bool bracketed, const ConstantScopes& constants,
                      double& value, const LeadingNumber* leading = nullptr);

// Moves `pos` past the expression there, checking its grammar only: for
// text that has been read once already.
void skipExpression(std::string_view text, std::size_t& pos, bool bracketed);

// How long the number at the start of `text` is: its digits, point and
// exponent and any letters, digits, '_' or '.' stuck to it, which make it a
// bad number rather than a number and a name.
std::size_t numberLength(std::string_view text);

// For a bad number that is a number with a unit or a constant stuck to it,
// as in 12mm, the advice "; write 12*mm"; otherwise empty.
std::string productAdvice(std::string_view token);

}  // namespace VARN::detail

#endif
