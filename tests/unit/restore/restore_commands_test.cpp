#include "backup/snapshot_backup.hpp"
#include "kopia/restore_cancel.hpp"
#include "restore/restore_commands.hpp"
#include "support/testing/flow_fixture.hpp"

#include <filesystem>

namespace hoardline::flows_test {
namespace {

namespace fs = std::filesystem;
using Stages = std::vector<std::string>;

std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool holds_temporary(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".hoardline-restore-")) {
            return true;
        }
    }
    return false;
}

class RestoreCommands : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        source_ = source_folder();
        auto id = run_quick_backup({source_.string()}, app_, *app_.state, "manual", "/");
        ASSERT_TRUE(id) << id.error().full_text();
        snapshot_ = *id;
        destination_ = temp_.path() / "restore-here";
        fs::create_directories(destination_);
    }

    fs::path source_;
    std::string snapshot_;
    fs::path destination_;
};

TEST_F(RestoreCommands, RestoresIdenticalBytesIntoANewItem) {
    // A cancel asked before the restore began is forgotten when it starts.
    request_restore_cancel(*app_.engine->cancelled_restores, snapshot_);
    auto restored = cmd_restore_backup(app_, snapshot_, source_.string(), destination_.string());
    ASSERT_TRUE(restored) << restored.error().message();

    EXPECT_EQ(bytes_of(destination_ / "Docs" / "a.txt"), "alpha bytes");
    EXPECT_EQ(bytes_of(destination_ / "Docs" / "sub" / "b.bin"), std::string("\0\1\2beta", 7));
    EXPECT_FALSE(holds_temporary(destination_));
    EXPECT_EQ(stages("restore-progress"), (Stages{"preparing", "restoring", "done"}));
    EXPECT_EQ(final_jobs("restore"), (Stages{"succeeded"}));
    EXPECT_EQ(notification_types().back(), "restore_success");
}

TEST_F(RestoreCommands, ExistingTargetIsRefusedBeforeAnyRequest) {
    fs::create_directories(destination_ / "Docs");
    auto restored = cmd_restore_backup(app_, snapshot_, source_.string(), destination_.string());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(),
              fmt::format("Restore destination already exists: {}. Choose an empty destination folder.",
                          (destination_ / "Docs").string()));
    EXPECT_TRUE(fake_->requests("POST", "/restore/authorize").empty());

    auto not_a_folder = cmd_restore_backup(app_, snapshot_, "x", (source_ / "a.txt").string());
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().message(),
              fmt::format("Destination directory does not exist: {}", (source_ / "a.txt").string()));
}

TEST_F(RestoreCommands, FailedRestoreLeavesNothingBehind) {
    auto restored = cmd_restore_backup(app_, "no-such-snapshot", "", destination_.string());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), "Snapshot not found: no-such-snapshot");
    EXPECT_TRUE(fs::is_empty(destination_));
    EXPECT_EQ(last_event("restore-progress")["message"], "Restore failed. Check the error message and try again.");
    EXPECT_EQ(final_jobs("restore"), (Stages{"failed/operation_failed"}));
    EXPECT_EQ(notification_types().back(), "restore_failure");
}

TEST_F(RestoreCommands, KopiaFailureEndsWithRestoreFailed) {
    kopia_fault(nlohmann::json::array({{{"cmd", "restore"}, {"exit", 1}, {"stderr", "disk on fire\n"}}}));
    auto restored = cmd_restore_backup(app_, snapshot_, source_.string(), destination_.string());
    ASSERT_FALSE(restored);
    EXPECT_TRUE(fs::is_empty(destination_));
    EXPECT_EQ(last_event("restore-progress")["message"], "Restore failed");
    EXPECT_EQ(final_jobs("restore"), (Stages{"failed/restore_failed"}));
}

// Kopia writes a file snapshot at its target itself and fails onto an existing folder: restored into a folder, it
// becomes a file inside it, as a folder snapshot's contents do.
TEST_F(RestoreCommands, KopiaRestoreOfAFileSnapshotPutsTheFileIntoTheFolder) {
    auto id = run_quick_backup({(source_ / "a.txt").string()}, app_, *app_.state, "manual", "/");
    ASSERT_TRUE(id) << id.error().full_text();
    auto restored = cmd_kopia_restore(app_, *id, destination_.string());
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(bytes_of(destination_ / "a.txt"), "alpha bytes");

    auto into_new = destination_ / "new" / "folder";
    ASSERT_TRUE(cmd_kopia_restore(app_, *id, into_new.string()));
    EXPECT_EQ(bytes_of(into_new / "a.txt"), "alpha bytes");
}

// In its automatic mode Kopia writes an archive to a target named like one; the program's targets are folders.
TEST_F(RestoreCommands, ATargetNamedLikeAnArchiveIsStillAFolder) {
    auto target = destination_ / "holiday.tar.gz";
    auto restored = cmd_kopia_restore(app_, snapshot_, target.string());
    ASSERT_TRUE(restored) << restored.error().message();
    ASSERT_TRUE(fs::is_directory(target));
    EXPECT_EQ(bytes_of(target / "a.txt"), "alpha bytes");
}

} // namespace
} // namespace hoardline::flows_test
