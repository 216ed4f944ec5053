/*
 * Checks that each progress emitter turns its arguments into one JSON payload under its own event
 * name, and that a sink which throws does not disturb the caller. One table serves both tests:
 * each case holds a call that takes a sink, which is run once against a recording sink and once
 * against a failing one.
 */
#include "kopia/progress_emitters.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <utility>
#include <vector>

namespace hoardline {
namespace {

// Copies the event name into a string, because a view need not stay valid after the call.
class RecordingSink final : public EventSink {
public:
    void emit(std::string_view event, std::string payload_json) override {
        events.emplace_back(std::string(event), std::move(payload_json));
    }
    // In the order of arrival, as pairs of event name and payload.
    std::vector<std::pair<std::string, std::string>> events;
};

class FailingSink final : public EventSink {
public:
    // Stands for a receiver that has gone away; the exception must stop inside the emitter.
    void emit(std::string_view, std::string) override { throw std::runtime_error("window gone"); }
};

struct EmitCase {
    const char* name;
    friend void PrintTo(const EmitCase& c, std::ostream* os) { *os << c.name; }
    // A plain function pointer, so the table's lambdas must not capture anything.
    void (*emit)(EventSink&);
    const char* event;
    // Compared as text and not as parsed JSON, so key order, spacing and number form count: 1.0
    // must not become 1.
    const char* payload;
};

class ProgressEmit : public ::testing::TestWithParam<EmitCase> {};

TEST_P(ProgressEmit, SendsThePayloadUnderItsEvent) {
    RecordingSink sink;
    GetParam().emit(sink);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, GetParam().event);
    EXPECT_EQ(sink.events[0].second, GetParam().payload);
}

// Runs over the same table, so a new emitter added there is checked for this as well.
TEST_P(ProgressEmit, FailedDeliveryIsIgnored) {
    FailingSink sink;
    EXPECT_NO_THROW(GetParam().emit(sink));
}

// A progress of 1.5 passes through unchanged and the ellipsis stays as it is, while quotes and
// backslashes are escaped. The database events carry their id as profileId, and the cleanup event
// has neither id nor progress.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressEmit,
    ::testing::Values(
        EmitCase{"BackupDone", [](EventSink& s) { emit_backup_progress(s, "op-1", "done", 1.0, "Backup complete"); },
                 "backup-progress", R"({"id":"op-1","stage":"done","progress":1.0,"message":"Backup complete"})"},
        EmitCase{"BackupAboveOneNotClamped",
                 [](EventSink& s) { emit_backup_progress(s, "op-1", "uploading", 1.5, "Scanning and deduplicating…"); },
                 "backup-progress",
                 R"({"id":"op-1","stage":"uploading","progress":1.5,"message":"Scanning and deduplicating…"})"},
        EmitCase{"RestoreEscapesText",
                 [](EventSink& s) { emit_restore_progress(s, "r", "error", 0.0, R"(bad "C:\x")"); }, "restore-progress",
                 R"({"id":"r","stage":"error","progress":0.0,"message":"bad \"C:\\x\""})"},
        EmitCase{"Database", [](EventSink& s) { emit_database_progress(s, "db-1", "exporting", 0.3, "m"); },
                 "database-progress", R"({"profileId":"db-1","stage":"exporting","progress":0.3,"message":"m"})"},
        EmitCase{
            "DatabaseRestore", [](EventSink& s) { emit_database_restore_progress(s, "db-1", "restoring", 0.5, "m"); },
            "database-restore-progress", R"({"profileId":"db-1","stage":"restoring","progress":0.5,"message":"m"})"},
        EmitCase{"StorageCleanupHasNoId", [](EventSink& s) { emit_storage_cleanup(s, "running", "Cleaning up"); },
                 "storage-cleanup", R"({"status":"running","message":"Cleaning up"})"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
