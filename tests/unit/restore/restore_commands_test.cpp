/*
 * Runs the restore commands from start to finish against a real backup made in the fixture's
 * set-up. Each test then compares several traces of the same run: the returned result, the
 * progress stages, the final job state, the last notification and what is left on disk. Faults are
 * injected into Kopia or, through a sink that calls a hook, at a chosen progress stage. The common
 * rule is that a restore either puts the complete item in place or leaves nothing of its own in
 * the destination.
 */
#include "backup/snapshot_backup.hpp"
#include "kopia/restore_cancel.hpp"
#include "restore/restore_commands.hpp"
#include "support/testing/flow_fixture.hpp"

#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <memory>

namespace hoardline::flows_test {
namespace {

namespace fs = std::filesystem;
using Stages = std::vector<std::string>;

// Reads in binary, byte for byte with whitespace kept. A file that cannot be opened gives an empty
// string, so comparing with expected content still fails.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Looks at direct children only, where the temporary folder is placed beside the final item. The
// folder must exist, or the iterator throws.
bool holds_temporary(const fs::path& folder) {
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".hoardline-restore-")) {
            return true;
        }
    }
    return false;
}

// Passes every event on to the recording sink after showing each "restore-progress" stage to a hook, which
// runs at the moment the event is sent.
class HookedSink final : public EventSink {
public:
    HookedSink(std::shared_ptr<EventSink> next, std::function<void(const std::string&)> hook)
        : next_(std::move(next)), hook_(std::move(hook)) {}
    void emit(std::string_view event, std::string payload_json) override {
        // The hook runs on the sending thread before the event is passed on, so the restore waits
        // until it returns. The payload has to be parsed before it is moved away below.
        if (event == "restore-progress") {
            hook_(nlohmann::json::parse(payload_json)["stage"].get<std::string>());
        }
        next_->emit(event, std::move(payload_json));
    }

private:
    std::shared_ptr<EventSink> next_;
    std::function<void(const std::string&)> hook_;
};

class RestoreCommands : public FlowTest {
protected:
    void SetUp() override {
        // The base set-up comes first, since the backup needs app_ ready. The backup made here
        // gives each test a real snapshot id to restore.
        FlowTest::SetUp();
        source_ = source_folder();
        auto id = run_quick_backup(app_, {source_.string()}, "manual", "/");
        ASSERT_TRUE(id) << id.error().full_text();
        snapshot_ = *id;
        destination_ = temp_.path() / "restore-here";
        fs::create_directories(destination_);
    }

    // Called after set-up, so the backup's own events do not reach the hook. sink_ stays at the
    // end of the chain and goes on recording.
    void hook_restore_stages(std::function<void(const std::string&)> hook) {
        app_.events = std::make_shared<HookedSink>(sink_, std::move(hook));
    }

    fs::path source_;
    std::string snapshot_;
    fs::path destination_;
};

TEST_F(RestoreCommands, RestoresIdenticalBytesIntoANewItem) {
    // A cancel asked before the restore began is forgotten when it starts.
    request_restore_cancel(*app_.engine->cancelled_restores, snapshot_);
    bool in_place_when_done = false;
    hook_restore_stages([&](const std::string& stage) {
        // Looks at the disk at the moment "done" is sent; checking after the command returned
        // could not tell whether the event came too early.
        if (stage == "done") {
            in_place_when_done = fs::exists(destination_ / "Docs" / "a.txt") && !holds_temporary(destination_);
        }
    });
    auto restored = cmd_restore_backup(app_, snapshot_, source_.string(), destination_.string());
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_TRUE(in_place_when_done) << "\"done\" is sent only once the item has been moved into place";

    EXPECT_EQ(bytes_of(destination_ / "Docs" / "a.txt"), "alpha bytes");
    // The length is given because the content starts with a zero byte, at which a plain C string
    // would end: three control bytes and "beta" make 7.
    EXPECT_EQ(bytes_of(destination_ / "Docs" / "sub" / "b.bin"), std::string("\0\1\2beta", 7));
    EXPECT_FALSE(holds_temporary(destination_));
    EXPECT_EQ(stages("restore-progress"), (Stages{"preparing", "restoring", "done"}));
    EXPECT_EQ(final_jobs("restore"), (Stages{"succeeded"}));
    EXPECT_EQ(notification_types().back(), "restore_success");
}

TEST_F(RestoreCommands, ExistingTargetIsRefusedBeforeAnyRequest) {
    // The item's name comes from the source folder, so this puts an empty folder exactly where the
    // restore would go. Even an empty one is refused.
    fs::create_directories(destination_ / "Docs");
    auto restored = cmd_restore_backup(app_, snapshot_, source_.string(), destination_.string());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(),
              fmt::format("Restore destination already exists: {}. Choose an empty destination folder.",
                          (destination_ / "Docs").string()));
    // The refusal has to come from the local check: no authorisation may have been asked for.
    EXPECT_TRUE(fake_->requests("POST", "/restore/authorize").empty());

    // The destination here is an existing file, which is reported just like a missing folder.
    auto not_a_folder = cmd_restore_backup(app_, snapshot_, "x", (source_ / "a.txt").string());
    ASSERT_FALSE(not_a_folder);
    EXPECT_EQ(not_a_folder.error().message(),
              fmt::format("Destination directory does not exist: {}", (source_ / "a.txt").string()));
}

TEST_F(RestoreCommands, UnknownSnapshotFailsBeforeKopiaRuns) {
    auto restored = cmd_restore_backup(app_, "no-such-snapshot", "", destination_.string());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), "Snapshot not found: no-such-snapshot");
    EXPECT_TRUE(fs::is_empty(destination_));
    EXPECT_EQ(last_event("restore-progress")["message"], "Restore failed. Check the error message and try again.");
    // The failure code separates the phases: operation_failed here, where the snapshot is not
    // found, and restore_failed in the tests where Kopia or the final move fails.
    EXPECT_EQ(final_jobs("restore"), (Stages{"failed/operation_failed"}));
    EXPECT_EQ(notification_types().back(), "restore_failure");
}

TEST_F(RestoreCommands, KopiaFailingAfterPartOfTheTreeLeavesNothing) {
    // Kopia writes a.txt, then half of sub/b.bin, then finds the disk full.
    kopia_fault(nlohmann::json::array({{{"cmd", "restore"}, {"failAfterFiles", 1}}}));
    auto restored = cmd_restore_backup(app_, snapshot_, source_.string(), destination_.string());
    ASSERT_FALSE(restored);
    // Only the start and a middle part of the message are compared, as Kopia's own output is
    // embedded in it.
    EXPECT_TRUE(restored.error().message().starts_with("Kopia restore failed: "));
    EXPECT_NE(restored.error().message().find(" error restoring: restore error: copy file: "), std::string::npos)
        << restored.error().message();
    EXPECT_TRUE(fs::is_empty(destination_)) << "neither the temporary folder nor the target is left";
    EXPECT_EQ(last_event("restore-progress")["message"], "Restore failed");
    EXPECT_EQ(final_jobs("restore"), (Stages{"failed/restore_failed"}));
    EXPECT_EQ(notification_types().back(), "restore_failure");
}

// Kopia restores every file into the temporary folder, but the final move fails: something of the item's name
// appeared in the destination meanwhile. The restore fails as a whole, never having said it was done.
TEST_F(RestoreCommands, AFailedFinalMoveIsAFailedRestore) {
    // The file is planted at "restoring", after the check for an existing target has passed;
    // planted earlier, it would lead to the "already exists" refusal instead.
    hook_restore_stages([&](const std::string& stage) {
        if (stage == "restoring") {
            std::ofstream(destination_ / "Docs", std::ios::binary) << "someone else's file";
        }
    });
    auto restored = cmd_restore_backup(app_, snapshot_, source_.string(), destination_.string());
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), "Failed to finalize restore: File exists");
    EXPECT_EQ(kopia_runs("restore"), 1U) << "Kopia's own restore ran through";
    EXPECT_EQ(stages("restore-progress"), (Stages{"preparing", "restoring", "error"}));
    EXPECT_EQ(last_event("restore-progress")["message"], "Restore failed");
    EXPECT_EQ(final_jobs("restore"), (Stages{"failed/restore_failed"}));
    EXPECT_EQ(notification_types().back(), "restore_failure");
    EXPECT_FALSE(holds_temporary(destination_));
    // The foreign file must survive untouched and be the single entry left, which also rules out
    // leftovers under other names.
    EXPECT_EQ(bytes_of(destination_ / "Docs"), "someone else's file");
    EXPECT_EQ(std::distance(fs::directory_iterator(destination_), fs::directory_iterator()), 1);
}

TEST_F(RestoreCommands, RestoreCancelledMidwayLeavesNothing) {
    kopia_fault(nlohmann::json::array({{{"cmd", "restore"}, {"hangAfterFiles", 1}}}));
    // The command blocks while Kopia hangs, so it runs on another thread and leaves this one free
    // to cancel it.
    auto running = std::async(std::launch::async, [this] {
        return cmd_restore_backup(app_, snapshot_, source_.string(), destination_.string());
    });
    // Cancelling only after Kopia has reached its hang makes the timing certain: the request
    // arrives during the run and not before it, where it would be forgotten.
    ASSERT_TRUE(kopia_hung("restore"));
    ASSERT_TRUE(holds_temporary(destination_)) << "Kopia has written part of the tree";
    request_restore_cancel(*app_.engine->cancelled_restores, snapshot_);

    auto restored = running.get();
    ASSERT_FALSE(restored);
    // Signal 9 in the message shows that the hanging process was killed and did not end by itself.
    EXPECT_EQ(restored.error().message(), "Restore cancelled (process status: signal: 9 (SIGKILL))");
    EXPECT_TRUE(fs::is_empty(destination_)) << "neither the temporary folder nor the target is left";
    EXPECT_EQ(stages("restore-progress"), (Stages{"preparing", "restoring", "cancelled"}));
    EXPECT_EQ(final_jobs("restore"), (Stages{"cancelled"}));
    // A cancelled restore has its own stage and job state but shares the notification type of a
    // failed one.
    EXPECT_EQ(notification_types().back(), "restore_failure");
}

// Kopia writes a file snapshot at its target itself and fails onto an existing folder: restored into a folder, it
// becomes a file inside it, as a folder snapshot's contents do.
TEST_F(RestoreCommands, KopiaRestoreOfAFileSnapshotPutsTheFileIntoTheFolder) {
    auto id = run_quick_backup(app_, {(source_ / "a.txt").string()}, "manual", "/");
    ASSERT_TRUE(id) << id.error().full_text();
    auto restored = cmd_kopia_restore(app_, *id, destination_.string());
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(bytes_of(destination_ / "a.txt"), "alpha bytes");

    // Neither "new" nor "folder" exists yet, so the command has to create both levels before the
    // file can go in.
    auto into_new = destination_ / "new" / "folder";
    ASSERT_TRUE(cmd_kopia_restore(app_, *id, into_new.string()));
    EXPECT_EQ(bytes_of(into_new / "a.txt"), "alpha bytes");
}

// In its automatic mode Kopia writes an archive to a target named like one; the program's targets are folders.
TEST_F(RestoreCommands, ATargetNamedLikeAnArchiveIsStillAFolder) {
    auto target = destination_ / "holiday.tar.gz";
    auto restored = cmd_kopia_restore(app_, snapshot_, target.string());
    ASSERT_TRUE(restored) << restored.error().message();
    // Checked before the content, since an archive written under this name would be a plain file.
    ASSERT_TRUE(fs::is_directory(target));
    EXPECT_EQ(bytes_of(target / "a.txt"), "alpha bytes");
}

} // namespace
} // namespace hoardline::flows_test
