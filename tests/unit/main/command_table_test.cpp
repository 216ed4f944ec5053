#include "main/command_registration.hpp"
#include "commands/command_table.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace hoardline {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

TEST(CommandTable, HoldsSixtyTwoDistinctCommandNames) {
    std::set<std::string_view> names;
    for (const CommandSpec& command : command_table()) {
        EXPECT_TRUE(command.name.starts_with("cmd_")) << command.name;
        names.insert(command.name);
    }
    EXPECT_EQ(command_table().size(), COMMAND_COUNT);
    EXPECT_EQ(names.size(), COMMAND_COUNT);
}

TEST(CommandTable, ExactlyFourCommandsRunSynchronously) {
    std::vector<std::string_view> sync;
    for (const CommandSpec& command : command_table()) {
        if (command.runs == Runs::Sync) {
            sync.push_back(command.name);
        }
    }
    EXPECT_THAT(sync, ElementsAre("cmd_prepare_logout", "cmd_abort_logout", "cmd_schedule_storage_cleanup",
                                  "cmd_cancel_restore"));
}

TEST(CommandTable, NamesMatchWholeAndCaseSensitive) {
    ASSERT_NE(find_command("cmd_login"), nullptr);
    EXPECT_EQ(find_command("cmd_login")->name, "cmd_login");
    EXPECT_EQ(find_command("CMD_LOGIN"), nullptr);
    EXPECT_EQ(find_command("cmd_login "), nullptr);
    EXPECT_EQ(find_command("cmd_log"), nullptr);
}

TEST(CommandTable, RecordArgumentsNameTheirRecord) {
    for (const CommandSpec& command : command_table()) {
        for (const ArgSpec& arg : command.args) {
            EXPECT_EQ(arg.kind == ArgKind::Record, !arg.record.empty()) << command.name << " " << arg.key;
        }
    }
    ASSERT_EQ(find_command("cmd_byos_add_vault")->args.size(), 1u);
    EXPECT_EQ(find_command("cmd_byos_add_vault")->args[0].record, "NewVault");
    EXPECT_EQ(find_command("cmd_save_settings")->args[0].record, "UserSettings");
}

// Shows how far the table is served: each module adds its names here as it registers its handlers.
TEST(CommandTable, RegisteredCommandsSoFar) {
    CommandRegistry registry;
    auto registered = register_all_commands(registry);
    ASSERT_TRUE(registered) << registered.error().message();
    EXPECT_THAT(registry.registered_names(),
                UnorderedElementsAre( //
                    "cmd_login", "cmd_confirm_vault_recovery_key", "cmd_unlock_vault", "cmd_abandon_vault_unlock",
                    "cmd_get_auth_status", "cmd_prepare_logout", "cmd_abort_logout", "cmd_logout", "cmd_get_account",
                    "cmd_list_backups", "cmd_list_folders", "cmd_create_folder", "cmd_move_backup",
                    "cmd_get_backup_manifest", "cmd_get_backup_history", "cmd_restore_selected_files",
                    "cmd_kopia_list_snapshots", "cmd_warm_repository", "cmd_kopia_maintenance",
                    "cmd_kopia_set_retention", "cmd_schedule_storage_cleanup", "cmd_kopia_backup", "cmd_backup_folder",
                    "cmd_backup_files", "cmd_kopia_restore", "cmd_restore_backup", "cmd_cancel_restore",
                    "cmd_delete_backup", "cmd_delete_folder"));
}

} // namespace
} // namespace hoardline
