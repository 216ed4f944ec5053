#include "catalogue/catalogue_commands.hpp"
#include "unit/catalogue/commands_fixture.hpp"

#include <gmock/gmock.h>

namespace hoardline {
namespace {

using catalogue_test::CatalogueCommands;

class ListBackups : public CatalogueCommands {};

TEST_F(ListBackups, ListsTheCatalogueAsDisplayEntriesInItsOrder) {
    sign_in();
    ASSERT_TRUE(fake.set_manifest(account.service_id, fake::Json::parse(R"([
        {"id":"k1","sourcePath":"C:\\Users\\ann\\Documents\\","startTime":"2026-01-01T00:00:00Z","size":1152,
         "fileCount":2,"profileId":"p1","profileName":"Docs","trigger":"manual","versionNumber":3},
        {"id":"k2","sourcePath":"/dumps","startTime":"2026-02-01T00:00:00Z","size":0,"fileCount":1,
         "folder":"/Shop","backupKind":"database","databaseProfileId":"d1","databaseProfileName":"Shop"}])")));
    EXPECT_EQ(ok("cmd_list_backups"),
              R"({"backups":[)"
              R"({"backupKind":"files","databaseProfileId":null,"filename":"Documents","folder":"/","key":"k1",)"
              R"("lastModified":"2026-01-01T00:00:00Z","profileId":"p1","profileName":"Docs","size":1152,)"
              R"("sizeFormatted":"1.12 KB","trigger":"manual","versionNumber":3},)"
              R"({"backupKind":"database","databaseProfileId":"d1","filename":"Shop (Database)","folder":"/Shop",)"
              R"("key":"k2","lastModified":"2026-02-01T00:00:00Z","profileId":null,"profileName":null,"size":0,)"
              R"("sizeFormatted":"0 B","trigger":null,"versionNumber":null}],)"
              R"("count":2,"currentFolder":"/","folders":[]})");
}

TEST_F(ListBackups, AnEmptyCatalogueListsNothing) {
    sign_in();
    EXPECT_EQ(ok("cmd_list_backups"), R"({"backups":[],"count":0,"currentFolder":"/","folders":[]})");
}

TEST_F(ListBackups, WithoutASessionNothingIsSent) {
    EXPECT_EQ(error("cmd_list_backups"), "Not authenticated");
    EXPECT_TRUE(fake.requests().empty());
}

struct ReplyCase {
    std::string name;
    fake::RouteScript script;
    std::string error;
};

class ListBackupsFailure : public CatalogueCommands, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ListBackupsFailure, AnswersTheFetchOrReadingText) {
    sign_in();
    fake.script_route("GET", "/backup/kopia-manifest", GetParam().script);
    EXPECT_EQ(error("cmd_list_backups"), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ListBackupsFailure,
    testing::Values(ReplyCase{"Refused",
                              {.status = 503, .body = "busy"},
                              "Fetch manifest failed: 503 Service Unavailable \u2014 busy"},
                    ReplyCase{"NotJson", {.body = "<html>"}, "Failed to parse kopia manifest"},
                    ReplyCase{"NotAnArray", {.body = R"({"backups":[]})"}, "Invalid kopia snapshot manifest"},
                    ReplyCase{"BadElement", {.body = R"([{"id":"k1"}])"}, "Invalid kopia snapshot manifest"}),
    [](const auto& info) { return info.param.name; });

TEST_F(CatalogueCommands, HistoryListsEveryRowNewestFirstInRecordOrder) {
    {
        auto state = app_.state->lock();
        ASSERT_TRUE(state->store.exec(
            "INSERT INTO backup_history (id, filename, remote_key, size, encrypted_size, started_at, completed_at,"
            " status) VALUES ('h1', 'a.txt', 'k1', 10, 12, '2024-01-01T00:00:00Z', '2024-01-01T00:01:00Z', 'done'),"
            " ('h2', 'b.txt', 'k2', 20, 24, '2024-03-01T00:00:00Z', NULL, 'pending');"));
    }
    EXPECT_EQ(ok("cmd_get_backup_history"),
              R"([{"id":"h2","filename":"b.txt","remote_key":"k2","size":20,"encrypted_size":24,)"
              R"("started_at":"2024-03-01T00:00:00Z","completed_at":null,"status":"pending"},)"
              R"({"id":"h1","filename":"a.txt","remote_key":"k1","size":10,"encrypted_size":12,)"
              R"("started_at":"2024-01-01T00:00:00Z","completed_at":"2024-01-01T00:01:00Z","status":"done"}])");
}

TEST_F(CatalogueCommands, HistoryOfANewInstallationIsEmptyAndAStoreFailureIsItsText) {
    EXPECT_EQ(ok("cmd_get_backup_history"), "[]");
    app_.state->lock()->store.set_fault_hook(std::make_shared<FaultHook>(1));
    EXPECT_EQ(error("cmd_get_backup_history"), "Failed to prepare history query");
}

TEST_F(CatalogueCommands, TheFileManifestIsAlwaysEmpty) {
    EXPECT_EQ(ok("cmd_get_backup_manifest", R"({"key":"no-such-snapshot"})"), R"({"files":[]})");
    EXPECT_EQ(error("cmd_get_backup_manifest"), "command cmd_get_backup_manifest missing required key key");
}

TEST_F(CatalogueCommands, SelectiveRestoreIsAlwaysRefused) {
    EXPECT_EQ(
        error("cmd_restore_selected_files", R"({"key":"k1","filename":"f","destination":"/tmp/x","selectedPaths":[]})"),
        SELECTIVE_RESTORE_UNSUPPORTED);
    EXPECT_EQ(error("cmd_restore_selected_files", R"({"key":"k1","filename":"f","destination":"/tmp/x"})"),
              "command cmd_restore_selected_files missing required key selectedPaths");
}

} // namespace
} // namespace hoardline
