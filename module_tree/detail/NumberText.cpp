// Numbers as a person writes them (see NumberText.h).  The digits come
// from to_chars, which gives the shortest digits that read back; the
// layout is ours.  A number in a unit is checked by having the reader read
// the product, never by multiplying here: what the reader makes of it is
// what the file will mean.
#include "NumberText.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "Expressions.h"
#include "KelmModule.h"
#include "ModuleTextFileIO.h"
#include "ValueText.h"

namespace VARN::detail {

namespace {

// A finite value as significant digits and the decimal exponent of the
// first: 0.032 is {"32", -2}.
struct Digits {
    bool negative;
    std::string digits;
    int exponent;
};

// `value` to `precision` significant digits, or to the fewest that read
// back when `precision` is 0.
Digits digitsOf(double value, int precision) {
    char buffer[64];
    std::to_chars_result result =
        precision == 0 ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific)
                       : std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific,
                                       precision - 1);
    std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
    Digits out{false, "", 0};
    if (!text.empty() && text[0] == '-') {
        out.negative = true;
        text.remove_prefix(1);
    }
    std::size_t e = text.find('e');
    for (char c : text.substr(0, e))
        if (c != '.') out.digits += c;
    std::string_view exponent = text.substr(e + 1);
    if (!exponent.empty() && exponent[0] == '+') exponent.remove_prefix(1);
    std::from_chars(exponent.data(), exponent.data() + exponent.size(), out.exponent);
    // Trailing zeros are not significant (a rounding to fewer digits can
    // end in them).
    while (out.digits.size() > 1 && out.digits.back() == '0') out.digits.pop_back();
    return out;
}

std::string laidOut(const Digits& d) {
    std::string out = d.negative ? "-" : "";
    const std::string& digits = d.digits;
    const int count = static_cast<int>(digits.size());
    if (d.exponent >= -5 && d.exponent <= 15) {
        if (d.exponent < 0) {
            out += "0.";
            out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
            out += digits;
        } else if (d.exponent + 1 >= count) {
            out += digits;
            out.append(static_cast<std::size_t>(d.exponent + 1 - count), '0');
        } else {
            out.append(digits, 0, static_cast<std::size_t>(d.exponent + 1));
            out += '.';
            out.append(digits, static_cast<std::size_t>(d.exponent + 1));
        }
        return out;
    }
    // As printf's %g writes the exponent: a sign and at least two digits.
    out += digits[0];
    if (count > 1) {
        out += '.';
        out.append(digits, 1);
    }
    int magnitude = d.exponent < 0 ? -d.exponent : d.exponent;
    out += d.exponent < 0 ? "e-" : "e+";
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
    return out;
}

// A source with no files: what is read here includes nothing.
class NoFiles : public ModuleFileSource {
public:
    Status load(const std::string&, std::size_t, std::string&, std::string&) override { return Status::NotFound; }
    bool configurationRoot(std::string&) override { return false; }
};

// The double the reader stores for `text` written as a double, or as the
// first component of a 3-vector; false where it refuses it.  The reader
// itself is asked, so that what is checked is what a file will mean.
bool readerValue(const std::string& text, bool component, double& value) {
    NoFiles none;
    const std::string file = component ? "module N { hep3vector X = (" + text + ", 0, 0) }"
                                       : "module N { double X = " + text + " }";
    try {
        std::unique_ptr<KelmModule> read = ModuleTextFileIO::parse(file, "<number>", none);
        value = component ? read->propertyHep3VectorThis("X").x() : read->propertyDoubleThis("X");
        return true;
    } catch (const ModuleFileError&) {
        return false;
    }
}

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

std::string shortestNumber(double value) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0) return std::signbit(value) ? "-0" : "0";
    return laidOut(digitsOf(value, 0));
}

bool numberInUnit(double value, std::string_view unit, bool component, std::string& number) {
    if (!std::isfinite(value)) return false;
    double size = 0;
    for (const UnitRow& row : units())
        if (row.name == unit) size = row.value;
    if (size == 0) return false;
    const double quotient = value / size;
    if (!std::isfinite(quotient)) return false;
    // The quotient to each count of digits, and the shortest forms of its
    // neighbours: the evaluator's product of one of them may land on the
    // value where the quotient's own digits do not.
    std::vector<Digits> candidates;
    for (int precision = 1; precision <= 17; ++precision) candidates.push_back(digitsOf(quotient, precision));
    double neighbour = quotient;
    for (int step = 0; step < 2; ++step) {
        neighbour = std::nextafter(neighbour, INFINITY);
        candidates.push_back(digitsOf(neighbour, 0));
    }
    neighbour = quotient;
    for (int step = 0; step < 2; ++step) {
        neighbour = std::nextafter(neighbour, -INFINITY);
        candidates.push_back(digitsOf(neighbour, 0));
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Digits& a, const Digits& b) { return a.digits.size() < b.digits.size(); });
    for (const Digits& candidate : candidates) {
        Digits written = candidate;
        if (value == 0) written = Digits{std::signbit(value), "0", 0};
        std::string text = laidOut(written);
        double got;
        if (readerValue(text + "*" + std::string(unit), component, got) && sameBits(got, value)) {
            number = text;
            return true;
        }
    }
    return false;
}

}  // namespace VARN::detail
