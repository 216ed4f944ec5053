/*
 * Checks how organization records are turned into JSON text, and how two enrollment responses
 * survive being read and written again. The write suites build a record by hand, pass it through
 * its to-json function and write_json, and compare the exact text, so key order, escaping and
 * omitted keys all count. The passed-on suites start from text instead: a deserialize function
 * yields a record or an error, and the record is then written back. What comes out therefore
 * depends on the record's fields and not on how the input was laid out.
 */
#include "common/json_writer.hpp"
#include "record_cases.hpp"
#include "records/organization_results.hpp"

namespace hoardline {
namespace {

using record_cases::CaseName;
using record_cases::RoundTripCase;
using record_cases::WriteCase;

using StatusWrite = testing::TestWithParam<WriteCase<OrganizationInstallationStatus>>;

TEST_P(StatusWrite, WritesExactText) {
    EXPECT_EQ(write_json(organization_installation_status_to_json(GetParam().record)), GetParam().text);
}

// A status that is not connected writes `connected` alone: the empty fields leave no key behind,
// not even a null. The label in the second row holds a quote and a backslash, srv "\01, and has to
// come out as srv \"\\01.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusWrite,
    testing::Values(WriteCase<OrganizationInstallationStatus>{"NotConnected", {}, R"({"connected":false})"},
                    WriteCase<OrganizationInstallationStatus>{
                        "Connected",
                        {true, "inst-1", R"(srv "\01)", "2026-03-01T10:00:00Z"},
                        R"({"connected":true,"installationId":"inst-1","serverLabel":"srv \"\\01",)"
                        R"("connectedAt":"2026-03-01T10:00:00Z"})"}),
    CaseName{});

using ConnectWrite = testing::TestWithParam<WriteCase<OrganizationConnectResult>>;

TEST_P(ConnectWrite, WritesExactText) {
    EXPECT_EQ(write_json(organization_connect_result_to_json(GetParam().record)), GetParam().text);
}

// The two rows differ in the last field. Without a warning the `persistenceWarning` key is left
// out entirely, and with one it follows `connectedAt`.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectWrite,
    testing::Values(
        WriteCase<OrganizationConnectResult>{
            "WithoutWarnings",
            {true, "inst-1", "srv-01", "2026-03-01T10:00:00Z", std::nullopt},
            R"({"connected":true,"installationId":"inst-1","serverLabel":"srv-01","connectedAt":"2026-03-01T10:00:00Z"})"},
        WriteCase<OrganizationConnectResult>{
            "WithWarnings",
            {true, "inst-1", "srv-01", "2026-03-01T10:00:00Z", "Could not save A. Could not save B."},
            R"({"connected":true,"installationId":"inst-1","serverLabel":"srv-01","connectedAt":"2026-03-01T10:00:00Z",)"
            R"("persistenceWarning":"Could not save A. Could not save B."})"}),
    CaseName{});

using PreviewPassedOn = testing::TestWithParam<RoundTripCase>;

TEST_P(PreviewPassedOn, IsNormalised) {
    const auto preview = deserialize_enrollment_preview_response(GetParam().input);
    // ASSERT ends the test here on a failed read, before the next line dereferences a result that
    // holds no record.
    ASSERT_TRUE(preview.has_value()) << preview.error().full_text();
    EXPECT_EQ(write_json(enrollment_preview_to_json(*preview)), GetParam().output);
}

// Both preview rows expect this one text, which fixes the key order at the outer and the nested
// levels.
const std::string PREVIEW_OUT = R"({"enrollment":{"organization":{"name":"Acme"},"customer":{"displayName":"Labs"},)"
                                R"("installation":{"serverLabel":"srv-01","platform":"linux"},)"
                                R"("expiresAt":"2026-03-01T10:00:00Z"}})";

// The first row reverses the outer keys and swaps the two inside `installation`, and the writer
// restores the field order. The second adds an `ip` key to `installation`, which the reader
// accepts but does not keep, so it cannot reach the output.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreviewPassedOn,
    testing::Values(
        RoundTripCase{"KeysInFieldOrder",
                      R"({"enrollment":{"expiresAt":"2026-03-01T10:00:00Z","installation":{"platform":"linux",)"
                      R"("serverLabel":"srv-01"},"customer":{"displayName":"Labs"},"organization":{"name":"Acme"}}})",
                      PREVIEW_OUT},
        RoundTripCase{"ExtraInstallationKeyDropped",
                      R"({"enrollment":{"organization":{"name":"Acme"},"customer":{"displayName":"Labs"},)"
                      R"("installation":{"serverLabel":"srv-01","platform":"linux","ip":"10.0.0.1"},)"
                      R"("expiresAt":"2026-03-01T10:00:00Z"}})",
                      PREVIEW_OUT}),
    CaseName{});

using AvailablePassedOn = testing::TestWithParam<RoundTripCase>;

TEST_P(AvailablePassedOn, IsNormalised) {
    const auto available = deserialize_available_installations_response(GetParam().input);
    // Stops before the dereference below and prints the parser's own text, which says more than a
    // bare false.
    ASSERT_TRUE(available.has_value()) << available.error().full_text();
    EXPECT_EQ(write_json(available_installations_to_json(*available)), GetParam().output);
}

// The second row mixes both accepted shapes in one list: an object with its keys reversed and an
// unknown `x`, then an array whose seven values are matched by position. Entries keep the order of
// the input, id 2 before id 1. The label b\c is unescaped on reading and escaped again on writing.
// The quota 18446744073709551615 is the largest 64-bit unsigned value and must come back digit for
// digit, which a detour through a double would not manage.
INSTANTIATE_TEST_SUITE_P(
    Cases, AvailablePassedOn,
    testing::Values(RoundTripCase{"EmptyList", R"({"installations":[]})", R"({"installations":[]})"},
                    RoundTripCase{"TwoInOrder",
                                  R"({"installations":[{"serviceReady":false,"quotaBytes":0,"platform":"p",)"
                                  R"("serverLabel":"b\\c","customerName":"c","organizationName":"o","id":"2",)"
                                  R"("x":1},["1","o","c","s","p",18446744073709551615,true]]})",
                                  R"({"installations":[{"id":"2","organizationName":"o","customerName":"c",)"
                                  R"("serverLabel":"b\\c","platform":"p","quotaBytes":0,"serviceReady":false},)"
                                  R"({"id":"1","organizationName":"o","customerName":"c","serverLabel":"s",)"
                                  R"("platform":"p","quotaBytes":18446744073709551615,"serviceReady":true}]})"}),
    CaseName{});

} // namespace
} // namespace hoardline
