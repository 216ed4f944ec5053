#include "common/json_parser.hpp"
#include "common/json_writer.hpp"

#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

struct ParseCase {
    const char* name;
    std::string text;
    std::string expected; // the value written back, or the failure text
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

std::string outcome(std::string_view text) {
    Result<JsonValue> parsed = parse_json(text);
    return parsed ? write_json(*parsed) : parsed.error().message();
}

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

class ParseJson : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseJson, AcceptsOrFailsWithItsReason) {
    EXPECT_EQ(outcome(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseJson,
    testing::Values(
        ParseCase{"KeyOrderKept", R"({"b":1,"a":[true,null,"x"]})", R"({"b":1,"a":[true,null,"x"]})"},
        ParseCase{"WhiteSpaceAroundValue", " \t\r\n{ \"a\" : 1 }\n ", R"({"a":1})"},
        ParseCase{"SameKeyInSiblingObjects", R"([{"id":1},{"id":2}])", R"([{"id":1},{"id":2}])"},
        ParseCase{"DuplicateKey", R"({"id":1,"id":2})", "duplicate field `id` at line 1 column 12"},
        ParseCase{"NestedDuplicateKey", "{\"a\":\n{\"k\":1,\"k\":2}}", "duplicate field `k` at line 2 column 10"},
        ParseCase{"DuplicateKeyInArrayElement", R"([1,{"x":{},"x":[]}])", "duplicate field `x` at line 1 column 14"},
        ParseCase{"TrailingGarbage", "{} x", "trailing characters at line 1 column 4"},
        ParseCase{"TrailingSecondValue", "1 2", "trailing characters at line 1 column 3"},
        ParseCase{"TrailingComma", "[1,]",
                  "syntax error while parsing value - unexpected ']'; expected '[', '{', or "
                  "a literal at line 1 column 4"},
        ParseCase{"Empty", "", "EOF while parsing a value at line 1 column 0"},
        ParseCase{"OnlyWhiteSpace", " \n ", "EOF while parsing a value at line 2 column 1"},
        ParseCase{"Unclosed", "[1,", "EOF while parsing a value at line 1 column 3"},
        ParseCase{"InvalidUtf8", "\"a\xFF\"", "invalid string: ill-formed UTF-8 byte at line 1 column 3"},
        ParseCase{"OverlongUtf8", "\"\xC0\xAF\"", "invalid string: ill-formed UTF-8 byte at line 1 column 2"},
        ParseCase{"LoneSurrogateEscape", R"("\ud800")",
                  "invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 8"},
        ParseCase{"ControlCharacter", "\"a\x01\"",
                  "invalid string: control character must be escaped at line 1 column 3"},
        ParseCase{"NumberOverflow", "1e400", "number out of range at line 1 column 5"},
        ParseCase{"Comment", "/* c */ 1", "invalid literal at line 1 column 1"},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        ParseCase{"DepthAtLimit", nested(JSON_MAX_DEPTH), nested(JSON_MAX_DEPTH)},
        ParseCase{"DepthOverLimit", nested(JSON_MAX_DEPTH + 1), "recursion limit exceeded at line 1 column 129"},
        ParseCase{"ObjectsCountTowardsDepth", std::string(JSON_MAX_DEPTH, '[') + "{}",
                  "recursion limit exceeded at line 1 column 129"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseJson, NumberTokensKeepTheirKind) {
    struct Token {
        const char* text;
        JsonValue::value_t kind;
    };
    const Token tokens[] = {
        {"7", JsonValue::value_t::number_unsigned},
        {"-7", JsonValue::value_t::number_integer},
        {"18446744073709551615", JsonValue::value_t::number_unsigned},
        {"-9223372036854775808", JsonValue::value_t::number_integer},
        {"-0", JsonValue::value_t::number_float},
        {"1.0", JsonValue::value_t::number_float},
        {"1e3", JsonValue::value_t::number_float},
        {"18446744073709551616", JsonValue::value_t::number_float},
    };
    for (const Token& token : tokens) {
        Result<JsonValue> parsed = parse_json(token.text);
        ASSERT_TRUE(parsed) << token.text;
        EXPECT_EQ(parsed->type(), token.kind) << token.text;
    }
}

TEST(ParseJson, FailureTextsNeverRepeatTheInput) {
    const std::string secret = "hunter2";
    const std::string texts[] = {
        "{\"password\":" + secret + "}",
        "{\"password\":\"" + secret,
        "{\"password\":\"" + secret + "\x01\"}",
        "{\"password\":\"" + secret + "\xFF\"}",
        "[1] " + secret,
        "[\"" + secret + "\" " + secret + "]",
        "1e9999" + secret,
    };
    for (const std::string& text : texts) {
        Result<JsonValue> parsed = parse_json(text);
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error().message().find(secret), std::string::npos) << parsed.error().message();
    }
}

} // namespace
} // namespace hoardline
