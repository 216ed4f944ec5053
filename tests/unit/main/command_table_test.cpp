/*
 * Holds the list of command names, the recorded table and the declarations that modules put into a
 * registry against each other. The name list sets the order: the recorded table and the filled
 * registry are both compared with it position by position, and each declaration is then compared
 * with the recorded row of the same name. Tests that need declarations fill a fresh registry, so
 * none depends on what another left behind. A command that is added, renamed, made synchronous or
 * moved to the long lane needs the matching expectation here changed with it.
 */
#include "commands/command_names.hpp"
#include "commands/command_registry.hpp"
#include "main/command_registration.hpp"
#include "unit/main/recorded_commands.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace hoardline {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

// A failed load is noted as a test failure but yields an empty table, since EXPECT does not end
// the test. A loop over the result then checks nothing, and the noted failure is what marks the
// test.
std::vector<CommandDescription> recorded() {
    auto commands = command_test::recorded_commands();
    EXPECT_TRUE(commands) << commands.error().full_text();
    return commands ? std::move(*commands) : std::vector<CommandDescription>{};
}

// Puts a row on one line for failure messages. Each argument appears as ` key:kind`, followed by
// its record name only where it has one.
std::string describe(const CommandDescription& command) {
    std::string text =
        fmt::format("{} app={} runs={} (", command.name, command.app, command.runs == Runs::Sync ? "Sync" : "Async");
    for (const ArgRule& arg : command.args) {
        text += fmt::format(" {}:{}{}", arg.key, arg_kind_name(arg.kind), arg.record.empty() ? "" : " " + arg.record);
    }
    return text + " )";
}

TEST(CommandTable, HoldsSixtyTwoDistinctCommandNames) {
    // The set drops repeats, so equal sizes at the end prove the names distinct: 62 names with one
    // repeat would leave 61 here.
    std::set<std::string_view> names;
    for (std::string_view name : command_names()) {
        EXPECT_TRUE(name.starts_with("cmd_")) << name;
        names.insert(name);
    }
    EXPECT_EQ(command_names().size(), 62u);
    EXPECT_EQ(names.size(), command_names().size());
}

TEST(CommandTable, TheRecordedTableHoldsEveryNameInOrder) {
    std::vector<std::string> names;
    for (const CommandDescription& command : recorded()) {
        names.push_back(command.name);
    }
    EXPECT_THAT(names, ElementsAreArray(command_names()));
}

TEST(CommandTable, ExactlyFourCommandsRunSynchronously) {
    std::vector<std::string> sync;
    for (const CommandDescription& command : recorded()) {
        if (command.runs == Runs::Sync) {
            sync.push_back(command.name);
        }
    }
    // The order counts too and follows the recorded rows. A fifth synchronous command fails here
    // until it is listed.
    EXPECT_THAT(sync, ElementsAre("cmd_prepare_logout", "cmd_abort_logout", "cmd_schedule_storage_cleanup",
                                  "cmd_cancel_restore"));
}

// Whatever runs Kopia, a database tool or a download at length has workers of its own.
TEST(CommandTable, BackupsRestoresMaintenanceAndDeletionsRunOnTheLongLane) {
    CommandRegistry registry;
    ASSERT_TRUE(register_all_commands(registry));
    std::vector<std::string_view> long_ones;
    for (std::string_view name : registry.registered_names()) {
        // The result of find is used unchecked because the name has just come from this registry's
        // own list.
        if (registry.find(name)->lane == Lane::Long) {
            long_ones.push_back(name);
        }
    }
    // Order is left free, as only membership of the lane matters, but the match is exact: a
    // command missing from this list must not be on the long lane.
    EXPECT_THAT(long_ones,
                UnorderedElementsAre("cmd_kopia_backup", "cmd_backup_folder", "cmd_backup_files",
                                     "cmd_run_profile_backup", "cmd_kopia_restore", "cmd_restore_backup",
                                     "cmd_restore_selected_files", "cmd_byos_restore", "cmd_byos_relocate_vault",
                                     "cmd_run_database_backup", "cmd_restore_database_backup", "cmd_kopia_maintenance",
                                     "cmd_delete_backup", "cmd_delete_folder", "cmd_install_update"));
}

TEST(CommandTable, NamesMatchWholeAndCaseSensitive) {
    EXPECT_TRUE(is_command_name("cmd_login"));
    EXPECT_FALSE(is_command_name("CMD_LOGIN"));
    // A trailing space is not trimmed away, and a mere prefix of a name, as on the next line, is
    // no match either.
    EXPECT_FALSE(is_command_name("cmd_login "));
    EXPECT_FALSE(is_command_name("cmd_log"));
}

TEST(CommandTable, RecordArgumentsNameTheirRecord) {
    const std::vector<CommandDescription> commands = recorded();
    for (const CommandDescription& command : commands) {
        for (const ArgRule& arg : command.args) {
            // The equality works both ways: a record argument without a record name fails, and so
            // does a record name on an argument of another kind.
            EXPECT_EQ(arg.kind == ArgKind::Record, !arg.record.empty()) << command.name << " " << arg.key;
        }
    }
    // Gives an iterator into `commands`, so the table has to stay in that one local: an iterator
    // from a second load could not be compared with this end.
    const auto named = [&commands](std::string_view name) {
        return std::ranges::find(commands, name, &CommandDescription::name);
    };
    ASSERT_NE(named("cmd_byos_add_vault"), commands.end());
    ASSERT_EQ(named("cmd_byos_add_vault")->args.size(), 1u);
    EXPECT_EQ(named("cmd_byos_add_vault")->args[0].record, "NewVault");
    ASSERT_NE(named("cmd_save_settings"), commands.end());
    EXPECT_EQ(named("cmd_save_settings")->args[0].record, "UserSettings");
}

// Every module's declarations are taken (so each name is in the list and none is declared twice), and each
// declares exactly the recorded keys, kinds and records in reading order, the application handle and the
// way of running.
TEST(CommandTable, EveryDeclarationMatchesTheRecordedTable) {
    CommandRegistry registry;
    auto registered = register_all_commands(registry);
    ASSERT_TRUE(registered) << registered.error().message();
    const std::vector<CommandDescription> commands = recorded();
    for (std::string_view name : registry.registered_names()) {
        const auto expected = std::ranges::find(commands, name, &CommandDescription::name);
        // Ends the test at a declared name without a recorded row, because the comparison below
        // dereferences `expected`.
        ASSERT_NE(expected, commands.end()) << name;
        const CommandDescription& declared = registry.find(name)->description;
        EXPECT_EQ(declared, *expected) << "declared: " << describe(declared) << "\nrecorded: " << describe(*expected);
    }
}

// Every command of the table has its declaration, in the table's order.
TEST(CommandTable, EveryCommandIsRegistered) {
    CommandRegistry registry;
    auto registered = register_all_commands(registry);
    ASSERT_TRUE(registered) << registered.error().message();
    // The test above visits registered names only, so a command that was never declared would pass
    // unnoticed there; here it leaves a gap in the list.
    EXPECT_THAT(registry.registered_names(), ElementsAreArray(command_names()));
}

} // namespace
} // namespace hoardline
