#include "backup/snapshot_backup.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_operation_registry.hpp"
#include "runtime/engine_lock.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/flow_fixture.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace hoardline::flows_test {
namespace {

using Stages = std::vector<std::string>;

class SnapshotBackup : public FlowTest {
protected:
    std::future<Result<std::string>> start_backup(std::string folder = "docs") {
        std::string path = source_folder().string();
        return std::async(std::launch::async, [this, path, folder] {
            return run_quick_backup({path}, app_, *app_.state, "manual", folder);
        });
    }

    // The registered backup, once it is there (bounded wait).
    BackupOperationPtr registered_operation() {
        BackupOperationPtr found;
        testing_support::eventually([&] {
            auto& registry = *app_.engine->operations;
            std::lock_guard lock(registry.mutex);
            if (!registry.operations.empty()) {
                found = registry.operations.begin()->second;
            }
            return found != nullptr;
        });
        if (!found) {
            ADD_FAILURE() << "no backup was registered";
        }
        return found;
    }

    void wait_for(const std::function<bool()>& ready) {
        ASSERT_TRUE(testing_support::eventually(ready, std::chrono::seconds(20)));
    }
};

TEST_F(SnapshotBackup, SuccessFilesTheSnapshotAndReportsDone) {
    auto id = start_backup("docs\\2024").get();
    ASSERT_TRUE(id) << id.error().full_text();

    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "done"}));
    auto entries = manifest();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["id"], *id);
    EXPECT_EQ(entries[0]["folder"], "/docs/2024");
    EXPECT_EQ(entries[0]["trigger"], "manual");
    EXPECT_EQ(final_jobs("backup"), (Stages{"succeeded"}));
    EXPECT_NE(last_event()["id"], *id);

    auto& registry = *app_.engine->operations;
    std::lock_guard lock(registry.mutex);
    EXPECT_TRUE(registry.operations.empty());
}

TEST_F(SnapshotBackup, InvalidFolderFailsBeforeAnyEventOrJob) {
    auto id = start_backup("docs/../x").get();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "Invalid backup folder path");
    EXPECT_TRUE(stages().empty());
    EXPECT_TRUE(final_jobs("backup", 0).empty());
}

TEST_F(SnapshotBackup, SignOutDuringKopiaStopsItAndLeavesNothing) {
    kopia_fault(nlohmann::json::array({{{"cmd", "snapshot create"}, {"hang", true}, {"stderr", "ready\n"}}}));
    auto running = start_backup();
    BackupOperationPtr operation = registered_operation();
    ASSERT_TRUE(operation);
    wait_for([this] { return stages().size() >= 2; });
    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));
    // Sign-out takes the engine as soon as the run is finished: its permit must already be gone.
    wait_operation_finished(*operation);
    EXPECT_TRUE(app_.engine->lock->try_exclusive().has_value()) << "the finished run still held the engine";

    auto id = running.get();
    ASSERT_FALSE(id);
    EXPECT_NE(id.error().message().find("BACKUP_CANCELLED"), std::string::npos) << id.error().message();
    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "cancelled"}));
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(kopia_runs("delete"), 0u);
    EXPECT_EQ(final_jobs("backup"), (Stages{"cancelled/user_logout"}));
}

TEST_F(SnapshotBackup, ManifestFailureRollsTheSnapshotBack) {
    for (std::size_t call = 1; call <= 3; ++call) {
        fake_->script_route("POST", "/backup/kopia-manifest",
                            fake::RouteScript{.status = 500, .body = "down", .nth_call = call});
    }
    auto id = start_backup().get();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), MANIFEST_ROLLED_BACK);
    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "error"}));
    std::string message = last_event()["message"];
    EXPECT_TRUE(
        message.starts_with(std::string(MANIFEST_ROLLED_BACK) + ": Failed to upload Kopia manifest after 3 attempts: "))
        << message;
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(kopia_runs("delete"), 1u);
    EXPECT_EQ(final_jobs("backup"), (Stages{"failed/backup_failed"}));
}

TEST_F(SnapshotBackup, CommitRefusedBySignOutRemovesSnapshotAndEntry) {
    // The first upload is slow enough for the sign-out to land while it is under way.
    fake_->script_route("POST", "/backup/kopia-manifest",
                        fake::RouteScript{.delay = std::chrono::milliseconds(400), .nth_call = 1});
    auto running = start_backup();
    BackupOperationPtr operation = registered_operation();
    ASSERT_TRUE(operation);
    wait_for([this] { return !fake_->requests("POST", "/backup/kopia-manifest").empty(); });
    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));

    auto id = running.get();
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), BACKUP_CANCELLED_BY_SIGN_OUT);
    EXPECT_EQ(stages(), (Stages{"compressing", "uploading", "cancelled"}));
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(kopia_runs("delete"), 1u);
    EXPECT_EQ(final_jobs("backup"), (Stages{"cancelled/user_logout"}));
    EXPECT_FALSE(operation->stop_error.has_value());
}

} // namespace
} // namespace hoardline::flows_test
