#include "common/log.hpp"

#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

struct RedactCase {
    const char* name;
    std::string input;
    std::string expected;
};

class RedactSecrets : public testing::TestWithParam<RedactCase> {};

TEST_P(RedactSecrets, HidesTheValuesOfSecretFields) {
    EXPECT_EQ(redact_secrets(GetParam().input), GetParam().expected);
}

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
                               "Kopia snapshot failed: 2 fatal errors (key mismatch)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogLine, WritesOneTaggedLineWithSecretsRedacted) {
    testing::internal::CaptureStderr();
    log_message("api", "renewal failed: {}", R"({"refresh_token":"r-1"})");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "api: renewal failed: {\"refresh_token\":\"[redacted]\"}\n");
}

} // namespace
} // namespace hoardline
