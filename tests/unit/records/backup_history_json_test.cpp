/*
 * Pins the exact JSON text written for a backup history entry. Each case pairs a record with its
 * whole expected string, so one comparison covers key names, key order, nulls and escaping.
 */
#include "record_cases.hpp"
#include "records/backup_history_json.hpp"

namespace hoardline {
namespace {

using HistoryCase = record_cases::WriteCase<BackupHistoryEntry>;

class WriteBackupHistoryEntry : public testing::TestWithParam<HistoryCase> {};

TEST_P(WriteBackupHistoryEntry, WritesSnakeCaseInFieldOrder) {
    EXPECT_EQ(serialize_backup_history_entry(GetParam().record), GetParam().text);
}

// Records are filled by position, so values follow the struct's member order. 9223372036854775807
// is the largest signed 64-bit number and -1 must keep its sign. An unset completion time is
// written as null, not left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, WriteBackupHistoryEntry,
    testing::Values(
        HistoryCase{"NotFinishedIsNull",
                    {"h1", "notes.txt", "backups/h1", 0, 0, "2026-03-01T10:00:00+00:00", std::nullopt, "pending"},
                    R"({"id":"h1","filename":"notes.txt","remote_key":"backups/h1","size":0,"encrypted_size":0,)"
                    R"("started_at":"2026-03-01T10:00:00+00:00","completed_at":null,"status":"pending"})"},
        HistoryCase{"Finished",
                    {"h2", "photo \"1\".jpg", "backups/h2", 9223372036854775807, -1, "2026-03-01T10:00:00+00:00",
                     "2026-03-01T10:01:00+00:00", "odd state"},
                    R"({"id":"h2","filename":"photo \"1\".jpg","remote_key":"backups/h2",)"
                    R"("size":9223372036854775807,"encrypted_size":-1,"started_at":"2026-03-01T10:00:00+00:00",)"
                    R"("completed_at":"2026-03-01T10:01:00+00:00","status":"odd state"})"}),
    record_cases::CaseName{});

} // namespace
} // namespace hoardline
