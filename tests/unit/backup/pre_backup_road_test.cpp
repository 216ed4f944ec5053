/*
 * Runs manual backups with the service's retention answers scripted, and checks when storage
 * maintenance runs around them and that nothing stays held. The backup runs on a thread of its own
 * while the test waits for its result or steps in halfway. What happened is then read back from
 * three places: the statuses in the event sink, the commands in kopia.log and the engine's own
 * flag, lock and registry. Answers and Kopia faults are set before the backup starts, because its
 * first retention request comes before the snapshot.
 */
#include "backup/snapshot_backup.hpp"
#include "maintenance/pre_backup_maintenance.hpp"
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_operation_registry.hpp"
#include "runtime/engine_lock.hpp"
#include "support/testing/flow_fixture.hpp"

#include <algorithm>
#include <csignal>
#include <fmt/ranges.h>
#include <fstream>
#include <future>
#include <ostream>

namespace hoardline::flows_test {
namespace {

using Stages = std::vector<std::string>;
using fake::RetentionAdvice;

// An urgent answer carries both flags. The cases that use it script a second answer for the
// re-check, which decides whether the backup may go on.
constexpr RetentionAdvice NOTHING_TO_DO{};
constexpr RetentionAdvice RECOMMENDED{.maintenance_recommended = true};
constexpr RetentionAdvice URGENT{.maintenance_recommended = true, .maintenance_urgent = true};

// The manual road with the service's retention answer scripted.
class PreBackupRoad : public FlowTest {
protected:
    // ASSERT_TRUE needs a function that returns void. When it fails it leaves only this helper, so
    // the calling test goes on with the failure recorded.
    void retention_answers(std::vector<RetentionAdvice> answers) {
        ASSERT_TRUE(fake_->script_retention(account_.service_id, std::move(answers)));
    }

    // The path is worked out on the calling thread and copied into the task. A future from
    // std::async waits in its destructor, so a test that returns early still waits for the run,
    // and the fixture outlives the thread that uses it.
    std::future<Result<std::string>> start_backup() {
        return std::async(std::launch::async, [this, path = source_folder().string()] {
            return run_quick_backup(app_, {path}, "manual", "/");
        });
    }

    // The "storage-cleanup" statuses, in order.
    Stages cleanup_statuses() const {
        Stages out;
        for (const auto& [name, payload] : sink_->events()) {
            if (name == "storage-cleanup") {
                out.push_back(nlohmann::json::parse(payload)["status"].get<std::string>());
            }
        }
        return out;
    }

    // A run's first two words after the configuration file, options left out.
    static std::string command_of(const Stages& args) {
        // Counting starts at index 2 to pass over the configuration option and its value. From
        // {"-c", "file", "maintenance", "--full", "run"} it gives "maintenance run". An option
        // whose value is a separate word would leave that value among the words.
        Stages words;
        for (std::size_t i = 2; i < args.size() && words.size() < 2; ++i) {
            if (!args[i].starts_with("-")) {
                words.push_back(args[i]);
            }
        }
        return fmt::format("{}", fmt::join(words, " "));
    }

    // The Kopia commands run, by their first two words, in order.
    Stages kopia_commands() const {
        // Only "start" records count, so other records of the same run add nothing. If the log
        // does not exist yet, the stream fails at once and the list is empty.
        Stages out;
        std::ifstream in(temp_.path() / "kopia.log");
        for (std::string line; std::getline(in, line);) {
            auto record = nlohmann::json::parse(line);
            if (record["event"] == "start") {
                out.push_back(command_of(record["args"].get<Stages>()));
            }
        }
        return out;
    }

    // Neither the running flag nor the engine is left held, and the operation is gone from the registry.
    void expect_everything_released() {
        EXPECT_FALSE(app_.engine->storage_cleanup->running()) << "the cleanup flag is still held";
        EXPECT_TRUE(app_.engine->lock->try_exclusive().has_value()) << "the engine is still held";
        auto& registry = *app_.engine->operations;
        // The operations are read under the registry's own mutex, since the engine's other threads
        // may still be alive here.
        std::lock_guard lock(registry.mutex);
        EXPECT_TRUE(registry.operations.empty());
    }

    static std::size_t count(const Stages& commands, std::string_view command) {
        return static_cast<std::size_t>(std::ranges::count(commands, command));
    }
};

// One row of the table: what the service and Kopia do, and what the backup and its maintenance
// must then report.
struct MaintenanceCase {
    const char* name;
    std::vector<RetentionAdvice> answers; // before the backup, the re-check, and after the backup
    // Null scripts no fault at all; another value becomes the single entry of the fault list.
    nlohmann::json fault;
    Stages cleanup;
    std::optional<std::string> failure; // none: the backup succeeds
    // GoogleTest finds this by argument lookup and prints the case's name in failure messages
    // instead of its raw bytes.
    friend void PrintTo(const MaintenanceCase& c, std::ostream* os) { *os << c.name; }
};

class PreBackupMaintenance : public PreBackupRoad, public ::testing::WithParamInterface<MaintenanceCase> {};

TEST_P(PreBackupMaintenance, RunsBeforeTheSnapshotAndReleasesItsHolds) {
    const MaintenanceCase& c = GetParam();
    retention_answers(c.answers);
    if (!c.fault.is_null()) {
        kopia_fault(nlohmann::json::array({c.fault}));
    }
    // The maintenance waits for the engine exclusively: a backup holding its own shared permit by then would
    // never get here.
    auto id = start_backup().get();
    // A backup refused for lack of space ends before its first stage, so not even "compressing"
    // may have been reported.
    if (c.failure) {
        ASSERT_FALSE(id);
        EXPECT_EQ(id.error().message(), *c.failure);
        EXPECT_TRUE(stages().empty());
    } else {
        ASSERT_TRUE(id) << id.error().full_text();
        EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "done"}));
    }
    EXPECT_EQ(cleanup_statuses(), c.cleanup);
    Stages commands = kopia_commands();
    auto maintenance = std::ranges::find(commands, "maintenance run");
    // Needed before the order check: with neither a maintenance nor a snapshot in the log, both
    // searches below would give end() and compare equal.
    ASSERT_NE(maintenance, commands.end());
    // The search stops at the maintenance and returns that position when it finds nothing, so
    // equality means no snapshot came earlier. With {"maintenance run", "snapshot create"} the
    // range is empty and the check holds; the other way round it finds index 0 instead of 1.
    EXPECT_EQ(std::find(commands.begin(), maintenance, "snapshot create"), maintenance)
        << "the maintenance comes before the snapshot";
    EXPECT_EQ(count(commands, "snapshot create"), c.failure ? 0u : 1u);
    expect_everything_released();
}

// A failed maintenance is not a failed backup, and a completed one does not promise success: in
// the last case the status is "complete", yet the second urgent answer refuses the backup. The
// names become part of the test names, so they hold letters only.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreBackupMaintenance,
    ::testing::Values(
        MaintenanceCase{"Recommended", {RECOMMENDED}, nullptr, {"running", "complete"}, std::nullopt},
        MaintenanceCase{"FailedMaintenanceLetsTheBackupGoOn",
                        {RECOMMENDED},
                        {{"cmd", "maintenance run"}, {"exit", 1}, {"stderr", "ERROR storage offline\n"}},
                        {"running", "failed"},
                        std::nullopt},
        MaintenanceCase{
            "UrgentAndFreedEnough", {URGENT, NOTHING_TO_DO}, nullptr, {"running", "complete"}, std::nullopt},
        MaintenanceCase{"UrgentAndStillFull",
                        {URGENT, URGENT},
                        nullptr,
                        {"running", "complete"},
                        std::string(STORAGE_FULL_AFTER_CLEANUP)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PreBackupRoad, SignOutDuringTheMaintenanceEndsTheBackupAndReleasesItsHolds) {
    retention_answers({RECOMMENDED});
    kopia_fault(nlohmann::json::array({{{"cmd", "maintenance run"}, {"hang", true}, {"stderr", "ready\n"}}}));
    auto running = start_backup();
    std::optional<int> pid;
    // Each poll reads the log again from its start until the hung maintenance has logged its pid,
    // which is needed for the kill below.
    ASSERT_TRUE(test_support::eventually([&] {
        std::ifstream in(temp_.path() / "kopia.log");
        for (std::string line; std::getline(in, line);) {
            auto record = nlohmann::json::parse(line);
            if (record["event"] == "start" && command_of(record["args"].get<Stages>()) == "maintenance run") {
                pid = record["pid"].get<int>();
            }
        }
        return pid.has_value();
    }));
    // The pointer is copied out so that the operation can be cancelled after the registry's lock
    // is released.
    BackupOperationPtr operation;
    {
        auto& registry = *app_.engine->operations;
        std::lock_guard lock(registry.mutex);
        ASSERT_EQ(registry.operations.size(), 1u);
        operation = registry.operations.begin()->second;
    }
    // The cancel has to come before the kill. A maintenance that merely fails lets the backup go
    // on, so killing first could let a snapshot start.
    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));
    // The maintenance is not raced against the sign-out; it ends when its Kopia does.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);

    auto id = running.get();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), BACKUP_CANCELLED_BY_SIGN_OUT);
    // The killed maintenance reports its own failure, while the backup's error names the sign-out.
    EXPECT_EQ(cleanup_statuses(), (Stages{"running", "failed"}));
    EXPECT_EQ(count(kopia_commands(), "snapshot create"), 0u);
    expect_everything_released();
}

// The answer given after the backup, with the statuses and the number of maintenance runs it must
// lead to.
struct AfterBackupCase {
    const char* name;
    RetentionAdvice after;
    Stages cleanup;
    std::size_t maintenance_runs;
    friend void PrintTo(const AfterBackupCase& c, std::ostream* os) { *os << c.name; }
};

class CleanupAfterBackup : public PreBackupRoad, public ::testing::WithParamInterface<AfterBackupCase> {};

TEST_P(CleanupAfterBackup, IsQueuedOnlyWhenRecommended) {
    // The first answer keeps maintenance out of the time before the snapshot, so the runs counted
    // below come from the clean-up afterwards.
    retention_answers({NOTHING_TO_DO, GetParam().after});
    auto id = start_backup().get();
    ASSERT_TRUE(id) << id.error().full_text();
    // The clean-up may still be going when the backup returns, so its statuses are polled for.
    // With none expected the condition holds at once, as 0 >= 0.
    EXPECT_TRUE(test_support::eventually([&] { return cleanup_statuses().size() >= GetParam().cleanup.size(); }));
    EXPECT_TRUE(test_support::eventually([&] { return !app_.engine->storage_cleanup->running(); }));
    EXPECT_EQ(cleanup_statuses(), GetParam().cleanup);
    EXPECT_EQ(count(kopia_commands(), "maintenance run"), GetParam().maintenance_runs);
    // One request before the backup and one after it, in both cases: the queued clean-up does not
    // ask again.
    EXPECT_EQ(fake_->requests("POST", "/backup/enforce-retention").size(), 2u);
}

// A queued clean-up reports "pending" first, unlike maintenance before a backup, which starts with
// "running".
INSTANTIATE_TEST_SUITE_P(
    Cases, CleanupAfterBackup,
    ::testing::Values(AfterBackupCase{"Recommended", RECOMMENDED, {"pending", "running", "complete"}, 1},
                      AfterBackupCase{"NotRecommended", NOTHING_TO_DO, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline::flows_test
