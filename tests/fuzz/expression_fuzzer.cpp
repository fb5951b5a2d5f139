// Fuzz target for the direct reading of expressions.
//
// The input's first byte says whether the expression stands inside a
// 3-vector's parentheses (its low bit); the rest is the text, read from
// its start.  The evaluator's reading (readWithEvaluator) is the
// reference: wherever readDirectly takes the expression, it must give the
// same double to the bit, end at the same place and show the same text,
// and readExpression must give what the evaluator gives, value or error.
// evaluateDirectly, handed the number at the start as the reader hands it,
// must agree as well.  A few file constants are defined, among them both
// zeros and the ends of the range.  Anything else aborts.
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "detail/Expressions.h"
#include "detail/ValueText.h"

namespace {

using namespace VARN::detail;

struct Outcome {
    bool ok = false;
    std::uint64_t value = 0;  // bits of the double
    std::size_t end = 0;      // where it ended, or where the error is
    std::string shown;        // or the message
    bool lone = false;
};

std::uint64_t bits(double value) {
    std::uint64_t b;
    std::memcpy(&b, &value, sizeof b);
    return b;
}

bool same(const Outcome& a, const Outcome& b) {
    return a.ok == b.ok && a.value == b.value && a.end == b.end && a.shown == b.shown && a.lone == b.lone;
}

[[noreturn]] void fail(const char* what, std::string_view input, const Outcome& expected) {
    std::fprintf(stderr, "expression_fuzzer: %s\ninput: %.*s\nevaluator: %s %s at %zu\n", what,
                 static_cast<int>(input.size()), input.data(), expected.ok ? "value" : "error",
                 expected.shown.c_str(), expected.end);
    std::abort();
}

const ConstantScopes& constants() {
    static const ConstantScopes scopes = [] {
        ConstantScopes made;
        const struct {
            const char* name;
            double value;
        } defined[] = {{"Pitch", 0.055}, {"Zero", 0.0},       {"MinusZero", -0.0}, {"Huge", 1e300},
                       {"Tiny", 1e-300}, {"Max", DBL_MAX},    {"Normal", DBL_MIN}, {"TWOPI", 6.283185307179586}};
        for (const auto& c : defined) made.define(c.name, c.value, 0, 0);
        return made;
    }();
    return scopes;
}

template <typename Read>
Outcome outcome(Read read) {
    Outcome o;
    std::size_t pos = 0;
    try {
        Expression e = read(pos);
        o.ok = true;
        o.value = bits(e.value);
        o.end = pos;
        o.shown = e.shown;
        o.lone = e.lone;
    } catch (const ExpressionError& error) {
        o.end = error.at;
        o.shown = error.message;
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool bracketed = (data[0] & 1) != 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string_view view(text);
    static EvaluatorSlot evaluator;

    const Outcome general =
        outcome([&](std::size_t& pos) { return readWithEvaluator(view, pos, bracketed, constants(), evaluator); });
    const Outcome both =
        outcome([&](std::size_t& pos) { return readExpression(view, pos, bracketed, constants(), evaluator); });
    if (!same(both, general)) fail("readExpression differs from the evaluator", view, general);

    std::size_t pos = 0;
    Expression direct;
    if (readDirectly(view, pos, bracketed, constants(), direct)) {
        const Outcome o{true, bits(direct.value), pos, direct.shown, direct.lone};
        if (!same(o, general)) fail("readDirectly took an expression and differs from the evaluator", view, general);
    }

    // As the reader hands over the number that starts a double or a
    // component: the run of literal bytes, when it is a double.
    std::size_t end = 0;
    while (end < text.size() && isLiteralChar(text[end])) ++end;
    double parsed;
    if (end > 0 && parseDoubleLiteral(view.substr(0, end), parsed)) {
        const LeadingNumber leading{text[0] == '-' || text[0] == '+' ? std::size_t(1) : std::size_t(0), end,
                                    std::fabs(parsed)};
        std::size_t at = 0;
        double value;
        if (evaluateDirectly(view, at, bracketed, constants(), value, &leading) &&
            (!general.ok || bits(value) != general.value || at != general.end))
            fail("evaluateDirectly with the leading number differs from the evaluator", view, general);
    }
    return 0;
}
