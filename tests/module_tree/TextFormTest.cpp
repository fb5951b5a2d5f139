// Stored texts must be exactly what a fresh stream with the digit count as
// its precision writes: toString does not use a stream, so this pins the
// two together over awkward values, digit counts and random doubles.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "KelmModule.h"

namespace {

using VARN::Hep3Vector;
using VARN::ModuleTextFileIO;

// The reference text: the stream is new for each call, so no flag or precision left by an earlier
// value can colour the next one. Only the precision is set; the format stays the default general
// one.
template <typename T>
std::string streamed(const T& value, int digits) {
    std::stringstream stream(std::ios_base::in | std::ios_base::out);
    stream.precision(static_cast<std::streamsize>(digits));
    stream << value;
    return stream.str();
}

// memcpy takes the bits over unchanged, which a numeric conversion would not, and keeps clear of
// the aliasing rules a pointer cast would break.
double fromBits(std::uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const int digitCounts[] = {-5, -1, 0, 1, 2, 3, 6, 15, 16, 17, 18, 25, 40, 80, 400};

std::vector<double> awkwardDoubles() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Several values sit where the general format changes shape: 999999.5 at 6 digits rounds up to
    // seven places and so is written 1e+06.
    return {0.0, -0.0, 1.0, -1.0, 0.1, 1.0 / 3, 2.0, 1234.5, 1e16, 1e17, 9007199254740993.0,
            123456789012345678.0, 0.0001, 0.00001, 1.5e6, 999999.5, 9.9999999999999995e-5,
            std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
            std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
            fromBits(0x000fffffffffffffULL), inf, -inf, nan, -nan, 19.900000000000002, 3.14159265};
}

TEST(TextForm, DoublesAsAStreamWritesThem) {
    std::vector<double> values = awkwardDoubles();
    // The seed is fixed, so a failure comes back on the next run of the same build.
    std::mt19937_64 random(20261220);
    for (int i = 0; i < 20000; ++i) {
        values.push_back(fromBits(random()));                       // any bit pattern
        // The shift leaves 53 bits, which a double holds exactly; the exponent runs from -100 to
        // 99, so these values stay nearer everyday sizes than raw bit patterns do.
        values.push_back(std::ldexp(double(random() >> 11), int(random() % 200) - 100));
    }
    for (int digits : digitCounts) {
        for (double value : values) {
            // The texts are compared, not the numbers, so NaN can match and 0 is told from -0. The
            // assertion stops at the first mismatch.
            ASSERT_EQ(ModuleTextFileIO::toString<double>(value, digits), streamed(value, digits))
                << "digits " << digits << ", bits " << std::hexfloat << value;
        }
    }
}

TEST(TextForm, VectorsAsClhepWritesThem) {
    const std::vector<double> values = awkwardDoubles();
    for (int digits : digitCounts) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The offsets wrap round the list, so each value takes a turn as x, as y and as z.
            Hep3Vector vector(values[i], values[(i + 7) % values.size()], values[(i + 13) % values.size()]);
            ASSERT_EQ(ModuleTextFileIO::toString<Hep3Vector>(vector, digits), streamed(vector, digits))
                << "digits " << digits;
        }
    }
}

TEST(TextForm, IntsBoolsAndStringsAsAStreamWritesThem) {
    const int ints[] = {0, 1, -1, 9, 10, 999, -999, 123456789, std::numeric_limits<int>::max(),
                        std::numeric_limits<int>::min()};
    // The explicit length 8 keeps the embedded nul; built from the literal alone the string would
    // end after "nul".
    const std::string strings[] = {"", " ", "a b", "\"q\"", std::string("nul\0byte", 8), "\xce\xbc-metal"};
    for (int digits : digitCounts) {
        for (int value : ints) EXPECT_EQ(ModuleTextFileIO::toString<int>(value, digits), streamed(value, digits));
        for (bool value : {true, false})
            EXPECT_EQ(ModuleTextFileIO::toString<bool>(value, digits), streamed(value, digits));
        for (const std::string& value : strings)
            EXPECT_EQ(ModuleTextFileIO::toString<std::string>(value, digits), streamed(value, digits));
    }
}

}  // namespace
