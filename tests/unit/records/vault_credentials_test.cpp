/*
 * Checks vault credentials in both directions between JSON text and struct. Each table row pairs
 * an input with the credentials it must give or the error it must fail with, and one parameterised
 * body hands both to expect_read. A separate test serializes a key pair and reads that same text
 * back.
 */
#include "record_cases.hpp"
#include "records/vault_credentials.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

using CredentialsCase = record_cases::ReadCase<VaultCredentials>;

class ReadVaultCredentials : public testing::TestWithParam<CredentialsCase> {};

TEST_P(ReadVaultCredentials, ReadsOrFails) {
    record_cases::expect_read(deserialize_vault_credentials(GetParam().text), GetParam().want);
}

// Unknown keys are ignored, so a wrongly cased key surfaces as a missing field. The array form
// goes by position and takes exactly two elements. Columns count from 1: in RepeatedKey the second
// name fills columns 22 to 36 and the error points at its closing quote; in TrailingText the
// object ends at 45 and x is 46.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadVaultCredentials,
    testing::Values(
        CredentialsCase{"Object", R"( {"secret_access_key":"s","access_key_id":"k","note":1} )",
                        VaultCredentials{"k", "s"}},
        CredentialsCase{"Positional", R"(["k","s"])", VaultCredentials{"k", "s"}},
        CredentialsCase{"MissingSecret", R"({"access_key_id":"k"})", std::string("missing field `secret_access_key`")},
        CredentialsCase{"CamelCaseKeysAreUnknown", R"({"accessKeyId":"k","secretAccessKey":"s"})",
                        std::string("missing field `access_key_id`")},
        CredentialsCase{"NumberForKey", R"({"access_key_id":1,"secret_access_key":"s"})",
                        std::string("invalid type: integer, expected a string")},
        CredentialsCase{"RepeatedKey", R"({"access_key_id":"k","access_key_id":"k"})",
                        std::string("duplicate field `access_key_id` at line 1 column 36")},
        CredentialsCase{"TrailingText", R"({"access_key_id":"k","secret_access_key":"s"}x)",
                        std::string("trailing characters at line 1 column 46")},
        CredentialsCase{"NotARecord", "1", std::string("invalid type: integer, expected struct VaultCredentials")},
        CredentialsCase{"PositionalTooShort", R"(["k"])",
                        std::string("invalid length 1, expected struct VaultCredentials with 2 elements")},
        CredentialsCase{"PositionalTooLong", R"(["k","s","x"])",
                        std::string("invalid length 3, expected fewer elements in array")}),
    record_cases::CaseName{});

TEST(VaultCredentialsText, WritesSnakeCaseAndReadsBackEscapes) {
    // The secret holds a quote and a backslash, which must be escaped, and a slash, which must
    // stay as it is.
    const VaultCredentials keys{"AK/ID+1", "se\"cr/et+\\=="};
    const std::string text = serialize_vault_credentials(keys);
    EXPECT_EQ(text, R"({"access_key_id":"AK/ID+1","secret_access_key":"se\"cr/et+\\=="})");
    Result<VaultCredentials> again = deserialize_vault_credentials(text);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(*again, keys);
}

} // namespace
} // namespace hoardline
