// Storing properties as text and reading them back through the getters.

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <locale>
#include <sstream>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"

using namespace VARN;
using VARN::testing::PrecisionGuard;
using Map = std::map<std::string, std::string>;

namespace {

struct StoreCase {
    const char* what;
    int precision;
    std::function<void(KelmModule&)> store;
    Map bools, ints, strings, doubles, vectors;
};

TEST(PropertyStore, StoresTextAsTheMapsShow) {
    const std::string awkward = "  two  blanks \"quoted\" 0042 \\ ";
    const StoreCase cases[] = {
        {"second store under a name replaces the text", 17,
         [](KelmModule& m) {
             m.setProperty<int>("N", 1);
             m.setProperty<int>("N", 2);
         },
         {}, {{"N", "2"}}, {}, {}, {}},
        {"one name under two types is one entry in each map", 17,
         [](KelmModule& m) {
             m.setProperty<int>("N", 3);
             m.setProperty<double>("N", 2.5);
         },
         {}, {{"N", "3"}}, {}, {{"N", "2.5"}}, {}},
        {"bools are 1 and 0 at a low precision", 1,
         [](KelmModule& m) {
             m.setProperty<bool>("on", true);
             m.setProperty<bool>("off", false);
         },
         {{"on", "1"}, {"off", "0"}}, {}, {}, {}, {}},
        {"bools are 1 and 0 at full precision", 17,
         [](KelmModule& m) {
             m.setProperty<bool>("on", true);
             m.setProperty<bool>("off", false);
         },
         {{"on", "1"}, {"off", "0"}}, {}, {}, {}, {}},
        {"precision does not shorten ints", 1, [](KelmModule& m) { m.setProperty<int>("N", 999); },
         {}, {{"N", "999"}}, {}, {}, {}},
        {"raising the precision only affects later stores", 3,
         [](KelmModule& m) {
             m.setProperty<double>("pi", 3.14159);
             KelmModule::precision = 6;
             m.setProperty<double>("again", 3.14159);
         },
         {}, {}, {}, {{"pi", "3.14"}, {"again", "3.14159"}}, {}},
        {"six digits in the shortest of fixed and exponent form", 6,
         [](KelmModule& m) {
             m.setProperty<double>("a", 3.14159265);
             m.setProperty<double>("b", 1.5e6);
             m.setProperty<double>("c", 0.0001);
             m.setProperty<double>("d", 0.00001);
             m.setProperty<double>("e", 2.0);
         },
         {}, {}, {}, {{"a", "3.14159"}, {"b", "1.5e+06"}, {"c", "0.0001"}, {"d", "1e-05"}, {"e", "2"}}, {}},
        {"3-vector components follow the precision", 3,
         [](KelmModule& m) { m.setProperty<Hep3Vector>("p", Hep3Vector(1.23456, -0.0, 1e300)); },
         {}, {}, {}, {}, {{"p", "(1.23,-0,1e+300)"}}},
        {"empty string value", 17, [](KelmModule& m) { m.setProperty<std::string>("s", ""); },
         {}, {}, {{"s", ""}}, {}, {}},
        {"empty name in every map", 17,
         [](KelmModule& m) {
             m.setProperty<bool>("", true);
             m.setProperty<int>("", -7);
             m.setProperty<std::string>("", "x");
             m.setProperty<double>("", 0.5);
             m.setProperty<Hep3Vector>("", Hep3Vector(1, 2, 3));
         },
         {{"", "1"}}, {{"", "-7"}}, {{"", "x"}}, {{"", "0.5"}}, {{"", "(1,2,3)"}}},
        {"strings are kept byte for byte", 17,
         [&](KelmModule& m) {
             m.setProperty<std::string>("awkward", awkward);
             m.setProperty<std::string>("digits", "007");
             m.setProperty<std::string>("nul", std::string("a\0b", 3));
         },
         {}, {}, {{"awkward", awkward}, {"digits", "007"}, {"nul", std::string("a\0b", 3)}}, {}, {}},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        PrecisionGuard precision(c.precision);
        KelmModule module;
        c.store(module);
        EXPECT_EQ(module.boolProperties, c.bools);
        EXPECT_EQ(module.intProperties, c.ints);
        EXPECT_EQ(module.stringProperties, c.strings);
        EXPECT_EQ(module.doubleProperties, c.doubles);
        EXPECT_EQ(module.hep3VectorProperties, c.vectors);
    }
}

std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Equal as stored numbers: the same bits, or both NaN with the same sign
// (the text of a NaN keeps only its sign, not its payload).
::testing::AssertionResult sameDouble(double expected, double actual) {
    if (std::isnan(expected) ? std::isnan(actual) && std::signbit(expected) == std::signbit(actual)
                             : bits(expected) == bits(actual))
        return ::testing::AssertionSuccess();
    std::ostringstream message;
    message.precision(17);
    message << "expected " << expected << " (bits " << std::hex << bits(expected) << "), got " << actual
            << " (bits " << bits(actual) << ")";
    return ::testing::AssertionFailure() << message.str();
}

const double extremeDoubles[] = {
    0.0,
    -0.0,
    std::numeric_limits<double>::infinity(),
    -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::quiet_NaN(),
    -std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::denorm_min(),
    -std::numeric_limits<double>::denorm_min(),
    DBL_MIN,
    DBL_MAX,
    -DBL_MAX,
    0.1,
    1.0 / 3.0,
    std::nextafter(1.0, 2.0),
    -1e-300,
    123456789012345678.0,
};

TEST(PropertyGetters, GiveBackEveryStoredValue) {
    KelmModule module;
    module.name = "Stage";
    for (double value : extremeDoubles) {
        module.setProperty<double>("d", value);
        SCOPED_TRACE("stored text " + module.doubleProperties["d"]);
        EXPECT_TRUE(sameDouble(value, module.propertyDoubleThis("d")));
    }
    // Every component position, each with every extreme, the others ordinary.
    for (double value : extremeDoubles) {
        const Hep3Vector vectors[] = {{value, 1, 2}, {-1, value, 2}, {-1, 1, value}};
        for (const Hep3Vector& vector : vectors) {
            module.setProperty<Hep3Vector>("v", vector);
            SCOPED_TRACE("stored text " + module.hep3VectorProperties["v"]);
            Hep3Vector back = module.propertyHep3VectorThis("v");
            EXPECT_TRUE(sameDouble(vector.x(), back.x()));
            EXPECT_TRUE(sameDouble(vector.y(), back.y()));
            EXPECT_TRUE(sameDouble(vector.z(), back.z()));
        }
    }
    for (int value : {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX}) {
        module.setProperty<int>("i", value);
        EXPECT_EQ(module.propertyIntThis("i"), value);
    }
    for (bool value : {true, false}) {
        module.setProperty<bool>("b", value);
        EXPECT_EQ(module.propertyBoolThis("b"), value);
    }
    std::string everyByte;
    for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
    for (const std::string& value : {std::string(), std::string(" padded "), everyByte, std::string("Gr\xc3\xbc\xc3\x9f")}) {
        module.setProperty<std::string>("s", value);
        EXPECT_EQ(module.propertyStringThis("s"), value);
    }
}

TEST(PropertyGetters, NameThePropertyTypeAndModuleWhenTheyCannotDeliver) {
    KelmModule module;
    module.name = "Stage";
    module.intProperties["N"] = "abc";
    module.doubleProperties["Width"] = "1,5";
    module.boolProperties["On"] = "true";
    module.hep3VectorProperties["At"] = "(1, 2, 3)";
    struct Case {
        std::function<void()> get;
        const char* message;
    };
    const Case cases[] = {
        {[&] { module.propertyDoubleThis("Length"); }, "No double property 'Length' in module 'Stage'"},
        {[&] { module.propertyIntThis("Layers"); }, "No int property 'Layers' in module 'Stage'"},
        {[&] { module.propertyBoolThis("Active"); }, "No bool property 'Active' in module 'Stage'"},
        {[&] { module.propertyStringThis("Material"); }, "No string property 'Material' in module 'Stage'"},
        {[&] { module.propertyHep3VectorThis("Position"); },
         "No hep3vector property 'Position' in module 'Stage'"},
        // The name exists, but in another map.
        {[&] { module.propertyDoubleThis("N"); }, "No double property 'N' in module 'Stage'"},
        {[&] { module.propertyIntThis("N"); }, "int property 'N' of module 'Stage' holds 'abc', which is not an int"},
        {[&] { module.propertyDoubleThis("Width"); },
         "double property 'Width' of module 'Stage' holds '1,5', which is not a double"},
        {[&] { module.propertyBoolThis("On"); }, "bool property 'On' of module 'Stage' holds 'true', which is not a bool"},
        {[&] { module.propertyHep3VectorThis("At"); },
         "hep3vector property 'At' of module 'Stage' holds '(1, 2, 3)', which is not a hep3vector"},
    };
    for (const Case& c : cases) {
        try {
            c.get();
            ADD_FAILURE() << "no PropertyError; expected: " << c.message;
        } catch (const PropertyError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(TextValues, AcceptOnlyWholeTextsOfTheirType) {
    struct Case {
        const char* text;
        bool isBool, isInt, isDouble, isVector;
    };
    const Case cases[] = {
        {"1", true, true, true, false},
        {"0", true, true, true, false},
        {"true", false, false, false, false},
        {"-2147483648", false, true, true, false},
        {"2147483647", false, true, true, false},
        {"2147483648", false, false, true, false},
        {"-2147483649", false, false, true, false},
        // One '+' in front of a number, never two signs.
        {"+1", false, true, true, false},
        {"+2147483647", false, true, true, false},
        {"+2147483648", false, false, true, false},
        {"+2.5e3", false, false, true, false},
        {"+inf", false, false, true, false},
        {"+", false, false, false, false},
        {"++1", false, false, false, false},
        {"+-1", false, false, false, false},
        {"-+1", false, false, false, false},
        {"1e+5", false, false, true, false},
        {"(+1,+2.5e3,-3)", false, false, false, true},
        {"(+-1,2,3)", false, false, false, false},
        {" 1", false, false, false, false},
        {"1 ", false, false, false, false},
        {"", false, false, false, false},
        {"0x10", false, false, false, false},
        {"1.5", false, false, true, false},
        {"1.5x", false, false, false, false},
        {"1,5", false, false, false, false},
        {"-0", false, true, true, false},
        {"inf", false, false, true, false},
        {"-nan", false, false, true, false},
        {"nan(1)", false, false, false, false},
        {"1e400", false, false, false, false},
        {"4.9406564584124654e-324", false, false, true, false},
        {"(0.10000000000000001,-0,inf)", false, false, false, true},
        {"(1,2,3)", false, false, false, true},
        {"(1, 2,3)", false, false, false, false},
        {"(1,2)", false, false, false, false},
        {"(1,2,3,4)", false, false, false, false},
        {"(1,2,3))", false, false, false, false},
        {"1,2,3", false, false, false, false},
        {"(1,2,x)", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text '") + c.text + "'");
        bool b = false;
        int i = 0;
        double d = 0;
        Hep3Vector v;
        EXPECT_EQ(ModuleTextFileIO::parseBool(c.text, b), c.isBool);
        EXPECT_EQ(ModuleTextFileIO::parseInt(c.text, i), c.isInt);
        EXPECT_EQ(ModuleTextFileIO::parseDouble(c.text, d), c.isDouble);
        EXPECT_EQ(ModuleTextFileIO::parseHep3Vector(c.text, v), c.isVector);
    }
}

// A decimal comma, as in many European locales.
class CommaDecimal : public std::numpunct<char> {
protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// Restores both the C and the C++ global locale.
class LocaleGuard {
public:
    LocaleGuard() : saved_(std::setlocale(LC_ALL, nullptr)), savedCpp_() {}
    ~LocaleGuard() {
        std::setlocale(LC_ALL, saved_.c_str());
        std::locale::global(savedCpp_);
    }

private:
    std::string saved_;
    std::locale savedCpp_;
};

TEST(TextValues, ReadTheSameUnderADecimalCommaLocale) {
    const std::string file =
        "module Stage { double Length = 1234.5 hep3vector Position = (0.25, -1e-3, inf) int N = 1000 }";
    std::unique_ptr<KelmModule> before = ModuleTextFileIO::parse(file, "stage.module");
    std::ostringstream dumpBefore;
    before->printThis(dumpBefore);

    LocaleGuard restore;
    // A named locale changes the C library too; where none is installed, a
    // facet still changes what C++ streams expect.
    bool named = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (named) {
        std::locale::global(std::locale("de_DE.UTF-8"));
    } else {
        std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    }
    ASSERT_EQ(std::use_facet<std::numpunct<char>>(std::locale()).decimal_point(), ',');

    std::unique_ptr<KelmModule> after = ModuleTextFileIO::parse(file, "stage.module");
    EXPECT_TRUE(treesEqual(*before, *after));
    EXPECT_EQ(after->propertyDoubleThis("Length"), 1234.5);
    EXPECT_EQ(after->propertyIntThis("N"), 1000);
    Hep3Vector position = after->propertyHep3VectorThis("Position");
    EXPECT_EQ(position.x(), 0.25);
    EXPECT_EQ(position.y(), -1e-3);
    EXPECT_EQ(position.z(), std::numeric_limits<double>::infinity());
    double value = 0;
    EXPECT_TRUE(ModuleTextFileIO::parseDouble("0.5", value));
    EXPECT_EQ(value, 0.5);
    EXPECT_FALSE(ModuleTextFileIO::parseDouble("0,5", value));
    std::ostringstream dumpAfter;
    after->printThis(dumpAfter);
    EXPECT_EQ(dumpAfter.str(), dumpBefore.str());
}

}  // namespace
