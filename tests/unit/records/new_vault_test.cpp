#include "common/json_reader.hpp"
#include "record_cases.hpp"
#include "records/new_vault.hpp"

#include <gtest/gtest.h>
#include <tuple>

namespace hoardline {

static auto fields(const NewVault& v) {
    return std::tie(v.label, v.provider, v.endpoint, v.region, v.bucket, v.prefix, v.access_key_id,
                    v.secret_access_key);
}

namespace {

using NewVaultCase = test::ReadCase<NewVault>;

Result<NewVault> read_new_vault(std::string_view text) {
    return read_json_text(text, deserialize_new_vault);
}

const NewVault B2{"Office",
                  "b2",
                  "https://s3.eu-central-003.backblazeb2.com",
                  "eu-central-003",
                  "bucket-1",
                  "",
                  "key-id",
                  " secret with spaces "};

NewVault with_prefix(std::string prefix) {
    NewVault v = B2;
    v.prefix = std::move(prefix);
    return v;
}

const std::string FIRST_FIVE =
    R"("label":"Office","provider":"b2","endpoint":"https://s3.eu-central-003.backblazeb2.com",)"
    R"("region":"eu-central-003","bucket":"bucket-1")";
const std::string KEYS = R"("accessKeyId":"key-id","secretAccessKey":" secret with spaces ")";

class ReadNewVault : public testing::TestWithParam<NewVaultCase> {};

TEST_P(ReadNewVault, ReadsOrFails) {
    test::expect_read(GetParam(), read_new_vault);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadNewVault,
    testing::Values(
        NewVaultCase{"EmptyPrefix", "{" + FIRST_FIVE + R"(,"prefix":"",)" + KEYS + "}", B2},
        NewVaultCase{"PrefixKeptAsGiven", "{" + FIRST_FIVE + R"(,"prefix":" pc/1 ",)" + KEYS + "}",
                     with_prefix(" pc/1 ")},
        NewVaultCase{"UnknownFormFieldIgnored", "{" + FIRST_FIVE + R"(,"prefix":"","confirmSecret":null,)" + KEYS + "}",
                     B2},
        NewVaultCase{"Positional",
                     R"(["Office","b2","https://s3.eu-central-003.backblazeb2.com","eu-central-003","bucket-1","",)"
                     R"("key-id"," secret with spaces "])",
                     B2},
        NewVaultCase{"MissingPrefix", "{" + FIRST_FIVE + "," + KEYS + "}", {}, "missing field `prefix`"},
        NewVaultCase{"NullRegion",
                     R"({"label":"Office","provider":"b2","endpoint":"e","region":null})",
                     {},
                     "invalid type: null, expected a string"},
        NewVaultCase{"RepeatedKey", R"({"label":"a","label":"b"})", {}, "duplicate field `label` at line 1 column 20"},
        NewVaultCase{"NotARecord", R"("b2")", {}, "invalid type: string, expected struct NewVault"},
        NewVaultCase{"PositionalTooShort",
                     R"(["a","b2","e","r","b","","k"])",
                     {},
                     "invalid length 7, expected struct NewVault with 8 elements"},
        NewVaultCase{"PositionalTooLong",
                     R"(["a","b2","e","r","b","","k","s","x"])",
                     {},
                     "invalid length 9, expected fewer elements in array"}),
    test::CaseName());

} // namespace
} // namespace hoardline
