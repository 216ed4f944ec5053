/*
 * Checks the exact bytes the JSON writer produces: number formatting, key order, escapes and the
 * layout of records built with RecordWriter. Most cases compare with a literal, while the random
 * float test sends values through write_json and parse_json and compares the bits. Another test
 * tries every byte value at every position of short texts against a simple definition of a plain
 * character.
 */
#include "common/json_parser.hpp"
#include "common/json_writer.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <string>

namespace hoardline {
namespace {

struct FloatCase {
    const char* name;
    // A double even when the case looks whole, so 1.0 has to keep its fraction in the output.
    double value;
    std::string expected;
};

void PrintTo(const FloatCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteFloat : public testing::TestWithParam<FloatCase> {};

// Wrapping the double in a JsonValue stores it as a float, which selects the float formatting
// under test.
TEST_P(WriteFloat, ShortestTextWithFractionOrExponent) {
    EXPECT_EQ(write_json(JsonValue(GetParam().value)), GetParam().expected);
}

// Fixed notation runs from 1e-6 up to 1e20, and exponents take over outside it, at 1.5e-7 and
// 1e21. A whole number in fixed notation gains .0 so that it parses back as a float. NaN and the
// infinities have no JSON form and become null.
INSTANTIATE_TEST_SUITE_P(Cases, WriteFloat,
                         testing::Values(FloatCase{"One", 1.0, "1.0"}, FloatCase{"PointOne", 0.1, "0.1"},
                                         FloatCase{"PointThree", 0.3, "0.3"}, FloatCase{"Zero", 0.0, "0.0"},
                                         FloatCase{"NegativeZero", -0.0, "-0.0"}, FloatCase{"Negative", -2.5, "-2.5"},
                                         FloatCase{"Fraction", 123.456, "123.456"},
                                         FloatCase{"LargestFixed", 1e20, "100000000000000000000.0"},
                                         FloatCase{"TenToTheTwentyOne", 1e21, "1e+21"},
                                         FloatCase{"SmallestFixed", 1e-6, "0.000001"},
                                         FloatCase{"SmallExponent", 1.5e-7, "1.5e-7"},
                                         FloatCase{"LargeExponent", 1.5e300, "1.5e+300"},
                                         FloatCase{"SmallestSubnormal", 5e-324, "5e-324"},
                                         FloatCase{"TwoToTheFiftyThree", 9007199254740992.0, "9007199254740992.0"},
                                         // nlohmann's own dump writes 4.1752050594835004e+78 here
                                         FloatCase{"ShorterThanGrisu", 4.1752050594835e+78, "4.1752050594835e+78"},
                                         FloatCase{"NaN", std::numeric_limits<double>::quiet_NaN(), "null"},
                                         FloatCase{"Infinity", std::numeric_limits<double>::infinity(), "null"},
                                         FloatCase{"MinusInfinity", -std::numeric_limits<double>::infinity(), "null"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WriteJson, FloatsReadBackToTheSameDoubleAsFloats) {
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937_64 bits(20240501);
    for (int i = 0; i < 20000; ++i) {
        // Random bits rather than random values reach all exponents, subnormals and both signs.
        const double value = std::bit_cast<double>(bits());
        // About one pattern in 2048 has all exponent bits set and is NaN or infinite; those are
        // written as null and cannot be read back.
        if (!std::isfinite(value)) {
            continue;
        }
        const std::string text = write_json(JsonValue(value));
        Result<JsonValue> back = parse_json(text);
        ASSERT_TRUE(back) << text;
        ASSERT_TRUE(back->is_number_float()) << text;
        // Comparing bits tells -0.0 from 0.0, which == on doubles would treat as equal.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back->get<double>()), std::bit_cast<std::uint64_t>(value)) << text;
    }
}

TEST(WriteJson, GenericValuesComeOutInByteOrder) {
    Result<JsonValue> parsed = parse_json("{\"\xC3\xA9\":1,\"a\":{\"y\":[{\"q\":1,\"p\":2}],\"x\":0},\"_\":2,\"B\":3}");
    ASSERT_TRUE(parsed);
    // The order is by byte value: B is 0x42, _ is 0x5F, a is 0x61, and the accented letter starts
    // with 0xC3. Objects inside arrays are sorted too.
    EXPECT_EQ(write_json(GenericJson(*parsed)),
              "{\"B\":3,\"_\":2,\"a\":{\"x\":0,\"y\":[{\"p\":2,\"q\":1}]},\"\xC3\xA9\":1}");
    // The same value written without conversion keeps the order of the input, so sorting belongs
    // to GenericJson and not to the writer.
    EXPECT_EQ(write_json(*parsed), "{\"\xC3\xA9\":1,\"a\":{\"y\":[{\"q\":1,\"p\":2}],\"x\":0},\"_\":2,\"B\":3}");
}

TEST(WriteJson, ScalarsAndEscapes) {
    JsonValue value = JsonValue::array();
    value.push_back(std::numeric_limits<std::uint64_t>::max());
    value.push_back(std::numeric_limits<std::int64_t>::min());
    value.push_back(true);
    value.push_back(nullptr);
    // The slash after \x01 also ends the hex escape, which would otherwise take in following hex
    // digits. The slash and the UTF-8 letter are expected unescaped.
    value.push_back("q\"b\\n\n\t\x01/\xC3\xA9");
    // A byte that is not valid UTF-8 is replaced with U+FFFD, the bytes EF BF BD, instead of
    // failing the write.
    value.push_back("bad\xFF");
    EXPECT_EQ(write_json(value), "[18446744073709551615,-9223372036854775808,true,null,"
                                 "\"q\\\"b\\\\n\\n\\t\\u0001/\xC3\xA9\",\"bad\xEF\xBF\xBD\"]");
}

// Every byte at every place of a text as long as two words and a few bytes, and the empty text: only printable
// ASCII other than the quote and the backslash is plain, wherever it stands.
TEST(WriteJson, PlainTextsAreFoundByteForByte) {
    EXPECT_TRUE(json_string_is_plain(""));
    // A default string_view has a null data pointer as well as zero length, so it is a separate
    // case from the empty literal.
    EXPECT_TRUE(json_string_is_plain(std::string_view()));
    // With eight-byte words these are a lone byte, one short of a word, a full word, one over, and
    // two words with three bytes left.
    for (std::size_t length : {1, 7, 8, 9, 19}) {
        for (std::size_t at = 0; at < length; ++at) {
            for (int byte = 0; byte < 256; ++byte) {
                // The filler is 0x7E, the highest plain byte, so the byte under test alone decides
                // the answer.
                std::string text(length, '~');
                text[at] = static_cast<char>(byte);
                const bool plain = byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\';
                ASSERT_EQ(json_string_is_plain(text), plain) << "byte " << byte << " at " << at << " of " << length;
            }
        }
    }
}

TEST(RecordWriter, FieldOrderNullOrLeftOutAndExtras) {
    const std::optional<std::string> none;
    const std::optional<std::uint32_t> five = 5;
    // The name key collides with a field written below. The record's own value must win and the
    // extra be dropped, while alpha and zeta follow the fields in sorted order.
    GenericJson extras = {{"zeta", 1}, {"alpha", {{"k", "v"}}}, {"name", "not mine"}};
    const std::string text = RecordWriter()
                                 .field("name", "n")
                                 .field("empty", none)
                                 .field_if_set("skipped", none)
                                 .field_if_set("count", five)
                                 .field("ratio", 2.0)
                                 .field("tags", std::vector<std::string>{"a", "b"})
                                 .extras(extras)
                                 .text();
    EXPECT_EQ(text, R"({"name":"n","empty":null,"count":5,"ratio":2.0,"tags":["a","b"],"alpha":{"k":"v"},"zeta":1})");
}

} // namespace
} // namespace hoardline
