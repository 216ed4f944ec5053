/*
 * Pins the exact text of a job report body, the status words that count as final, and the sentence
 * built for a failed job. The body checks compare whole JSON strings, so a renamed, moved or
 * dropped key fails them. The sentence checks run from a table in which the kind picks the opening
 * words and the phase picks the ending. The functions under test get their input as arguments, so
 * no clock, server or fixture state is involved.
 */
#include "api/job_report.hpp"
#include "common/json_writer.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

// Keys are sorted by byte value whatever the order of the struct's fields, and a field without a
// value is written as null, not left out. A running job has no completion time, hence the nullopt.
TEST(JobReportBody, TwelveKeysInByteOrder) {
    const JobReportFields running{.job_id = "j",
                                  .kind = "backup",
                                  .status = "running",
                                  .stage = "starting",
                                  .started_at = "2026-03-01T10:00:00+00:00"};
    EXPECT_EQ(write_json(job_report_body(running, "2026-03-01T10:00:01+00:00", std::nullopt)),
              R"({"bytes":null,"completedAt":null,"errorCode":null,"errorMessage":null,"files":null,"jobId":"j",)"
              R"("kind":"backup","occurredAt":"2026-03-01T10:00:01+00:00","stage":"starting",)"
              R"("startedAt":"2026-03-01T10:00:00+00:00","status":"running","trigger":null})");

    // Zero bytes must come out as 0, because null is kept for a count that was not set. The
    // one-letter times "s", "o" and "c" show which argument lands in startedAt, occurredAt and
    // completedAt.
    const JobReportFields done{.job_id = "j",
                               .kind = "restore",
                               .status = "failed",
                               .stage = "snapshot_restore",
                               .trigger = "manual",
                               .bytes = 0,
                               .files = 12,
                               .error_code = "restore_failed",
                               .error_message = "Restore failed while restoring the snapshot.",
                               .started_at = "s"};
    EXPECT_EQ(write_json(job_report_body(done, "o", "c")),
              R"({"bytes":0,"completedAt":"c","errorCode":"restore_failed",)"
              R"("errorMessage":"Restore failed while restoring the snapshot.","files":12,"jobId":"j",)"
              R"("kind":"restore","occurredAt":"o","stage":"snapshot_restore","startedAt":"s","status":"failed",)"
              R"("trigger":"manual"})");
}

TEST(JobReportBody, FinalStatusWords) {
    for (const char* word : {"succeeded", "failed", "cancelled", "warning", "interrupted"}) {
        EXPECT_TRUE(is_final_job_status(word)) << word;
    }
    // Matching is exact: the capital in "Succeeded" is enough to be refused, and so is the empty
    // string.
    for (const char* word : {"running", "Succeeded", "done", ""}) {
        EXPECT_FALSE(is_final_job_status(word)) << word;
    }
}

struct MessageCase {
    std::string kind;
    std::string phase;
    std::string message;

    // GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
    // output.
    friend void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.kind << "/" << c.phase; }
};

class FailureMessage : public testing::TestWithParam<MessageCase> {};

TEST_P(FailureMessage, KindAndPhaseLabels) {
    EXPECT_EQ(job_failure_message(GetParam().kind, GetParam().phase), GetParam().message);
}

// The last row has a kind and a phase without wording of their own: "verify" falls back to
// "Operation" and "database_export" to "startup". Test names are built from kind and phase, so a
// new row needs a pair not yet used, made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Labels, FailureMessage,
    testing::Values(
        MessageCase{"backup", "snapshot_create", "Backup failed while creating the encrypted snapshot."},
        MessageCase{"delete", "manifest_sync", "Backup deletion failed while synchronizing backup metadata."},
        MessageCase{"maintenance", "starting", "Repository maintenance failed while startup."},
        MessageCase{"restore", "authorization", "Restore failed while authorizing the restore."},
        MessageCase{"restore", "manifest_lookup", "Restore failed while loading snapshot metadata."},
        MessageCase{"restore", "snapshot_restore", "Restore failed while restoring the snapshot."},
        MessageCase{"backup", "repository_connect", "Backup failed while connecting to the encrypted repository."},
        MessageCase{"delete", "snapshot_delete", "Backup deletion failed while deleting the snapshot."},
        MessageCase{"maintenance", "maintenance_run",
                    "Repository maintenance failed while running repository maintenance."},
        MessageCase{"verify", "database_export", "Operation failed while startup."}),
    [](const auto& info) { return info.param.kind + "_" + info.param.phase; });

} // namespace
} // namespace hoardline
