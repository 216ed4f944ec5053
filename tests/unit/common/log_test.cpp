/*
 * Checks that secret values are replaced with [redacted] in free text and in the lines log_message
 * writes. Both redaction tables run through the same test body; the second repeats the idea on
 * inputs of tens of kilobytes to a megabyte. The log line tests capture standard error around a
 * single call and examine the text that came out.
 */
#include "common/log.hpp"

#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

struct RedactCase {
    const char* name;
    std::string input;
    std::string expected;
    // Defined inside the struct, so it is found only through its argument; GoogleTest then prints
    // the name, not a megabyte of input.
    friend void PrintTo(const RedactCase& c, std::ostream* os) { *os << c.name; }
};

// `count` characters repeating `unit`.
std::string repeated(std::string_view unit, std::size_t count) {
    std::string out;
    // The last append can pass count by up to one unit less a character, and the extra room avoids
    // a reallocation for it.
    out.reserve(count + unit.size());
    // The unit must not be empty, or the text would never grow and the loop would not end.
    while (out.size() < count) {
        out += unit;
    }
    // Cuts a unit that overshot. For the escaped quotes the count has to be even: 40000 characters
    // are 20000 whole pairs, while an odd count would end in a backslash that escapes the closing
    // quote.
    out.resize(count);
    return out;
}

class RedactSecrets : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactSecrets, HidesTheValuesOfSecretFields) {
    EXPECT_EQ(redact_secrets(GetParam().input), GetParam().expected);
}

// The quotes around a value stay and only its content goes; an escaped quote does not end it. A
// bare value stops at a space, & or ;, but an Authorization header loses its scheme word too. Line
// breaks become spaces one for one, so \r\n leaves two. The word key without a separator after it
// is ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Cases, RedactSecrets,
    testing::Values(RedactCase{"JsonFields", R"({"email":"a@b.c","password":"hunter 2","accessToken":"e.y.J"})",
                               R"({"email":"a@b.c","password":"[redacted]","accessToken":"[redacted]"})"},
                    RedactCase{"EscapedQuoteInValue", R"({"secret":"a\"b","n":1})", R"({"secret":"[redacted]","n":1})"},
                    RedactCase{"EnvironmentLines", "KOPIA_PASSWORD=abc MYSQL_PWD=x1 PATH=/usr/bin",
                               "KOPIA_PASSWORD=[redacted] MYSQL_PWD=[redacted] PATH=/usr/bin"},
                    RedactCase{"HeaderWithScheme", "Authorization: Bearer eyJhbGciOi.x.y; next",
                               "Authorization: [redacted]; next"},
                    RedactCase{"QueryAndColonForms", "url?api_key=123&x=1 recoveryKey: ABCD-EFGH",
                               "url?api_key=[redacted]&x=1 recoveryKey: [redacted]"},
                    RedactCase{"SingleQuoted", "secretAccessKey='s3cr3t' done", "secretAccessKey='[redacted]' done"},
                    RedactCase{"LineBreaksJoined", "first\nsecond\r\nthird", "first second  third"},
                    RedactCase{"OrdinaryTextKept", "Kopia snapshot failed: 2 fatal errors (key mismatch)",
                               "Kopia snapshot failed: 2 fatal errors (key mismatch)"},
                    // A reply cut to its bounded length may end inside a secret's quoted value.
                    RedactCase{"QuotedValueCutShort", "{\"password\":\"hunter 2\u2026 [9 more bytes cut]",
                               R"({"password":"[redacted])"},
                    RedactCase{"SingleQuotedValueCutShort", "token='abc", "token='[redacted]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Replies of tens of kilobytes to a megabyte in one unbroken run: each costs one pass, whatever its shape.
INSTANTIATE_TEST_SUITE_P(
    LongInputs, RedactSecrets,
    testing::Values(RedactCase{"QuotedValueAfterSecretName", R"({"token":")" + std::string(20000, 'x') + R"("})",
                               R"({"token":"[redacted]"})"},
                    RedactCase{"EscapesInLongQuotedValue", R"({"apiKey":")" + repeated(R"(\")", 40000) + R"("})",
                               R"({"apiKey":"[redacted]"})"},
                    RedactCase{"NameCharacters", repeated("Ab0_.-", 30000), repeated("Ab0_.-", 30000)},
                    RedactCase{"LongNameOfASecret", repeated("Ab0_.-", 30000) + "secret=v1 next",
                               repeated("Ab0_.-", 30000) + "secret=[redacted] next"},
                    RedactCase{"HexString", repeated("0123456789abcdef", std::size_t{50} * 1024),
                               repeated("0123456789abcdef", std::size_t{50} * 1024)},
                    RedactCase{"BareValueOfAMegabyte", "key=" + std::string(std::size_t{1024} * 1024, 'z') + " end",
                               "key=[redacted] end"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogLine, WritesOneTaggedLineWithSecretsRedacted) {
    // Capture has to start before the call and be ended by GetCapturedStderr, as GoogleTest allows
    // one capture of a stream at a time.
    testing::internal::CaptureStderr();
    // The secret arrives through a format argument, so the expected line shows that arguments are
    // redacted and not just the format string.
    log_message("api", "renewal failed: {}", R"({"refresh_token":"r-1"})");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "api: renewal failed: {\"refresh_token\":\"[redacted]\"}\n");
}

TEST(LogLine, CutsALongLineAndSaysSo) {
    testing::internal::CaptureStderr();
    // The secret stands before the long run, so the line must be both redacted and cut, with the
    // text after the secret still present.
    log_message("api", "reply: {}", "token=t-1 " + std::string(100000, 'w'));
    const std::string line = testing::internal::GetCapturedStderr();
    // A loose bound: it shows that the 100000 characters were cut without fixing the exact limit.
    EXPECT_LT(line.size(), 20000u);
    EXPECT_TRUE(line.starts_with("api: reply: token=[redacted] www")) << line.substr(0, 40);
    EXPECT_TRUE(line.ends_with(" more bytes cut]\n")) << line.substr(line.size() - 40);
}

} // namespace
} // namespace hoardline
