/*
 * Pins how JSON replies are read into AccountResponse and RetentionResult, and how an account is
 * written out again. Account round trips go from text to record to text and compare the exact
 * output, so key order, nulls and number spelling all count. The read tests hand the parsed result
 * to expect_read together with either the expected record or the expected error text. Both readers
 * accept an object or a positional array, and both refuse a repeated key.
 */
#include "common/json_writer.hpp"
#include "record_cases.hpp"
#include "records/account_records.hpp"

namespace hoardline {
namespace {

using record_cases::CaseName;
using record_cases::expect_read;
using record_cases::ReadCase;
using record_cases::RoundTripCase;

using AccountResponseRoundTrip = testing::TestWithParam<RoundTripCase>;

// Input and output differ on purpose: the written form has a fixed set of six keys, whatever the
// reply contained.
TEST_P(AccountResponseRoundTrip, NormalisesForThePage) {
    const Result<AccountResponse> account = deserialize_account_response(GetParam().input);
    // Fatal, because the next step dereferences the result; on failure it shows the reader's own
    // error text.
    ASSERT_TRUE(account.has_value()) << account.error().full_text();
    EXPECT_EQ(write_json(serialize_account_response(*account)), GetParam().output);
}

// Absent fields are written as null and unknown ones such as fetchedAt are dropped. Object keys
// come out sorted at each level, so {"b":1,"a":2} becomes {"a":2,"b":1}, while array elements keep
// their order and 1.0 stays 1.0. The serviceId spelling is accepted and written as service_id. In
// the array form email is first, bucket second and ingress fourth; fields past the end become
// null.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountResponseRoundTrip,
    testing::Values(
        RoundTripCase{"EmailAloneGivesNulls", R"({"email":"a@b.c"})",
                      R"({"bucket":null,"egress":null,"email":"a@b.c","ingress":null,"service_id":null,"usage":null})"},
        RoundTripCase{
            "ValuesPassThroughSorted",
            R"({"usage":{"fileCount":3,"bytes":1024,"basis":"source","ratio":0.5},"email":"a@b.c",)"
            R"("bucket":"hl-7","ingress":{"used":12,"limit":1.0},"egress":[2,{"b":1,"a":2}],)"
            R"("service_id":"svc-7","fetchedAt":"2026-03-01T10:00:00Z"})",
            R"({"bucket":"hl-7","egress":[2,{"a":2,"b":1}],"email":"a@b.c","ingress":{"limit":1.0,"used":12},)"
            R"("service_id":"svc-7","usage":{"basis":"source","bytes":1024,"fileCount":3,"ratio":0.5}})"},
        RoundTripCase{"ScalarUsageAndNullBucket", R"({"email":"a@b.c","bucket":null,"usage":12.5,"egress":"none"})",
                      R"({"bucket":null,"egress":"none","email":"a@b.c","ingress":null,"service_id":null,)"
                      R"("usage":12.5})"},
        RoundTripCase{"CamelCaseServiceId", R"({"email":"a@b.c","serviceId":7})",
                      R"({"bucket":null,"egress":null,"email":"a@b.c","ingress":null,"service_id":7,"usage":null})"},
        RoundTripCase{"ArrayForm", R"(["a@b.c","b",null,{"used":1}])",
                      R"({"bucket":"b","egress":null,"email":"a@b.c","ingress":{"used":1},"service_id":null,)"
                      R"("usage":null})"}),
    CaseName{});

using AccountResponseRead = testing::TestWithParam<ReadCase<AccountResponse>>;

// The want field holds an error text in each of these cases, so a reply that parses is a failure.
TEST_P(AccountResponseRead, RefusesBadReplies) {
    expect_read(deserialize_account_response(GetParam().text), GetParam().want);
}

// A missing email and a null email give different errors, though bucket may be null. The two
// service id spellings count as one field, so sending both is a duplicate even when the values
// agree, as is repeating email with the same value.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccountResponseRead,
    testing::Values(
        ReadCase<AccountResponse>{"MissingEmail", R"({"bucket":"b"})", "missing field `email`"},
        ReadCase<AccountResponse>{"NullEmail", R"({"email":null})", "invalid type: null, expected a string"},
        ReadCase<AccountResponse>{"BucketAsNumber", R"({"email":"a@b.c","bucket":1})",
                                  "invalid type: integer, expected a string"},
        ReadCase<AccountResponse>{"BothServiceIdSpellings", R"({"email":"a@b.c","service_id":7,"serviceId":7})",
                                  "duplicate field `service_id`"},
        ReadCase<AccountResponse>{"RepeatedKeySameValue", R"({"email":"a@b.c","email":"a@b.c"})",
                                  "duplicate field `email`"},
        ReadCase<AccountResponse>{"NotARecord", "null", "invalid type: null, expected struct AccountResponse"}),
    CaseName{});

using RetentionResultRead = testing::TestWithParam<ReadCase<RetentionResult>>;

// Takes successes and refusals in one table; want is a RetentionResult for the former and a
// message for the latter.
TEST_P(RetentionResultRead, ReadsStrictly) {
    expect_read(deserialize_retention_result(GetParam().text), GetParam().want);
}

// Every field is optional, but a present one must have the right type: null is refused for
// pressureLevel, and 1 does not pass as a boolean. 18446744073709551615 is the largest u64 and is
// read exactly; one more no longer fits and is reported as floating point, like 12.5. A negative
// count is an invalid value, not an invalid type. Urgent does not imply recommended; each flag is
// kept as given. [2,5] fills prunedCount and usage and leaves the rest at their defaults.
INSTANTIATE_TEST_SUITE_P(
    Cases, RetentionResultRead,
    testing::Values(
        ReadCase<RetentionResult>{"EmptyObjectIsAllDefaults", "{}", RetentionResult{}},
        ReadCase<RetentionResult>{"EveryKeyAndOthersSkipped",
                                  R"({"prunedCount":4,"usage":18446744073709551615,"pressureLevel":"high",)"
                                  R"("maintenanceRecommended":true,"maintenanceUrgent":true,"withinQuota":false,)"
                                  R"("percentUsed":97.5})",
                                  RetentionResult{4, 18446744073709551615U, "high", true, true}},
        ReadCase<RetentionResult>{"RecommendedNotUrgent", R"({"maintenanceRecommended":true})",
                                  RetentionResult{0, 0, "", true, false}},
        ReadCase<RetentionResult>{"UrgentAloneAsGiven", R"({"maintenanceUrgent":true})",
                                  RetentionResult{0, 0, "", false, true}},
        ReadCase<RetentionResult>{"PressureLevelNull", R"({"pressureLevel":null})",
                                  "invalid type: null, expected a string"},
        ReadCase<RetentionResult>{"NegativePrunedCount", R"({"prunedCount":-1})",
                                  "invalid value: negative integer, expected u64"},
        ReadCase<RetentionResult>{"FractionalUsage", R"({"usage":12.5})", "invalid type: floating point, expected u64"},
        ReadCase<RetentionResult>{"UsageBeyond64Bits", R"({"usage":18446744073709551616})",
                                  "invalid type: floating point, expected u64"},
        ReadCase<RetentionResult>{"UrgentAsNumber", R"({"maintenanceUrgent":1})",
                                  "invalid type: integer, expected a boolean"},
        ReadCase<RetentionResult>{"RepeatedKeySameValue", R"({"usage":1,"usage":1})", "duplicate field `usage`"},
        ReadCase<RetentionResult>{"ArrayFormMayEndEarly", "[2,5]", RetentionResult{2, 5, "", false, false}},
        ReadCase<RetentionResult>{"NotARecord", "true", "invalid type: boolean, expected struct RetentionResult"}),
    CaseName{});

} // namespace
} // namespace hoardline
