#include "record_cases.hpp"
#include "records/vault_credentials.hpp"

#include <gtest/gtest.h>
#include <tuple>

namespace hoardline {

static auto fields(const VaultCredentials& c) {
    return std::tie(c.access_key_id, c.secret_access_key);
}

namespace {

using CredentialsCase = test::ReadCase<VaultCredentials>;

class ReadVaultCredentials : public testing::TestWithParam<CredentialsCase> {};

TEST_P(ReadVaultCredentials, ReadsOrFails) {
    test::expect_read(GetParam(), deserialize_vault_credentials);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadVaultCredentials,
    testing::Values(
        CredentialsCase{"Object", R"( {"secret_access_key":"s","access_key_id":"k","note":1} )", {"k", "s"}},
        CredentialsCase{"Positional", R"(["k","s"])", {"k", "s"}},
        CredentialsCase{"MissingSecret", R"({"access_key_id":"k"})", {}, "missing field `secret_access_key`"},
        CredentialsCase{"CamelCaseKeysAreUnknown",
                        R"({"accessKeyId":"k","secretAccessKey":"s"})",
                        {},
                        "missing field `access_key_id`"},
        CredentialsCase{"NumberForKey",
                        R"({"access_key_id":1,"secret_access_key":"s"})",
                        {},
                        "invalid type: integer, expected a string"},
        CredentialsCase{"RepeatedKey",
                        R"({"access_key_id":"k","access_key_id":"k"})",
                        {},
                        "duplicate field `access_key_id` at line 1 column 36"},
        CredentialsCase{"TrailingText",
                        R"({"access_key_id":"k","secret_access_key":"s"}x)",
                        {},
                        "trailing characters at line 1 column 46"},
        CredentialsCase{"NotARecord", "1", {}, "invalid type: integer, expected struct VaultCredentials"},
        CredentialsCase{
            "PositionalTooShort", R"(["k"])", {}, "invalid length 1, expected struct VaultCredentials with 2 elements"},
        CredentialsCase{
            "PositionalTooLong", R"(["k","s","x"])", {}, "invalid length 3, expected fewer elements in array"}),
    test::CaseName());

TEST(VaultCredentialsText, WritesSnakeCaseAndReadsBackEscapes) {
    const VaultCredentials keys{"AK/ID+1", "se\"cr/et+\\=="};
    const std::string text = serialize_vault_credentials(keys);
    EXPECT_EQ(text, R"({"access_key_id":"AK/ID+1","secret_access_key":"se\"cr/et+\\=="})");
    Result<VaultCredentials> again = deserialize_vault_credentials(text);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(fields(*again), fields(keys));
}

} // namespace
} // namespace hoardline
