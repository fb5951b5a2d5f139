// Expressions: the names they may use, the constants of a file, reading
// an expression with the documented grammar and evaluating it with CLHEP's
// evaluator (see Expressions.h for why the two steps).  The evaluator's
// interface is used here and nowhere else.
#include "Expressions.h"

#include <cerrno>
#include <cfloat>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <new>
#include <system_error>
#include <unordered_map>

#include <locale.h>

#include <CLHEP/Evaluator/Evaluator.h>

#include "ModuleTextFileIO.h"
#include "ValueText.h"

namespace VARN::detail {

// ---------------------------------------------------------------------------
// Names

const std::vector<FunctionRow>& standardFunctions() {
    // What setStdMath() defines; a test checks the evaluator against it.
    static const std::vector<FunctionRow> table = {
        {"abs", 1},  {"min", 2},  {"max", 2},  {"sqrt", 1}, {"pow", 2},   {"sin", 1},
        {"cos", 1},  {"tan", 1},  {"asin", 1}, {"acos", 1}, {"atan", 1},  {"atan2", 2},
        {"sinh", 1}, {"cosh", 1}, {"tanh", 1}, {"exp", 1},  {"log", 1},   {"log10", 1},
    };
    return table;
}

const std::vector<std::string_view>& standardConstants() {
    // setStdMath() also defines radian, rad, degree and deg, which are
    // units as well and are set again from SystemOfUnits.h.
    static const std::vector<std::string_view> table = {"pi", "e", "gamma"};
    return table;
}

namespace {

// Spellings that a C library reads as infinity or not-a-number: inf, nan,
// infinity in any case.
bool spellsNotFinite(std::string_view name) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::string folded;
    for (char c : name) folded += lower(c);
    return folded == "inf" || folded == "infinity" || folded == "nan";
}

// Looked up for every name of every expression: hashed, as a tree of 150
// names costs a string comparison at each of its levels.
const std::unordered_map<std::string_view, NameMeaning>& reservedNames() {
    static const std::unordered_map<std::string_view, NameMeaning> names = [] {
        std::unordered_map<std::string_view, NameMeaning> made;
        for (const UnitRow& unit : units()) made[unit.name] = NameMeaning{NameKind::Unit, 0};
        for (std::string_view constant : standardConstants()) made[constant] = NameMeaning{NameKind::Constant, 0};
        for (const FunctionRow& function : standardFunctions())
            made[function.name] = NameMeaning{NameKind::Function, function.arguments};
        return made;
    }();
    return names;
}

}  // namespace

NameMeaning meaningOf(std::string_view name) {
    const auto& names = reservedNames();
    auto at = names.find(name);
    if (at != names.end()) return at->second;
    if (name.size() <= 8 && spellsNotFinite(name)) return NameMeaning{NameKind::NotFinite, 0};
    return NameMeaning{};
}

std::string reservedAs(std::string_view name) {
    std::string shown(name);
    switch (meaningOf(name).kind) {
    case NameKind::Free: return "";
    case NameKind::Unit: return "would hide the unit " + shown;
    case NameKind::Constant: return "would hide the constant " + shown;
    case NameKind::Function: return "would hide the function " + shown;
    case NameKind::NotFinite: break;
    }
    return "would read as infinity or not-a-number where a double stands alone";
}

// ---------------------------------------------------------------------------
// Constants of one file

const ConstantScopes::Constant* ConstantScopes::find(std::string_view name) const {
    if (visible_.empty()) return nullptr;
    auto at = visible_.find(name);
    return at == visible_.end() ? nullptr : &stack_[at->second].constant;
}

const ConstantScopes::Constant* ConstantScopes::define(std::string_view name, double value, std::size_t depth,
                                                       std::size_t at) {
    auto visible = visible_.find(name);
    std::size_t hides = std::string_view::npos;
    if (visible != visible_.end()) {
        if (stack_[visible->second].depth == depth) return &stack_[visible->second].constant;
        hides = visible->second;
    }
    stack_.push_back(Definition{std::string(name), Constant{value, at}, depth, hides});
    if (visible != visible_.end())
        visible->second = stack_.size() - 1;
    else
        visible_.emplace(std::string(name), stack_.size() - 1);
    return nullptr;
}

void ConstantScopes::closeBlock(std::size_t depth) {
    while (!stack_.empty() && stack_.back().depth >= depth) {
        const Definition& last = stack_.back();
        auto visible = visible_.find(last.name);
        if (last.hides == std::string_view::npos)
            visible_.erase(visible);
        else
            visible->second = last.hides;
        stack_.pop_back();
    }
}

// ---------------------------------------------------------------------------
// The evaluator

class ExpressionEvaluator {
public:
    ExpressionEvaluator() : classic_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
        if (classic_ == static_cast<locale_t>(nullptr)) throw std::bad_alloc();
        evaluator_.setStdMath();
        for (const UnitRow& unit : units()) evaluator_.setVariable(std::string(unit.name).c_str(), unit.value);
    }
    ~ExpressionEvaluator() {
        // The evaluator keeps a copy of the last text it was given and
        // frees it at the next evaluation, not in its destructor: handing
        // it no text frees the copy without making another.
        evaluator_.evaluate(nullptr);
        freelocale(classic_);
    }
    ExpressionEvaluator(const ExpressionEvaluator&) = delete;
    ExpressionEvaluator& operator=(const ExpressionEvaluator&) = delete;

    enum class Outcome { Value, CalculationError, Refused };
    struct Result {
        Outcome outcome;
        double value;
        std::size_t position;  // in the text, of what failed
        std::string error;     // the evaluator's name of a refusal
    };

    // Evaluates checked text with the constants it uses set first.
    Result evaluate(const std::string& text, const std::vector<std::pair<std::string, double>>& constants) {
        for (const auto& [name, value] : constants) evaluator_.setVariable(name.c_str(), value);
        double value;
        {
            // The evaluator reads numbers with strtod, in the thread's
            // locale: with a decimal comma it would take 1.5 as 1 and a
            // syntax error.  The thread's own comes back however it ends.
            struct ThreadLocale {
                locale_t previous;
                ~ThreadLocale() { uselocale(previous); }
            } restore{uselocale(classic_)};
            value = evaluator_.evaluate(text.c_str());
        }
        int status = evaluator_.status();
        auto position = static_cast<std::size_t>(evaluator_.error_position() < 0 ? 0 : evaluator_.error_position());
        if (status == HepTool::Evaluator::OK) return {Outcome::Value, value, 0, ""};
        if (status == HepTool::Evaluator::ERROR_CALCULATION_ERROR) return {Outcome::CalculationError, 0, position, ""};
        return {Outcome::Refused, 0, position, evaluator_.error_name()};
    }

private:
    HepTool::Evaluator evaluator_;
    locale_t classic_;
};

EvaluatorSlot::EvaluatorSlot() = default;
EvaluatorSlot::~EvaluatorSlot() = default;

ExpressionEvaluator& EvaluatorSlot::get() {
    if (!evaluator_) evaluator_ = std::make_unique<ExpressionEvaluator>();
    return *evaluator_;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The digits, point and exponent at the start of `text`.
std::size_t numeralLength(std::string_view text) {
    std::size_t i = 0, n = text.size();
    while (i < n && isDigit(text[i])) ++i;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && isDigit(text[i])) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < n && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < n && isDigit(text[j])) {
            i = j;
            while (i < n && isDigit(text[i])) ++i;
        }
    }
    return i;
}

}  // namespace

std::size_t numberLength(std::string_view text) {
    std::size_t i = numeralLength(text);
    while (i < text.size() && (isNameChar(text[i]) || text[i] == '.')) ++i;
    return i;
}

std::string productAdvice(std::string_view token) {
    std::size_t split = numeralLength(token);
    std::string_view number = token.substr(0, split), name = token.substr(split);
    double value;
    if (name.empty() || !isIdentifier(name) || !parseDoubleText(number, value)) return "";
    NameKind kind = meaningOf(name).kind;
    if (kind != NameKind::Unit && kind != NameKind::Constant) return "";
    return "; write " + std::string(number) + "*" + std::string(name);
}

namespace {

// Where the evaluator may report a calculation error: at a '/' (division
// by zero) or at the name of a function, a power included.
struct Mark {
    std::size_t out;   // offset in the evaluator's text
    std::size_t at;    // offset in the file
    std::string name;  // of the function, or "^" or "**"; empty for a '/'
};

// Reads one expression with the documented grammar:
//
//   sum     := term (('+' | '-' | '*' | '/') term)*
//   term    := [sign] power
//   power   := operand [('^' | '**') [sign] operand]
//   operand := number | name | name '(' [sum (',' sum)*] ')' | '(' sum ')'
//
// and writes the evaluator's text as it goes, every power as pow(a, b).
// The usual precedence is the evaluator's: * and / before + and -, a power
// before both and before the sign in front of it.  Blanks, newlines and
// comments may stand between any two tokens, except that outside
// parentheses a line break ends the expression where it could end.
// Without constants it checks the grammar only.
class Scanner {
public:
    Scanner(std::string_view text, const ConstantScopes* constants, bool bracketed)
        : text_(text), constants_(constants), bracketed_(bracketed) {}

    void read(std::size_t& pos) {
        begin = pos_ = last_ = pos;
        sum(0);
        pos = pos_;
    }

    std::size_t begin = 0;
    std::string out;    // what the evaluator is handed
    std::string shown;  // for messages
    std::vector<Mark> marks;
    std::vector<std::pair<std::string, double>> uses;  // constants, with their values
    std::size_t tokens = 0;
    std::size_t numbers = 0;
    bool signedStart = false;

private:
    char charAt(std::size_t at) const { return at < text_.size() ? text_[at] : '\0'; }
    std::size_t next(std::size_t from) const {
        return static_cast<std::size_t>(skipSpace(text_.data() + from, text_.data() + text_.size()) - text_.data());
    }
    // Past the blanks after a complete operand, where an operator or a '('
    // may follow.  Outside parentheses a line break or a comment ends the
    // expression there: properties follow one another on their own lines.
    std::size_t after(std::size_t from, std::size_t depth) const {
        if (depth > 0 || bracketed_) return next(from);
        while (from < text_.size() && (text_[from] == ' ' || text_[from] == '\t')) ++from;
        return from;
    }
    bool checking() const { return constants_ != nullptr; }
    bool ofFile() const { return constants_ == nullptr || constants_->ofFile(); }
    // What stands at `at`, for a message; an expression on its own ends
    // with its text, not with a file.
    std::string found(std::size_t at) const {
        return at >= text_.size() && !ofFile() ? "the end of the expression" : describeAt(text_, at);
    }
    [[noreturn]] void fail(std::size_t at, std::string message) const {
        throw ExpressionError{at, std::move(message)};
    }

    // The file's bytes [from, to) shown, and `as` handed to the evaluator.
    void emit(std::size_t from, std::size_t to, std::string_view as) {
        if (from > last_ && !shown.empty()) shown += ' ';
        shown.append(text_.substr(from, to - from));
        out.append(as);
        // What the file writes counts, not what the evaluator is handed.
        written_ += to - from;
        if (written_ > maxExpressionLength)
            fail(begin, "expression longer than " + std::to_string(maxExpressionLength) +
                            " bytes (blanks and comments not counted)");
        last_ = pos_ = to;
        ++tokens;
    }
    void emit(std::size_t from, std::size_t to) { emit(from, to, text_.substr(from, to - from)); }

    void deeper(std::size_t depth, std::size_t at) const {
        if (depth >= maxExpressionNesting)
            fail(at, "parentheses, function calls and powers nested deeper than " +
                         std::to_string(maxExpressionNesting) + " levels in one expression");
    }

    std::size_t powerOperator(std::size_t at) const {
        if (charAt(at) == '^') return 1;
        return charAt(at) == '*' && charAt(at + 1) == '*' ? 2 : 0;
    }

    void sum(std::size_t depth) {
        term(depth);
        for (;;) {
            std::size_t at = after(pos_, depth);
            char c = charAt(at);
            if (c == '+' || c == '-' || c == '*' || c == '/') {
                if (c == '/') marks.push_back(Mark{out.size(), at, ""});
                emit(at, at + 1);
                term(depth);
                continue;
            }
            // The evaluator has comparisons and logic; the format does not.
            char d = charAt(at + 1);
            bool comparison = c == '<' || c == '>' || ((c == '=' || c == '!') && d == '=');
            bool logic = (c == '&' || c == '|') && d == c;
            if (comparison || logic)
                fail(at, std::string("'") + c + (d == '=' || logic ? std::string(1, d) : "") + "' is " +
                             (logic ? "a logical operator" : "a comparison") +
                             ", and expressions have no comparisons or logic: their operators are + - * / and ^"
                             " (or **)");
            return;
        }
    }

    // Reads the sign in front of an operand, if there is one; true for a
    // minus.  The evaluator takes -x as 0 - x, which makes -0 zero, and +x
    // as 0 + x, which does the same to -0; so a minus is handed to it as a
    // product with -1, which is exact, and a plus not at all.
    bool sign() {
        std::size_t at = next(pos_);
        char c = charAt(at);
        if (c != '+' && c != '-') return false;
        if (tokens == 0) signedStart = true;
        emit(at, at + 1, c == '-' ? "(-1*" : "");
        std::size_t second = next(pos_);
        if (charAt(second) == '+' || charAt(second) == '-')
            fail(second, "two signs in a row; write one, or put the second and what it signs in parentheses");
        return c == '-';
    }

    void term(std::size_t depth) {
        bool minus = sign();
        power(depth);
        if (minus) out += ')';
    }

    void power(std::size_t depth) {
        std::size_t outStart = out.size(), markStart = marks.size();
        operand(depth);
        std::size_t at = after(pos_, depth);
        std::size_t length = powerOperator(at);
        if (length == 0) return;
        deeper(depth, at);
        // The evaluator's own ^ returns the sum of its operands when the
        // power cannot be calculated; its pow reports the failure.
        out.insert(outStart, "pow(");
        for (std::size_t i = markStart; i < marks.size(); ++i) marks[i].out += 4;
        marks.insert(marks.begin() + static_cast<std::ptrdiff_t>(markStart),
                     Mark{outStart, at, std::string(text_.substr(at, length))});
        emit(at, at + length, ",");
        bool minus = sign();
        operand(depth + 1);
        out += minus ? "))" : ")";
        std::size_t again = after(pos_, depth);
        if (powerOperator(again) != 0)
            fail(again, "a power of a power: write (a^b)^c or a^(b^c), as the evaluator would read a^b^c as "
                        "(a^b)^c where mathematics reads a^(b^c)");
    }

    void operand(std::size_t depth) {
        std::size_t at = next(pos_);
        char c = charAt(at);
        if (c == '(') {
            deeper(depth, at);
            emit(at, at + 1);
            sum(depth + 1);
            std::size_t close = next(pos_);
            if (charAt(close) != ')') fail(close, "expected ')' to close a '(', found " + found(close));
            emit(close, close + 1);
        } else if (isDigit(c) || c == '.') {
            number(at);
        } else if (isNameStart(c)) {
            name(at, depth);
        } else {
            fail(at, "expected a number, a name or '(' in an expression, found " + found(at));
        }
    }

    void number(std::size_t at) {
        std::size_t end = at + numberLength(text_.substr(at));
        std::string_view token = text_.substr(at, end - at);
        double value = 0;
        if (!parseDoubleText(token, value)) {
            auto [stop, error] = std::from_chars(token.data(), token.data() + token.size(), value);
            if (error == std::errc::result_out_of_range && stop == token.data() + token.size())
                fail(at, quotedInput(token) + " is out of the range of a double");
            fail(at, quotedInput(token) + " is not a number" + productAdvice(token));
        }
        // The evaluator's strtod reports a number below the normal range as
        // out of range.
        if (value != 0 && std::fabs(value) < DBL_MIN)
            fail(at, quotedInput(token) +
                         " is below the smallest normal double (2.2250738585072014e-308), too small for an"
                         " expression; a double written alone may be smaller");
        emit(at, end);
        ++numbers;
    }

    void name(std::size_t at, std::size_t depth) {
        std::size_t end = at;
        while (end < text_.size() && isNameChar(text_[end])) ++end;
        std::string_view word = text_.substr(at, end - at);
        std::size_t open = after(end, depth);
        NameMeaning meaning = checking() ? meaningOf(word) : NameMeaning{};
        if (charAt(open) == '(') {
            call(at, end, open, word, meaning, depth);
            return;
        }
        if (checking()) {
            if (const ConstantScopes::Constant* constant = constants_->find(word))
                uses.emplace_back(std::string(word), constant->value);
            else if (meaning.kind != NameKind::Unit && meaning.kind != NameKind::Constant)
                fail(at, notAValue(word, meaning, ofFile()));
        }
        emit(at, end);
    }

    void call(std::size_t at, std::size_t end, std::size_t open, std::string_view word, const NameMeaning& meaning,
              std::size_t depth) {
        if (checking() && meaning.kind != NameKind::Function) {
            bool constant = constants_->find(word) != nullptr;
            if (constant || meaning.kind == NameKind::Unit || meaning.kind == NameKind::Constant)
                fail(at, quotedInput(word) + " is not a function; write * to multiply by it");
            if (meaning.kind == NameKind::NotFinite) fail(at, notAValue(word, meaning, ofFile()));
            fail(at, "unknown function " + quotedInput(word) + "; the functions are " + functionList());
        }
        deeper(depth, open);
        marks.push_back(Mark{out.size(), at, std::string(word)});
        emit(at, end);
        emit(open, open + 1);
        int arguments = 0;
        std::size_t close = next(pos_);
        if (charAt(close) != ')') {
            for (;;) {
                sum(depth + 1);
                ++arguments;
                close = next(pos_);
                if (charAt(close) != ',') break;
                emit(close, close + 1);
            }
        }
        if (charAt(close) != ')')
            fail(close, "expected ',' or ')' after an argument of " + quotedInput(word) + ", found " +
                            found(close));
        emit(close, close + 1);
        if (checking() && arguments != meaning.arguments)
            fail(at, quotedInput(word) + " takes " + std::to_string(meaning.arguments) +
                         (meaning.arguments == 1 ? " argument, not " : " arguments, not ") +
                         std::to_string(arguments));
    }

    static std::string functionList() {
        std::string list;
        for (const FunctionRow& function : standardFunctions())
            list += (list.empty() ? "" : ", ") + std::string(function.name);
        return list;
    }

    static std::string notAValue(std::string_view word, const NameMeaning& meaning, bool ofFile) {
        switch (meaning.kind) {
        case NameKind::Function:
            return quotedInput(word) + " is a function; write " + std::string(word) + "(...)";
        case NameKind::NotFinite:
            if (!ofFile) return quotedInput(word) + " cannot be used in an expression, which must give a finite number";
            return quotedInput(word) +
                   " cannot be used in an expression, which must give a finite number; a double may be written"
                   " inf, -inf or nan on its own";
        default:
            if (!ofFile)
                return "unknown name " + quotedInput(word) +
                       ": it is not a unit, pi, e or gamma (an expression evaluated on its own has no constants)";
            return "unknown name " + quotedInput(word) +
                   ": it is not a unit, pi, e or gamma, nor a constant defined earlier in this module or in a module"
                   " around it in this file";
        }
    }

    std::string_view text_;
    const ConstantScopes* constants_;
    const bool bracketed_;  // inside the parentheses of a 3-vector
    std::size_t pos_ = 0;
    std::size_t last_ = 0;     // past the last token
    std::size_t written_ = 0;  // bytes of the tokens so far, as the file writes them
};

std::string calculationError(const Scanner& scanner, std::size_t position, std::size_t& at) {
    for (const Mark& mark : scanner.marks) {
        if (mark.out != position) continue;
        at = mark.at;
        if (mark.name.empty()) return "division by zero in " + quotedInput(scanner.shown);
        if (mark.name == "^" || mark.name == "**")
            return quotedInput(mark.name) +
                   " cannot be calculated here: a negative number to a power that is not whole, zero to a"
                   " negative power, or a result out of the range of a double";
        bool one = meaningOf(mark.name).arguments == 1;
        return quotedInput(mark.name) + " cannot be calculated here: " +
               (one ? "its argument is" : "its arguments are") +
               " outside its domain, or the result is out of the range of a double";
    }
    at = scanner.begin;
    return quotedInput(scanner.shown) + " cannot be calculated";
}

// The values of the names that DirectReader takes: every unit, and pi, e
// and gamma as the evaluator's standard set has them, asked of an
// evaluator once rather than written here a second time.  Looked up for
// most operands of most expressions: an open-addressed table on a short
// hash finds a name in a probe or two, where std::unordered_map takes
// several times as long.
class DirectValues {
public:
    DirectValues() {
        for (const UnitRow& unit : units()) add(unit.name, unit.value);
        HepTool::Evaluator evaluator;
        evaluator.setStdMath();
        for (std::string_view name : standardConstants()) {
            double value = evaluator.evaluate(std::string(name).c_str());
            if (evaluator.status() == HepTool::Evaluator::OK) add(name, value);
        }
        evaluator.evaluate(nullptr);  // frees its copy of the text
    }

    const double* find(std::string_view name) const {
        for (std::size_t i = hash(name);; i = (i + 1) % slotCount) {
            const Slot& slot = slots_[i];
            if (slot.name.empty()) return nullptr;
            if (same(slot.name, name)) return &slot.value;
        }
    }

private:
    // Some eight times the names there are, so that a probe rarely meets
    // another name.
    static constexpr std::size_t slotCount = 1024;
    struct Slot {
        std::string_view name;
        double value = 0;
    };

    // Names are a few bytes long: a loop over them costs less than a call
    // of memcmp.
    static bool same(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    static std::size_t hash(std::string_view name) {
        std::uint32_t h = 2166136261u;  // FNV-1a
        for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
        return (h ^ (h >> 15)) % slotCount;
    }

    void add(std::string_view name, double value) {
        std::size_t i = hash(name);
        while (!slots_[i].name.empty() && slots_[i].name != name) i = (i + 1) % slotCount;
        slots_[i] = Slot{name, value};
    }

    Slot slots_[slotCount];
};

const DirectValues& directValues() {
    static const DirectValues values;
    return values;
}

// The forms that real files write: numbers, units and constants, * / + -,
// signs and parentheses, read on the Scanner's grammar and positions and
// evaluated as the evaluator evaluates the Scanner's text for them.  That
// is * and / before + and -, each pair from the left, a minus sign as a
// product with -1 (an exact negation) and a plus sign as nothing; the
// operations are the same IEEE operations on the same doubles, and
// from_chars rounds a number correctly as glibc's strtod does.  Anything
// else, and anything the Scanner or the evaluator would refuse or report (a
// function, a power, two signs in a row, a comparison, division by zero, a
// result that is not finite, a number near the bottom of the normal range,
// where strtod's report of an underflow depends on how it rounds), makes
// read() give up, and the whole expression is read again by the Scanner for
// the evaluator: its messages are then the only ones there are.
//
// The expression is read in one loop, a level of a fixed stack for each
// open parenthesis, rather than by a function for each rule: most are a
// number times a unit, where calls and repeated looks at the same bytes
// would cost more than the arithmetic.
class DirectReader {
public:
    DirectReader(std::string_view text, const ConstantScopes& constants, bool bracketed, const LeadingNumber* leading)
        : begin_(text.data()), end_(text.data() + text.size()), constants_(constants), bracketed_(bracketed),
          // A leading inf or nan is a name here, not a number.
          leading_(leading != nullptr && leading->start < text.size() &&
                           (isDigit(text[leading->start]) || text[leading->start] == '.')
                       ? leading
                       : nullptr),
          values_(directValues()) {}

    bool read(std::size_t& pos, double& value) {
        if (leading_ != nullptr && product(pos, value)) return true;
        const char* p = skipSpace(begin_ + pos, end_);
        first_ = p;
        // A sum in the making: the terms so far, the product of the term
        // being read so far, and the operators before the next operands.
        struct Level {
            double sum;
            double product;
            char sumOperator;      // 0 before the first term
            char productOperator;  // 0 before the first factor
            bool minus;            // of the '(' that opened the level
        };
        Level levels[maxExpressionNesting + 1];
        std::size_t depth = 0;
        Level level{0, 0, 0, 0, false};
        for (;;) {
            // A factor: [sign] operand.
            p = skipSpace(p, end_);
            bool minus = false;
            if (at(p) == '+' || at(p) == '-') {
                if (tokens_ == 0) signedStart_ = true;
                minus = *p == '-';
                token();
                p = skipSpace(p + 1, end_);
                if (at(p) == '+' || at(p) == '-') return false;  // two signs in a row
            }
            double operand;
            char c = at(p);
            if (c == '(') {
                if (depth >= maxExpressionNesting) return false;
                token();
                levels[depth++] = Level{level.sum, level.product, level.sumOperator, level.productOperator, minus};
                level = Level{0, 0, 0, 0, false};
                ++p;
                continue;
            }
            if (isDigit(c) || c == '.') {
                if (!number(p, operand)) return false;
            } else if (isNameStart(c)) {
                if (!name(p, depth, operand)) return false;
            } else {
                return false;
            }
            // Past the operand: the operators that take it, and the ')'s
            // that close levels, each of which is an operand of the level
            // around it.
            for (;;) {
                const char* q = after(p, depth);
                if (at(q) == '^' || (at(q) == '*' && at(q + 1) == '*')) return false;  // a power
                if (minus) operand = -operand;
                switch (level.productOperator) {
                case 0: level.product = operand; break;
                case '*': level.product = level.product * operand; break;
                default:
                    if (operand == 0) return false;  // the evaluator's division by zero
                    level.product = level.product / operand;
                }
                c = at(q);
                if (c == '*' || c == '/') {
                    level.productOperator = c;
                    token();
                    p = q + 1;
                    break;
                }
                switch (level.sumOperator) {
                case 0: level.sum = level.product; break;
                case '+': level.sum = level.sum + level.product; break;
                default: level.sum = level.sum - level.product;
                }
                if (c == '+' || c == '-') {
                    level.sumOperator = c;
                    level.productOperator = 0;
                    token();
                    p = q + 1;
                    break;
                }
                // The Scanner refuses comparisons and logic here; the
                // other bytes end the sum as they end its.
                if (c == '<' || c == '>' || c == '=' || c == '!' || c == '&' || c == '|') return false;
                if (depth == 0) {
                    if (!std::isfinite(level.sum)) return false;
                    // The limit counts the bytes of the tokens, which are
                    // at most those from the first to the last.
                    if (static_cast<std::size_t>(p - first_) > maxExpressionLength) return false;
                    last_ = p;
                    value = level.sum;
                    pos = static_cast<std::size_t>(p - begin_);
                    return true;
                }
                q = skipSpace(p, end_);
                if (at(q) != ')') return false;
                token();
                p = q + 1;
                operand = level.sum;
                level = levels[--depth];
                minus = level.minus;
            }
        }
    }

    bool read(std::size_t& pos, Expression& result) {
        if (!read(pos, result.value)) return false;
        result.lone = numbers_ == 1 && tokens_ == (signedStart_ ? 2u : 1u);
        shown(result.shown);
        return true;
    }

private:
    // The leading number times or over a unit or a constant, ending at the
    // name: most expressions of most files.  False for anything else, which
    // read() then reads in full.
    bool product(std::size_t& pos, double& value) const {
        const char* p = begin_ + leading_->end;
        if (p == end_ || (*p != '*' && *p != '/')) return false;
        const char* op = p++;
        if (p == end_ || !isNameStart(*p)) return false;
        const char* name = p;
        while (++p != end_ && isNameChar(*p)) {
        }
        // What ends the expression at once, with no blank to look past.
        if (p != end_ && *p != ',' && *p != ')' && (bracketed_ || *p != '\n')) return false;
        double number = leading_->magnitude;
        if (number != 0 && number < 0x1p-1000) return false;
        const double* known = valueOf(std::string_view(name, static_cast<std::size_t>(p - name)));
        if (known == nullptr) return false;
        if (leading_->start != pos && begin_[pos] == '-') number = -number;
        double result;
        if (*op == '*') {
            result = number * *known;
        } else {
            if (*known == 0) return false;
            result = number / *known;
        }
        if (!std::isfinite(result)) return false;
        value = result;
        pos = static_cast<std::size_t>(p - begin_);
        return true;
    }

    // A unit, pi, e or gamma, or a constant of the file.  A file cannot
    // define a constant of a unit's name or of those three (reservedAs), so
    // the units come first: they are most of the names, and the constants
    // are in an ordered map.
    const double* valueOf(std::string_view word) const {
        if (const double* known = values_.find(word)) return known;
        if (constants_.empty()) return nullptr;
        const ConstantScopes::Constant* constant = constants_.find(word);
        return constant != nullptr ? &constant->value : nullptr;
    }

    char at(const char* p) const { return p < end_ ? *p : '\0'; }
    // As Scanner::after.
    const char* after(const char* p, std::size_t depth) const {
        if (depth > 0 || bracketed_) return skipSpace(p, end_);
        while (p < end_ && (*p == ' ' || *p == '\t')) ++p;
        return p;
    }
    void token() { ++tokens_; }

    bool number(const char*& p, double& value) {
        const char* end;
        if (leading_ != nullptr && p == begin_ + leading_->start) {
            end = begin_ + leading_->end;
            value = leading_->magnitude;
        } else {
            end = p + numberLength(std::string_view(p, static_cast<std::size_t>(end_ - p)));
            if (!parseDoubleText(std::string_view(p, static_cast<std::size_t>(end - p)), value)) return false;
        }
        // Well clear of the bottom of the normal range, where strtod's
        // report of an underflow depends on how it rounds.
        if (value != 0 && std::fabs(value) < 0x1p-1000) return false;
        token();
        ++numbers_;
        p = end;
        return true;
    }

    bool name(const char*& p, std::size_t depth, double& value) {
        const char* end = p + 1;
        while (end < end_ && isNameChar(*end)) ++end;
        // A call, or a name with something in brackets after it: the
        // Scanner's to read.
        char following = at(after(end, depth));
        if (following == '(' || following == '[') return false;
        const double* known = valueOf(std::string_view(p, static_cast<std::size_t>(end - p)));
        if (known == nullptr) return false;
        value = *known;
        token();
        p = end;
        return true;
    }

    // As the Scanner shows the expression: each run of blanks and comments
    // between two tokens as one blank.
    void shown(std::string& out) const {
        out.clear();
        for (const char* p = first_; p != last_;) {
            if (isSpaceStart(*p)) {
                p = skipSpace(p, last_);
                out += ' ';
            } else {
                out += *p++;
            }
        }
    }

    const char* const begin_;
    const char* const end_;
    const ConstantScopes& constants_;
    const bool bracketed_;
    const LeadingNumber* const leading_;
    const DirectValues& values_;
    const char* first_ = nullptr;  // the first token
    const char* last_ = nullptr;   // past the last token
    std::size_t tokens_ = 0;
    std::size_t numbers_ = 0;
    bool signedStart_ = false;
};

}  // namespace

bool readDirectly(std::string_view text, std::size_t& pos, bool bracketed, const ConstantScopes& constants,
                  Expression& result) {
    return DirectReader(text, constants, bracketed, nullptr).read(pos, result);
}

bool evaluateDirectly(std::string_view text, std::size_t& pos, bool bracketed, const ConstantScopes& constants,
                      double& value, const LeadingNumber* leading) {
    return DirectReader(text, constants, bracketed, leading).read(pos, value);
}

Expression readExpression(std::string_view text, std::size_t& pos, bool bracketed, const ConstantScopes& constants,
                          EvaluatorSlot& evaluator) {
    Expression result;
    if (readDirectly(text, pos, bracketed, constants, result)) return result;
    return readWithEvaluator(text, pos, bracketed, constants, evaluator);
}

Expression readWithEvaluator(std::string_view text, std::size_t& pos, bool bracketed, const ConstantScopes& constants,
                             EvaluatorSlot& evaluator) {
    Scanner scanner(text, &constants, bracketed);
    scanner.read(pos);
    ExpressionEvaluator::Result result = evaluator.get().evaluate(scanner.out, scanner.uses);
    std::size_t at = scanner.begin;
    switch (result.outcome) {
    case ExpressionEvaluator::Outcome::Value:
        if (!std::isfinite(result.value))
            throw ExpressionError{at, quotedInput(scanner.shown) + " gives " +
                                          ModuleTextFileIO::toString<double>(result.value, 17) +
                                          ", and an expression must give a finite number"};
        break;
    case ExpressionEvaluator::Outcome::CalculationError: {
        std::string message = calculationError(scanner, result.position, at);
        throw ExpressionError{at, message};
    }
    case ExpressionEvaluator::Outcome::Refused:
        // The grammar above is stricter than the evaluator's: this would be
        // a disagreement between the two.
        throw ExpressionError{at, quotedInput(scanner.shown) + " cannot be evaluated: " + result.error};
    }
    bool lone = scanner.numbers == 1 && scanner.tokens == (scanner.signedStart ? 2u : 1u);
    return Expression{result.value, std::move(scanner.shown), lone};
}

void skipExpression(std::string_view text, std::size_t& pos, bool bracketed) {
    Scanner scanner(text, nullptr, bracketed);
    scanner.read(pos);
}

}  // namespace VARN::detail
