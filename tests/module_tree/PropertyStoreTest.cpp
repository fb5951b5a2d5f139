// The property store: setProperty<T> writes the text of a value into the
// map of its type, the getters read it back or say why they cannot, and
// every name of a type in the table reaches the map that setProperty uses.

#include <cfloat>
#include <climits>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "KelmModule.h"
#include "TestSupport.h"

using namespace VARN;
using VARN::testing::PrecisionGuard;
using Map = std::map<std::string, std::string>;

namespace {

// One row of the table below: a sequence of stores and the complete contents the five maps must
// have afterwards. The rows are filled by position, so a {} stands for a map that has to stay
// empty, and the order of the fields cannot change without changing every row.
struct StoreCase {
    const char* what;
    // Significant digits in force when the stores of the row begin; a row may change the static
    // precision itself while it runs.
    int precision;
    std::function<void(KelmModule&)> store;
    Map bools, ints, strings, doubles, vectors;
};

TEST(PropertyStore, StoresTextAsTheMapsShow) {
    // Leading, doubled and trailing blanks, quotes, leading zeros and a backslash: trimming,
    // escaping or reading the text as a number would each change it. One row captures this string
    // by reference, so it has to be declared before the table.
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
             // The maps are separate name spaces: the double goes into its own map and leaves the
             // int text "3" as it was.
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
             // The text is made when the value is stored. At three digits 3.14159 becomes "3.14",
             // and raising the precision on the next line does not bring the lost digits back;
             // only "again" gets all six.
             m.setProperty<double>("pi", 3.14159);
             KelmModule::precision = 6;
             m.setProperty<double>("again", 3.14159);
         },
         {}, {}, {}, {{"pi", "3.14"}, {"again", "3.14159"}}, {}},
        {"six digits in the shortest of fixed and exponent form", 6,
         [](KelmModule& m) {
             // At six significant digits the form depends on the decimal exponent. 1.5e6 has
             // exponent 6, which is not below the precision, so it becomes "1.5e+06". 0.0001 has
             // exponent -4, the lowest that still gives fixed form, and 0.00001 with -5 becomes
             // "1e-05". Trailing zeros are dropped, so 2.0 is "2".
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
             // An empty name is a key like any other, and here it is used in all five maps at once
             // with a different value in each.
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
             // The length 3 is given because a string built from the literal alone would end at
             // the zero byte and hold just "a".
             m.setProperty<std::string>("nul", std::string("a\0b", 3));
         },
         {}, {}, {{"awkward", awkward}, {"digits", "007"}, {"nul", std::string("a\0b", 3)}}, {}, {}},
    };
    for (const StoreCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The guard stands before the stores because the precision counts at the moment a value is
        // turned into text.
        PrecisionGuard precision(c.precision);
        KelmModule module;
        c.store(module);
        // Whole maps are compared, so an entry that lands in a wrong map fails the row as surely
        // as a missing one.
        EXPECT_EQ(module.boolProperties, c.bools);
        EXPECT_EQ(module.intProperties, c.ints);
        EXPECT_EQ(module.stringProperties, c.strings);
        EXPECT_EQ(module.doubleProperties, c.doubles);
        EXPECT_EQ(module.hep3VectorProperties, c.vectors);
    }
}

// The same name "v" goes into all five maps with five different texts. The lookup by type is
// checked first against this module, then each spelling of the type is put through the reader and
// must lead to the same text.
TEST(PropertyTypes, EveryNameOfATypeReachesTheMapThatStoresAndReadsIt) {
    // setProperty<T> finds its map through propertyTypeOf<T>, the reader
    // through the keyword classifier: both must mean the map of the row's
    // type, for the keyword and for every alias.
    KelmModule stored;
    stored.setProperty<bool>("v", true);
    stored.setProperty<int>("v", 2);
    stored.setProperty<std::string>("v", "3");
    stored.setProperty<double>("v", 4);
    stored.setProperty<Hep3Vector>("v", Hep3Vector(5, 5, 5));
    // As written in the file, and as both stores keep it: a different text
    // for each type, so that a name reaching another type's map shows.
    const std::string written[] = {"true", "2", "\"3\"", "4", "(5, 5, 5)"};
    // Both arrays are indexed by the numeric value of PropertyType, so their order has to follow
    // that of the enumerators. The texts differ from the written ones where the store has its own
    // form: true is kept as 1, the string loses its quotes and the vector its blanks.
    const std::string kept[] = {"1", "2", "3", "4", "(5,5,5)"};
    VARN::testing::MemorySource none;
    for (const PropertyTypeNames& row : propertyTypeNames) {
        const std::size_t index = static_cast<std::size_t>(row.type);
        EXPECT_EQ(stored.properties(row.type).at("v"), kept[index]);
        forEachName(row, [&](std::string_view name) {
            SCOPED_TRACE(std::string(name));
            // For the name boolean this gives "module M { boolean v = true }", and the bool map
            // must then hold "1".
            const std::string text = "module M { " + std::string(name) + " v = " + written[index] + " }";
            std::unique_ptr<KelmModule> read = ModuleTextFileIO::parse(text, "m.module", none);
            // A count of one shows that the value went into a single map; the next line shows that
            // it is the map of the row's type.
            EXPECT_EQ(read->propertyCount(), 1u);
            EXPECT_EQ(read->properties(row.type).at("v"), kept[index]);
        });
    }
}

TEST(PropertyTypes, TypeNamesAreFoundWholeWithAsciiLettersInEitherCase) {
    // The name is a string_view so that a row can hold a zero byte: "int\0" with length 4 must not
    // be taken for "int". An empty optional means that the name is not in the table.
    struct Case {
        std::string_view name;
        std::optional<PropertyType> type;
    };
    // The refused names lie close to real ones: a prefix (in), an extension (intt, hep3vectors), a
    // blank on either side, a name written twice, and words that mean something else in a module
    // file.
    const Case cases[] = {
        {"bool", PropertyType::Bool},      {"BOOLEAN", PropertyType::Bool}, {"Int", PropertyType::Int},
        {"string", PropertyType::String},  {"DoUbLe", PropertyType::Double}, {"Hep3Vector", PropertyType::Vector},
        {"", std::nullopt},                {"in", std::nullopt},            {"intt", std::nullopt},
        {" int", std::nullopt},            {"int ", std::nullopt},          {"float", std::nullopt},
        {"module", std::nullopt},          {"true", std::nullopt},          {"hep3vectors", std::nullopt},
        {"hep3vectorhep3vector", std::nullopt}, {std::string_view("int\0", 4), std::nullopt},
        // Only A to Z fold: a dotless or dotted capital I is not an I.
        {"\xc4\xb0NT", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(findPropertyType(c.name), c.type);
    }
    // Every name of the table, as it is and in capitals.
    for (const PropertyTypeNames& row : propertyTypeNames)
        forEachName(row, [&](std::string_view name) {
            std::string upper(name);
            // std::toupper is undefined for negative values other than EOF, and a plain char may
            // be negative, hence the cast to unsigned char first.
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_EQ(findPropertyType(name), row.type) << name;
            EXPECT_EQ(findPropertyType(upper), row.type) << upper;
        });
    // Fixes the wording, the order of the types and the alias in brackets, so a new type or alias
    // in the table has to be entered here too.
    EXPECT_EQ(propertyTypeNameList(), "bool (or boolean), int, string, double, hep3vector");
}

// What the getter of `type` throws for `property`, or "" when it returns.
std::string getterRefusal(const KelmModule& node, PropertyType type, const std::string& property) {
    // Only PropertyError is turned into text. Any other exception leaves the function and fails
    // the calling test instead of passing for a refusal.
    try {
        switch (type) {
        // The value is dropped on purpose; what matters here is whether the getter throws.
        case PropertyType::Bool: (void)node.propertyBoolThis(property); break;
        case PropertyType::Int: (void)node.propertyIntThis(property); break;
        case PropertyType::String: (void)node.propertyStringThis(property); break;
        case PropertyType::Double: (void)node.propertyDoubleThis(property); break;
        case PropertyType::Vector: (void)node.propertyHep3VectorThis(property); break;
        }
    } catch (const PropertyError& error) {
        return error.what();
    }
    return "";
}

TEST(PropertyTypes, StoredTextIsCheckedAsTheGetterOfItsTypeChecksIt) {
    // storedText() refuses what the getter of its type refuses, with the
    // same message, and hands out the text the getter reads.
    const std::string good[] = {"1", "2", "3", "4", "(5,5,5)"};
    // Does for storedText() what getterRefusal() does for the getters, so that the two results can
    // be compared as strings, with "" for success.
    auto refusal = [](const KelmModule& node, PropertyType type) -> std::string {
        try {
            (void)node.storedText(type, "v");
        } catch (const PropertyError& error) {
            return error.what();
        }
        return "";
    };
    for (const PropertyTypeNames& row : propertyTypeNames) {
        SCOPED_TRACE(std::string(row.keyword));
        const std::string keyword(row.keyword);
        KelmModule node;
        // The messages quote the module's name, so it has to be set before the first refusal is
        // compared.
        node.name = "M";
        // Each type goes through three states: the property is missing, it holds readable text,
        // and it holds text that its type cannot read.
        EXPECT_EQ(refusal(node, row.type), "No " + keyword + " property 'v' in module 'M'");
        EXPECT_EQ(refusal(node, row.type), getterRefusal(node, row.type, "v"));
        // Written straight into the map, which is how the test can later put in a text that
        // setProperty would not produce.
        node.properties(row.type)["v"] = good[static_cast<std::size_t>(row.type)];
        EXPECT_EQ(refusal(node, row.type), "");
        EXPECT_EQ(getterRefusal(node, row.type, "v"), "");
        EXPECT_EQ(node.storedText(row.type, "v"), good[static_cast<std::size_t>(row.type)]);
        // A string property accepts any text, so "x" would be no error there and the last state
        // does not apply.
        if (row.type == PropertyType::String) continue;
        node.properties(row.type)["v"] = "x";
        const std::string article = row.type == PropertyType::Int ? "an" : "a";
        EXPECT_EQ(refusal(node, row.type),
                  keyword + " property 'v' of module 'M' holds 'x', which is not " + article + " " + keyword);
        EXPECT_EQ(refusal(node, row.type), getterRefusal(node, row.type, "v"));
    }
}

// Gives the representation of a double, so that 0.0 and -0.0, which compare equal with ==, can be
// told apart. Copying the bytes avoids reading the double through a pointer of another type.
std::uint64_t bits(double value) {
    std::uint64_t out;
    std::memcpy(&out, &value, sizeof out);
    return out;
}

// Equal as stored numbers: the same bits, or both NaN with the same sign
// (the text of a NaN keeps only its sign, not its payload).
::testing::AssertionResult sameDouble(double expected, double actual) {
    // When a NaN is expected, the sign is compared and the payload is not. Otherwise the bits must
    // agree, which also refuses a NaN that comes back for a number.
    if (std::isnan(expected) ? std::isnan(actual) && std::signbit(expected) == std::signbit(actual)
                             : bits(expected) == bits(actual))
        return ::testing::AssertionSuccess();
    std::ostringstream message;
    // Seventeen significant digits are enough to show any two different doubles as different
    // texts.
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

// Stores a value, reads it back and compares, for each type. No precision is set here, so the test
// relies on KelmModule::precision being high enough, 17 digits, for doubles to survive the trip
// through text.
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
        // Sixteen values in three positions make 48 vectors. The ordinary components differ from
        // one another, so components that change places are noticed.
        const Hep3Vector vectors[] = {{value, 1, 2}, {-1, value, 2}, {-1, 1, value}};
        for (const Hep3Vector& vector : vectors) {
            module.setProperty<Hep3Vector>("v", vector);
            SCOPED_TRACE("stored text " + module.hep3VectorProperties["v"]);
            Hep3Vector back = module.propertyHep3VectorThis("v");
            // Components are compared one by one through sameDouble, because == would refuse equal
            // NaNs and accept a zero with the wrong sign.
            EXPECT_TRUE(sameDouble(vector.x(), back.x()));
            EXPECT_TRUE(sameDouble(vector.y(), back.y()));
            EXPECT_TRUE(sameDouble(vector.z(), back.z()));
        }
    }
    // INT_MIN is the hard one: its magnitude does not fit in an int, so it cannot be read as a
    // positive int and then negated.
    for (int value : {INT_MIN, INT_MIN + 1, -1, 0, 1, INT_MAX}) {
        module.setProperty<int>("i", value);
        EXPECT_EQ(module.propertyIntThis("i"), value);
    }
    for (bool value : {true, false}) {
        module.setProperty<bool>("b", value);
        EXPECT_EQ(module.propertyBoolThis("b"), value);
    }
    std::string everyByte;
    // The counter is an int because a char cannot count to 256. The string includes the zero byte,
    // quotes, line ends and bytes above 0x7f.
    for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
    for (const std::string& value : {std::string(), std::string(" padded "), everyByte, std::string("Gr\xc3\xbc\xc3\x9f")}) {
        module.setProperty<std::string>("s", value);
        EXPECT_EQ(module.propertyStringThis("s"), value);
    }
}

TEST(PropertyGetters, NameThePropertyTypeAndModuleWhenTheyCannotDeliver) {
    KelmModule module;
    module.name = "Stage";
    // The unreadable texts are put into the maps directly, since setProperty<T> writes text that
    // the getter of T accepts.
    module.intProperties["N"] = "abc";
    module.doubleProperties["Width"] = "1,5";
    // The word true is right in a module file, but the map keeps bools as 1 and 0, so the getter
    // refuses it. In the same way the vector below is refused for its blanks.
    module.boolProperties["On"] = "true";
    module.hep3VectorProperties["At"] = "(1, 2, 3)";
    // The x at the end matters: a hundred sevens alone would be a valid double. It lies beyond the
    // part that the message quotes.
    module.doubleProperties["Long"] = std::string(100, '7') + "x";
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
        // A long text is cut, as the reader's messages cut what they quote.
        {[&] { module.propertyDoubleThis("Long"); },
         "double property 'Long' of module 'Stage' holds '7777777777777777777777777777777777777777...', which is "
         "not a double"},
    };
    for (const Case& c : cases) {
        try {
            c.get();
            // Reached when the getter returns normally. It records the failure without throwing,
            // so the loop goes on to the remaining cases.
            ADD_FAILURE() << "no PropertyError; expected: " << c.message;
        } catch (const PropertyError& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

}  // namespace
