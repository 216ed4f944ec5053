/*
 * Deletes single backups and whole folders through the commands, against a fake service and real
 * profile rows in the store. Each test first makes snapshots or profiles for the signed-in
 * account, then checks what is left in the catalogue, the store and the record of removed
 * credentials. That record is filled by a hook the folder tests install before they call the
 * command.
 */
#include "backup/snapshot_backup.hpp"
#include "db/backup_profiles.hpp"
#include "db/database_profiles.hpp"
#include "maintenance/deletion_commands.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/flow_fixture.hpp"

#include <future>
#include <thread>

namespace hoardline::flows_test {
namespace {

using Ids = std::vector<std::string>;

class DeletionCommands : public FlowTest {
protected:
    // Makes a real snapshot to delete later. A failed backup is recorded as a test failure and
    // gives an empty id.
    std::string back_up(const std::string& folder) {
        auto id = run_quick_backup(app_, {source_folder().string()}, "manual", folder);
        EXPECT_TRUE(id) << id.error().full_text();
        return id.value_or("");
    }

    std::string owner() const { return fmt::format("ann@example.com::service:{}", account_.service_id); }

    // The creation time can be chosen because it decides which of several profiles is deleted
    // first.
    void add_database_profile(const std::string& id, const std::string& folder,
                              std::string created_at = "2024-01-01T00:00:00Z") {
        DatabaseProfile profile;
        profile.id = id;
        profile.owner_account = owner();
        profile.name = id;
        profile.connection_url = "mysql://root@127.0.0.1:3306";
        profile.selection_mode = "all";
        profile.plan.folder = folder;
        profile.plan.schedule_state = "idle";
        profile.created_at = std::move(created_at);
        // The state stays locked until the insert has returned, because the temporary guard lives
        // to the end of the statement.
        auto inserted = insert_database_profile(app_.state->lock()->store, profile);
        ASSERT_TRUE(inserted) << inserted.error().full_text();
    }

    void add_backup_profile(const std::string& id, const std::string& folder) {
        BackupProfile profile;
        profile.id = id;
        profile.owner_account = owner();
        profile.name = id;
        profile.source_path = "/src";
        profile.plan.folder = folder;
        profile.plan.schedule_state = "idle";
        profile.created_at = "2024-01-01T00:00:00Z";
        auto inserted = insert_backup_profile(app_.state->lock()->store, profile);
        ASSERT_TRUE(inserted) << inserted.error().full_text();
    }

    // Ids in the order the hook received them. When the command runs on another thread, read this
    // only after its result has been fetched.
    Ids removed_credentials_;
};

TEST_F(DeletionCommands, DeleteBackupRemovesItFromCatalogueAndRepository) {
    std::string id = back_up("/");
    auto deleted = cmd_delete_backup(app_, id);
    ASSERT_TRUE(deleted) << deleted.error().message();
    EXPECT_TRUE(manifest().empty());
    EXPECT_EQ(kopia_runs("delete"), 1u);
    EXPECT_EQ(final_jobs("delete"), (Ids{"succeeded"}));

    // A snapshot Kopia no longer has still counts as deleted.
    auto again = cmd_delete_backup(app_, id);
    EXPECT_TRUE(again) << again.error().message();
}

TEST_F(DeletionCommands, RootFolderIsRefusedBeforeTheService) {
    // A slash, blanks and a single backslash all count as the root, so the check has to look at
    // the cleaned-up name and not just at "/".
    for (std::string name : {"/", "  ", "\\"}) {
        auto deleted = cmd_delete_folder(app_, name);
        ASSERT_FALSE(deleted) << "'" << name << "'";
        EXPECT_EQ(deleted.error().message(), "The root backup folder cannot be deleted") << name;
    }
    // Not even the catalogue was fetched, so the refusal needs no answer from the service.
    EXPECT_TRUE(fake_->requests("GET", "/backup/kopia-manifest").empty());
}

TEST_F(DeletionCommands, FolderDeletionTakesSnapshotsBelowAndProfilesInside) {
    // Both go: one at the folder itself, one below it written without the leading slash.
    back_up("/Work/Projects");
    back_up("Work/Projects/2024");
    // Begins with the same characters as "/Work/Projects" but lies beside it, not below it. A
    // plain prefix comparison would delete it too.
    std::string sibling = back_up("/Work/ProjectsOld");
    add_backup_profile("bp-in", "/Work/Projects/2024");
    add_backup_profile("bp-out", "/Work/ProjectsOld");
    add_database_profile("db-in", "/Work/Projects");
    app_.engine->folder_deletion_hooks->install(
        {[this](std::string_view, std::string_view id) { removed_credentials_.emplace_back(id); }, nullptr});

    auto deleted = cmd_delete_folder(app_, "/Work/Projects");
    ASSERT_TRUE(deleted) << deleted.error().message();
    // Two profiles are bp-in and db-in; two snapshots are the one at the folder and the one below
    // it.
    EXPECT_EQ(deleted->dump(), R"({"deletedProfiles":2,"deletedSnapshots":2,"folder":"/Work/Projects"})");
    auto entries = manifest();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["id"], sibling);
    // Only the database profile is reported to the hook; bp-in was deleted as well but does not
    // appear.
    EXPECT_EQ(removed_credentials_, (Ids{"db-in"}));
    auto left = list_backup_profiles(app_.state->lock()->store, owner());
    ASSERT_TRUE(left);
    ASSERT_EQ(left->size(), 1u);
    EXPECT_EQ(left->front().id, "bp-out");
}

TEST_F(DeletionCommands, PasswordsOfDeletedRowsGoEvenWhenALaterRowFails) {
    // The later date puts db-1 ahead of db-2. The test needs that order: one row deleted with
    // success, then one that fails.
    add_database_profile("db-1", "/Old", "2024-02-01T00:00:00Z");
    add_database_profile("db-2", "/Old/x", "2024-01-01T00:00:00Z");
    app_.engine->folder_deletion_hooks->install(
        {[this](std::string_view, std::string_view id) { removed_credentials_.emplace_back(id); }, nullptr});
    // Holds back the service's answer for 300 ms, which leaves time to remove a row while the
    // command is under way.
    fake_->script_route("DELETE", "/backup/folders", fake::RouteScript{.delay = std::chrono::milliseconds(300)});
    // Needs a thread of its own, since this one has to change the store before the command
    // returns.
    auto running = std::async(std::launch::async, [&] { return cmd_delete_folder(app_, "/Old"); });
    // The second row goes while the service deletes the folder, as another task could make it go.
    EXPECT_TRUE(test_support::eventually([&] { return !fake_->requests("DELETE", "/backup/folders").empty(); }));
    // By now the command has already chosen its profiles, so it still tries db-2 and fails on the
    // missing row.
    ASSERT_TRUE(app_.state->lock()->store.run("DELETE FROM database_profiles WHERE id = 'db-2'"));
    auto deleted = running.get();

    ASSERT_FALSE(deleted);
    EXPECT_EQ(deleted.error().message(), "Database profile is not available for the signed-in account");
    // The row of db-1 was gone before the failure, so its password must go too, or it would stay
    // behind with no profile. db-2 is absent because its own deletion failed.
    EXPECT_EQ(removed_credentials_, (Ids{"db-1"}));
}

} // namespace
} // namespace hoardline::flows_test
