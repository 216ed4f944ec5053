/*
 * Checks that a new vault record is read from JSON in either object or array form, with its
 * strings kept exactly as given. Each case passes through one wrapper around the JSON reader and
 * is then compared with a full record or with an error text.
 */
#include "common/json_reader.hpp"
#include "record_cases.hpp"
#include "records/new_vault.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

using NewVaultCase = record_cases::ReadCase<NewVault>;

// Hands the record reader to read_json_text as a callback, so the cases cover parsing and field
// reading together, including the position reported in an error.
Result<NewVault> read_new_vault(std::string_view text) {
    return read_json_text(text, deserialize_new_vault);
}

// The secret has a space at both ends, so trimming anywhere in the reader would break the
// comparison.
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

// Has no braces and no trailing comma, so each case decides what stands between it and KEYS.
const std::string FIRST_FIVE =
    R"("label":"Office","provider":"b2","endpoint":"https://s3.eu-central-003.backblazeb2.com",)"
    R"("region":"eu-central-003","bucket":"bucket-1")";
const std::string KEYS = R"("accessKeyId":"key-id","secretAccessKey":" secret with spaces ")";

class ReadNewVault : public testing::TestWithParam<NewVaultCase> {};

TEST_P(ReadNewVault, ReadsOrFails) {
    record_cases::expect_read(read_new_vault(GetParam().text), GetParam().want);
}

// The prefix may be empty but must be present. Unknown keys are skipped, even with a null value.
// Reading stops at the first fault, so the null region is reported rather than the missing bucket.
// In the repeated-key text, column 20 is the closing quote of the second "label". The array form
// takes exactly eight elements; seven and nine fail with different messages.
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
        NewVaultCase{"MissingPrefix", "{" + FIRST_FIVE + "," + KEYS + "}", std::string("missing field `prefix`")},
        NewVaultCase{"NullRegion", R"({"label":"Office","provider":"b2","endpoint":"e","region":null})",
                     std::string("invalid type: null, expected a string")},
        NewVaultCase{"RepeatedKey", R"({"label":"a","label":"b"})",
                     std::string("duplicate field `label` at line 1 column 20")},
        NewVaultCase{"NotARecord", R"("b2")", std::string("invalid type: string, expected struct NewVault")},
        NewVaultCase{"PositionalTooShort", R"(["a","b2","e","r","b","","k"])",
                     std::string("invalid length 7, expected struct NewVault with 8 elements")},
        NewVaultCase{"PositionalTooLong", R"(["a","b2","e","r","b","","k","s","x"])",
                     std::string("invalid length 9, expected fewer elements in array")}),
    record_cases::CaseName{});

} // namespace
} // namespace hoardline
