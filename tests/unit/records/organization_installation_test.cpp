/*
 * Tests the records around an organization installation: the list of available ones, the stored
 * one, and the heartbeat exchanged about its backups. The stored installation is both written and
 * read, so its tests check the exact text and that reading it back gives an equal record. Replies
 * are only read, and the heartbeat body is only written. A backup event appears in both the stored
 * record and the heartbeat body, but with a different key order in each, which the last test pins
 * down.
 */
#include "common/json_writer.hpp"
#include "record_cases.hpp"
#include "records/organization_installation.hpp"

namespace hoardline {
namespace {

using record_cases::CaseName;
using record_cases::expect_read;
using record_cases::ReadCase;

// Must end in its closing brace with nothing after it, because the extra-key case cuts off the
// last character and appends another key before closing the object again.
const std::string ONE = R"({"id":"inst-1","organizationName":"Acme","customerName":"Acme Labs",)"
                        R"("serverLabel":"srv-01","platform":"linux","quotaBytes":1099511627776,"serviceReady":true})";
// The quota is 1099511627776, which is 2 to the 40th power, so a reader that narrowed it to 32
// bits would fail the comparison.
const OrganizationAvailableInstallation ONE_READ{"inst-1", "Acme",         "Acme Labs", "srv-01",
                                                 "linux",  1099511627776U, true};

using AvailableRead = testing::TestWithParam<ReadCase<OrganizationAvailableInstallationsResponse>>;

TEST_P(AvailableRead, ReadsStrictly) {
    expect_read(deserialize_available_installations_response(GetParam().text), GetParam().want);
}

// An empty list is valid and equals a default-constructed response, but a null or missing list is
// an error. Each element may be an object or an array of exactly seven values. The quota must be
// written as a plain non-negative integer: -1 is refused for its sign, and 1e12 for its exponent
// form although its value is whole. One bad element fails the whole response instead of being
// skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases, AvailableRead,
    testing::Values(ReadCase<OrganizationAvailableInstallationsResponse>{"EmptyList", R"({"installations":[]})",
                                                                         OrganizationAvailableInstallationsResponse{}},
                    ReadCase<OrganizationAvailableInstallationsResponse>{
                        "ExtraKeyDropped",
                        R"({"installations":[)" + ONE.substr(0, ONE.size() - 1) + R"(,"region":"eu"}]})",
                        OrganizationAvailableInstallationsResponse{{ONE_READ}}},
                    ReadCase<OrganizationAvailableInstallationsResponse>{
                        "ElementInArrayForm",
                        R"({"installations":[["inst-1","Acme","Acme Labs","srv-01","linux",1099511627776,true]]})",
                        OrganizationAvailableInstallationsResponse{{ONE_READ}}},
                    ReadCase<OrganizationAvailableInstallationsResponse>{
                        "InstallationsNull", R"({"installations":null})", "invalid type: null, expected a sequence"},
                    ReadCase<OrganizationAvailableInstallationsResponse>{"MissingInstallations", "{}",
                                                                         "missing field `installations`"},
                    ReadCase<OrganizationAvailableInstallationsResponse>{
                        "MissingServiceReady",
                        R"({"installations":[{"id":"i","organizationName":"o","customerName":"c","serverLabel":"s",)"
                        R"("platform":"p","quotaBytes":1}]})",
                        "missing field `serviceReady`"},
                    ReadCase<OrganizationAvailableInstallationsResponse>{
                        "NegativeQuota", R"({"installations":[["i","o","c","s","p",-1,true]]})",
                        "invalid value: negative integer, expected u64"},
                    ReadCase<OrganizationAvailableInstallationsResponse>{
                        "QuotaInExponentForm", R"({"installations":[["i","o","c","s","p",1e12,true]]})",
                        "invalid type: floating point, expected u64"},
                    ReadCase<OrganizationAvailableInstallationsResponse>{
                        "ElementArrayTooShort", R"({"installations":[["i","o","c","s","p",1]]})",
                        "invalid length 6, expected struct OrganizationAvailableInstallation with 7 elements"}),
    CaseName{});

// The two trailing nullopt values are the workspace and the pending backup. Tests copy this record
// and fill those in, so it should stay without them.
const StoredOrganizationInstallation BARE{"a@b.c", "inst-1",     "srv-01",    "2026-03-01T10:00:00Z",
                                          "dc",    std::nullopt, std::nullopt};
// The writer spells out both empty optionals as null. The reader is more lenient and also accepts
// text in which these keys are absent, as a later case shows.
const std::string BARE_TEXT = R"({"accountEmail":"a@b.c","installationId":"inst-1","serverLabel":"srv-01",)"
                              R"("connectedAt":"2026-03-01T10:00:00Z","deviceCredential":"dc","workspaceId":null,)"
                              R"("pendingBackup":null})";

// Covers three states in turn: no pending backup, a pending one without error details, and one
// with them. In each state the record must survive writing and reading unchanged.
TEST(StoredInstallationWrite, WritesNullsAndReadsBackEqual) {
    EXPECT_EQ(serialize_stored_organization_installation(BARE), BARE_TEXT);
    EXPECT_EQ(deserialize_stored_organization_installation(BARE_TEXT).value(), BARE);

    StoredOrganizationInstallation pending = BARE;
    pending.workspace_id = "service:42";
    // The two empty braces are the error code and the error reason. Unlike the null workspace
    // above, these leave no key in the text when empty, so the expected pendingBackup object ends
    // after occurredAt.
    pending.pending_backup = OrganizationBackupHeartbeat{"job-1", "succeeded", "2026-03-01T11:00:00Z", {}, {}};
    const std::string text = serialize_stored_organization_installation(pending);
    EXPECT_EQ(text, R"({"accountEmail":"a@b.c","installationId":"inst-1","serverLabel":"srv-01",)"
                    R"("connectedAt":"2026-03-01T10:00:00Z","deviceCredential":"dc","workspaceId":"service:42",)"
                    R"("pendingBackup":{"eventId":"job-1","status":"succeeded","occurredAt":"2026-03-01T11:00:00Z"}})");
    EXPECT_EQ(deserialize_stored_organization_installation(text).value(), pending);

    pending.pending_backup->status = "failed";
    pending.pending_backup->error_code = "E42";
    // The inner quotes force the writer to escape and the reader to unescape. This step compares
    // only the records, so it does not fix the escaped text itself.
    pending.pending_backup->error_reason = "disk \"full\"";
    EXPECT_EQ(deserialize_stored_organization_installation(serialize_stored_organization_installation(pending)).value(),
              pending);
}

using StoredInstallationRead = testing::TestWithParam<ReadCase<StoredOrganizationInstallation>>;

TEST_P(StoredInstallationRead, ReadsStrictly) {
    expect_read(deserialize_stored_organization_installation(GetParam().text), GetParam().want);
}

// Passing nullopt gives a failed backup with no code, and passing "E1" gives one with a code. The
// reason stays empty in both, matching an absent errorReason key in one input and a null array
// element in the other.
StoredOrganizationInstallation with_pending(std::optional<std::string> code) {
    StoredOrganizationInstallation stored = BARE;
    stored.pending_backup = OrganizationBackupHeartbeat{"job-1", "failed", "t", std::move(code), std::nullopt};
    return stored;
}

// Missing workspace and pending keys read as nullopt, and so does a null errorCode. In array form
// the stored record may stop after five elements, since the last two are optional; with four, the
// device credential is missing and the message speaks of 7 elements. A pending backup in array
// form has no such leeway: it needs all five elements, with null standing for an empty error
// field, so three are refused. When both the email and the credential are missing, the email is
// named because it comes first in the record.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredInstallationRead,
    testing::Values(
        ReadCase<StoredOrganizationInstallation>{
            "WithoutWorkspaceAndPending",
            R"({"accountEmail":"a@b.c","installationId":"inst-1","serverLabel":"srv-01",)"
            R"("connectedAt":"2026-03-01T10:00:00Z","deviceCredential":"dc"})",
            BARE},
        ReadCase<StoredOrganizationInstallation>{
            "PendingWithNullErrorCode",
            R"({"accountEmail":"a@b.c","installationId":"inst-1","serverLabel":"srv-01",)"
            R"("connectedAt":"2026-03-01T10:00:00Z","deviceCredential":"dc","pendingBackup":)"
            R"({"eventId":"job-1","status":"failed","occurredAt":"t","errorCode":null}})",
            with_pending(std::nullopt)},
        ReadCase<StoredOrganizationInstallation>{"MissingDeviceCredential",
                                                 R"({"accountEmail":"a","installationId":"i","serverLabel":"s",)"
                                                 R"("connectedAt":"c"})",
                                                 "missing field `deviceCredential`"},
        ReadCase<StoredOrganizationInstallation>{"MissingEmailAndCredentialNamesEmail",
                                                 R"({"installationId":"i","serverLabel":"s","connectedAt":"c"})",
                                                 "missing field `accountEmail`"},
        ReadCase<StoredOrganizationInstallation>{
            "PendingMissingStatus",
            R"({"accountEmail":"a","installationId":"i","serverLabel":"s","connectedAt":"c",)"
            R"("deviceCredential":"dc","pendingBackup":{"eventId":"e","occurredAt":"t"}})",
            "missing field `status`"},
        ReadCase<StoredOrganizationInstallation>{"ArrayOfFive",
                                                 R"(["a@b.c","inst-1","srv-01","2026-03-01T10:00:00Z","dc"])", BARE},
        ReadCase<StoredOrganizationInstallation>{
            "ArrayWithPendingInArrayForm",
            R"(["a@b.c","inst-1","srv-01","2026-03-01T10:00:00Z","dc",null,["job-1","failed","t","E1",null]])",
            with_pending("E1")},
        ReadCase<StoredOrganizationInstallation>{
            "PendingArrayMustHoldErrorFields",
            R"(["a@b.c","inst-1","srv-01","2026-03-01T10:00:00Z","dc",null,["job-1","failed","t"]])",
            "invalid length 3, expected struct OrganizationBackupHeartbeat with 5 elements"},
        ReadCase<StoredOrganizationInstallation>{
            "ArrayOfFour", R"(["a","i","s","c"])",
            "invalid length 4, expected struct StoredOrganizationInstallation with 7 elements"},
        ReadCase<StoredOrganizationInstallation>{
            "NotARecord", R"("secret")", "invalid type: string, expected struct StoredOrganizationInstallation"}),
    CaseName{});

using HeartbeatRead = testing::TestWithParam<ReadCase<OrganizationHeartbeatResponse>>;

TEST_P(HeartbeatRead, ReadsStrictly) {
    expect_read(deserialize_heartbeat_response(GetParam().text), GetParam().want);
}

// The health field is required and must be an object or an array, so null and a missing key both
// fail. What it holds is optional: an empty object and an empty array each give a response without
// a workspace. Unknown keys such as "ok" are ignored. A workspace must be a string, so the number
// 42 is refused rather than converted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeartbeatRead,
    testing::Values(
        ReadCase<OrganizationHeartbeatResponse>{"WorkspaceGiven", R"({"health":{"workspaceId":"service:42","ok":1}})",
                                                OrganizationHeartbeatResponse{{"service:42"}}},
        ReadCase<OrganizationHeartbeatResponse>{"EmptyHealth", R"({"health":{}})", OrganizationHeartbeatResponse{}},
        ReadCase<OrganizationHeartbeatResponse>{"EmptyHealthArray", R"({"health":[]})",
                                                OrganizationHeartbeatResponse{}},
        ReadCase<OrganizationHeartbeatResponse>{"HealthNull", R"({"health":null})",
                                                "invalid type: null, expected struct OrganizationHeartbeatHealth"},
        ReadCase<OrganizationHeartbeatResponse>{"EmptyObject", "{}", "missing field `health`"},
        ReadCase<OrganizationHeartbeatResponse>{"WorkspaceAsNumber", R"({"health":{"workspaceId":42}})",
                                                "invalid type: integer, expected a string"}),
    CaseName{});

// Without an event the body still has its backup key, set to null, so the key is present in either
// case.
TEST(HeartbeatBody, SortsKeysAndLeavesOutEmptyErrors) {
    EXPECT_EQ(write_json(heartbeat_request_body(std::nullopt)), R"({"backup":null})");

    OrganizationBackupHeartbeat event{"job-1", "succeeded", "2026-03-01T11:00:00Z", {}, {}};
    // Written on its own, the event keeps its record order, with status before occurredAt.
    EXPECT_EQ(write_json(serialize_backup_health_event(event)),
              R"({"eventId":"job-1","status":"succeeded","occurredAt":"2026-03-01T11:00:00Z"})");
    // Inside the request body the same event has its keys sorted by name, so occurredAt now comes
    // before status. Code that depends on the exact bytes cannot swap one form for the other.
    EXPECT_EQ(write_json(heartbeat_request_body(event)),
              R"({"backup":{"eventId":"job-1","occurredAt":"2026-03-01T11:00:00Z","status":"succeeded"}})");

    event.status = "failed";
    event.error_code = "E42";
    event.error_reason = "disk full";
    // Once set, the error fields sort to the front, since "errorCode" and "errorReason" come
    // before "eventId". Above, the empty ones were absent rather than null.
    EXPECT_EQ(write_json(heartbeat_request_body(event)),
              R"({"backup":{"errorCode":"E42","errorReason":"disk full","eventId":"job-1",)"
              R"("occurredAt":"2026-03-01T11:00:00Z","status":"failed"}})");
}

} // namespace
} // namespace hoardline
