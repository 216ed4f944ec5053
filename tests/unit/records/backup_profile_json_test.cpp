/*
 * Pins the JSON text of a backup profile, comparing whole strings so that a renamed, moved or
 * missing key fails. One record leaves its optional members unset and the other is a changed copy
 * with them filled in. The nested plan is written flat, its members standing between the profile's
 * own keys.
 */
#include "record_cases.hpp"
#include "records/backup_profile_json.hpp"

namespace hoardline {
namespace {

using BackupProfileCase = record_cases::WriteCase<BackupProfile>;

class WriteBackupProfile : public testing::TestWithParam<BackupProfileCase> {};

TEST_P(WriteBackupProfile, WritesSnakeCaseWithoutOwner) {
    EXPECT_EQ(serialize_backup_profile(GetParam().record), GetParam().text);
}

// The owner account is set here on purpose for the comparison: the expected text has no such key,
// so a serializer that wrote it would fail the case.
const BackupProfile MANUAL_ONLY{.id = "6f1c0d2e-8a4b-4c3d-9e5f-1a2b3c4d5e6f",
                                .owner_account = "a@example.com::service:42",
                                .name = "Documents",
                                .source_path = "/home/a/Documents",
                                .plan = {.retention = 0, .folder = "/", .enabled = true, .schedule_state = "scheduled"},
                                .created_at = "2026-03-01T10:00:00+00:00"};

// Starts from a copy, so id, name, source path and creation time are the same in both expected
// texts.
BackupProfile retrying() {
    BackupProfile p = MANUAL_ONLY;
    p.owner_account.reset();
    // The schedule is JSON kept as text. It must come out as one string with escaped quotes,
    // starting "{\"times\", and not as a nested object.
    p.plan.schedule = R"({"times":["08:00"],"intervalDays":1})";
    p.plan.retention = -1;
    p.plan.folder = "/Office \"A\"";
    p.plan.enabled = false;
    p.plan.last_run = "2026-03-01T08:00:00+01:00";
    p.plan.next_run = "2026-03-02T08:00:00+01:00";
    // The largest unsigned 32-bit value; passed through a signed 32-bit type it would be written
    // as -1.
    p.plan.retry_count = 4294967295U;
    p.plan.retry_at = "2026-03-01T08:05:00+01:00";
    p.plan.last_error = R"(Kopia failed: C:\x)";
    p.plan.last_error_code = "source_missing";
    p.plan.schedule_state = "retrying";
    p.vault_id = "0b5e2c1a-7f3d-4a8e-9c61-2d4b8f0a1e37";
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteBackupProfile,
    testing::Values(
        BackupProfileCase{
            "NoScheduleNoVaultAsNull", MANUAL_ONLY,
            R"({"id":"6f1c0d2e-8a4b-4c3d-9e5f-1a2b3c4d5e6f","name":"Documents",)"
            R"("source_path":"/home/a/Documents","schedule":null,"retention":0,"folder":"/","enabled":true,)"
            R"("last_run":null,"next_run":null,"retry_count":0,"retry_at":null,"last_error":null,)"
            R"("last_error_code":null,"schedule_state":"scheduled","vault_id":null,)"
            R"("created_at":"2026-03-01T10:00:00+00:00"})"},
        BackupProfileCase{
            "EveryFieldSet", retrying(),
            R"({"id":"6f1c0d2e-8a4b-4c3d-9e5f-1a2b3c4d5e6f","name":"Documents",)"
            R"("source_path":"/home/a/Documents","schedule":"{\"times\":[\"08:00\"],\"intervalDays\":1}",)"
            R"("retention":-1,"folder":"/Office \"A\"","enabled":false,)"
            R"("last_run":"2026-03-01T08:00:00+01:00","next_run":"2026-03-02T08:00:00+01:00",)"
            R"("retry_count":4294967295,"retry_at":"2026-03-01T08:05:00+01:00",)"
            R"("last_error":"Kopia failed: C:\\x","last_error_code":"source_missing",)"
            R"("schedule_state":"retrying","vault_id":"0b5e2c1a-7f3d-4a8e-9c61-2d4b8f0a1e37",)"
            R"("created_at":"2026-03-01T10:00:00+00:00"})"}),
    record_cases::CaseName{});

} // namespace
} // namespace hoardline
