/*
 * Holds the fixed list of commands with the arguments each takes, whether it gets the application
 * handle and whether it runs inline or as a task. Argument lists are arrays declared first, and
 * the table's rows refer to them through spans, so several commands can share one list. All of it
 * is constant data with static storage: the two lookup functions hand out views and pointers that
 * last as long as the program, and threads can read them without a lock.
 */
#include "commands/command_table.hpp"

#include <array>

namespace hoardline {

namespace {

using enum ArgKind;

constexpr std::span<const ArgSpec> NO_ARGS{};

// Order matters here and in the lists below: given {}, the email is reported and the missing
// password is not mentioned. rememberMe may be left out, and none stays distinct from false.
constexpr ArgSpec LOGIN[] = {{"email", Text}, {"password", Text}, {"rememberMe", OptionalBoolean}};
// acknowledged is a plain Boolean, so leaving it out is an error rather than a silent false.
constexpr ArgSpec CONFIRM_VAULT_RECOVERY_KEY[] = {{"accountPassword", Text}, {"acknowledged", Boolean}};
constexpr ArgSpec UNLOCK_VAULT[] = {{"method", Text}, {"secret", Text}, {"accountPassword", Text}};
constexpr ArgSpec LOGOUT_TOKEN[] = {{"logoutToken", Text}};
constexpr ArgSpec WORKSPACE_ID[] = {{"workspaceId", Text}};
// U32 keeps negatives and fractions out: 30 passes, while -1, 2.5 and 4294967296 are refused.
constexpr ArgSpec SET_RETENTION[] = {{"keepLatest", U32}};
constexpr ArgSpec SOURCE_PATH[] = {{"sourcePath", Text}};
constexpr ArgSpec KOPIA_RESTORE[] = {{"snapshotId", Text}, {"targetPath", Text}};
constexpr ArgSpec CREATE_FOLDER[] = {{"name", Text}, {"parentFolder", OptionalText}};
constexpr ArgSpec NAME[] = {{"name", Text}};
constexpr ArgSpec MOVE_BACKUP[] = {{"key", Text}, {"destinationFolder", Text}};
// Three commands read this list: deleting a backup, fetching its manifest and cancelling a
// restore. A key added here becomes an argument of all three.
constexpr ArgSpec KEY[] = {{"key", Text}};
constexpr ArgSpec BACKUP_FILES[] = {{"paths", TextList}, {"folder", OptionalText}};
constexpr ArgSpec BACKUP_FOLDER[] = {{"path", Text}, {"folder", OptionalText}};
constexpr ArgSpec RESTORE_BACKUP[] = {{"key", Text}, {"filename", Text}, {"destination", Text}};
constexpr ArgSpec RESTORE_SELECTED_FILES[] = {
    {"key", Text}, {"filename", Text}, {"destination", Text}, {"selectedPaths", TextList}};
constexpr ArgSpec PROFILE_ID[] = {{"profileId", Text}};
// retention is signed and required, so the kind alone lets 0 and -5 through; only the type and the
// 64-bit range are settled at this level.
constexpr ArgSpec CREATE_PROFILE[] = {{"name", Text},     {"sourcePath", Text},     {"schedule", OptionalText},
                                      {"retention", I64}, {"folder", OptionalText}, {"vaultId", OptionalText}};
// The same fields as for creation plus id and enabled, both required. The optional ones read as
// none whether absent or null, so the handler cannot tell those two apart.
constexpr ArgSpec UPDATE_PROFILE[] = {
    {"id", Text},       {"name", Text},       {"sourcePath", Text},     {"schedule", OptionalText},
    {"retention", I64}, {"enabled", Boolean}, {"folder", OptionalText}, {"vaultId", OptionalText}};
// Serves both file and database profiles. An absent deleteBackups arrives as none, so the handler
// can tell no answer from an explicit false.
constexpr ArgSpec DELETE_WITH_BACKUPS[] = {{"id", Text}, {"deleteBackups", OptionalBoolean}};
// A Record entry names its record but lists no fields, so a change to the record's fields does not
// show in this table.
constexpr ArgSpec BYOS_ADD_VAULT[] = {{"input", Record, "NewVault"}};
constexpr ArgSpec BYOS_RELOCATE_VAULT[] = {{"vaultId", Text}, {"folderPath", Text}};
constexpr ArgSpec VAULT_ID[] = {{"vaultId", Text}};
constexpr ArgSpec BYOS_RESTORE[] = {{"vaultId", Text}, {"snapshotId", Text}, {"targetPath", Text}};
// password and profileId may both be none, so the handler must cope with a call that carries
// neither.
constexpr ArgSpec TEST_DATABASE_CONNECTION[] = {{"connectionUrl", Text},
                                                {"password", OptionalText},
                                                {"dumpExecutable", Text},
                                                {"clientExecutable", Text},
                                                {"profileId", OptionalText}};
constexpr ArgSpec LIST_DATABASE_TABLES[] = {{"connectionUrl", Text},
                                            {"password", OptionalText},
                                            {"clientExecutable", Text},
                                            {"profileId", OptionalText},
                                            {"database", Text}};
// password is required here but optional in the update list below, so a creation without one fails
// while its arguments are read. An empty string is still a JSON string and passes.
constexpr ArgSpec CREATE_DATABASE_PROFILE[] = {{"name", Text},
                                               {"connectionUrl", Text},
                                               {"password", Text},
                                               {"dumpExecutable", Text},
                                               {"clientExecutable", Text},
                                               {"selectionMode", Text},
                                               {"databases", TextList},
                                               {"tables", TextList},
                                               {"includeNewDatabases", Boolean},
                                               {"includeCreateStatements", Boolean},
                                               {"includeUsersAndGrants", Boolean},
                                               {"schedule", OptionalText}};
// An update sent without a password reads as none, which the handler can tell from a new value,
// even an empty one.
constexpr ArgSpec UPDATE_DATABASE_PROFILE[] = {{"id", Text},
                                               {"name", Text},
                                               {"connectionUrl", Text},
                                               {"password", OptionalText},
                                               {"dumpExecutable", Text},
                                               {"clientExecutable", Text},
                                               {"selectionMode", Text},
                                               {"databases", TextList},
                                               {"tables", TextList},
                                               {"includeNewDatabases", Boolean},
                                               {"includeCreateStatements", Boolean},
                                               {"includeUsersAndGrants", Boolean},
                                               {"schedule", OptionalText},
                                               {"enabled", Boolean}};
constexpr ArgSpec RESTORE_DATABASE_BACKUP[] = {{"profileId", Text}, {"snapshotId", Text}};
constexpr ArgSpec SAVE_SETTINGS[] = {{"settings", Record, "UserSettings"}};
constexpr ArgSpec INSTALLATION_ID[] = {{"installationId", Text}};
constexpr ArgSpec TOKEN[] = {{"token", Text}};

constexpr bool APP = true;
constexpr bool NO_APP = false;

// The array's size is COMMAND_COUNT, so one row too many does not compile, but one too few does:
// the absent row is zero-filled with an empty name, which find_command would then match for an
// empty argument. Change the count together with the rows. The four Sync rows, cmd_prepare_logout,
// cmd_abort_logout, cmd_schedule_storage_cleanup and cmd_cancel_restore, hold up the calling
// thread while they run, so their handlers need to be brief.
constexpr std::array<CommandSpec, COMMAND_COUNT> TABLE{{
    {"cmd_login", LOGIN, NO_APP, Runs::Async},
    {"cmd_confirm_vault_recovery_key", CONFIRM_VAULT_RECOVERY_KEY, NO_APP, Runs::Async},
    {"cmd_unlock_vault", UNLOCK_VAULT, NO_APP, Runs::Async},
    {"cmd_abandon_vault_unlock", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_get_auth_status", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_prepare_logout", NO_ARGS, NO_APP, Runs::Sync},
    {"cmd_abort_logout", LOGOUT_TOKEN, NO_APP, Runs::Sync},
    {"cmd_logout", LOGOUT_TOKEN, NO_APP, Runs::Async},
    {"cmd_get_account", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_list_account_workspaces", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_switch_account_workspace", WORKSPACE_ID, NO_APP, Runs::Async},
    {"cmd_warm_repository", NO_ARGS, APP, Runs::Async},
    {"cmd_schedule_storage_cleanup", NO_ARGS, APP, Runs::Sync},
    {"cmd_kopia_maintenance", NO_ARGS, APP, Runs::Async},
    {"cmd_kopia_set_retention", SET_RETENTION, APP, Runs::Async},
    {"cmd_kopia_list_snapshots", NO_ARGS, APP, Runs::Async},
    {"cmd_kopia_backup", SOURCE_PATH, APP, Runs::Async},
    {"cmd_kopia_restore", KOPIA_RESTORE, APP, Runs::Async},
    {"cmd_list_backups", NO_ARGS, APP, Runs::Async},
    {"cmd_list_folders", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_create_folder", CREATE_FOLDER, NO_APP, Runs::Async},
    {"cmd_delete_folder", NAME, APP, Runs::Async},
    {"cmd_move_backup", MOVE_BACKUP, NO_APP, Runs::Async},
    {"cmd_delete_backup", KEY, APP, Runs::Async},
    {"cmd_get_backup_manifest", KEY, NO_APP, Runs::Async},
    {"cmd_get_backup_history", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_backup_files", BACKUP_FILES, APP, Runs::Async},
    {"cmd_backup_folder", BACKUP_FOLDER, APP, Runs::Async},
    {"cmd_restore_backup", RESTORE_BACKUP, APP, Runs::Async},
    {"cmd_restore_selected_files", RESTORE_SELECTED_FILES, APP, Runs::Async},
    {"cmd_cancel_restore", KEY, NO_APP, Runs::Sync},
    {"cmd_run_profile_backup", PROFILE_ID, APP, Runs::Async},
    {"cmd_list_profiles", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_create_profile", CREATE_PROFILE, NO_APP, Runs::Async},
    {"cmd_update_profile", UPDATE_PROFILE, NO_APP, Runs::Async},
    {"cmd_delete_profile", DELETE_WITH_BACKUPS, APP, Runs::Async},
    {"cmd_count_unowned_profiles", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_claim_unowned_profiles", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_byos_list_vaults", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_byos_add_vault", BYOS_ADD_VAULT, APP, Runs::Async},
    {"cmd_byos_relocate_vault", BYOS_RELOCATE_VAULT, NO_APP, Runs::Async},
    {"cmd_byos_remove_vault", VAULT_ID, NO_APP, Runs::Async},
    {"cmd_byos_list_snapshots", VAULT_ID, APP, Runs::Async},
    {"cmd_byos_restore", BYOS_RESTORE, APP, Runs::Async},
    {"cmd_discover_database_tools", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_test_database_connection", TEST_DATABASE_CONNECTION, NO_APP, Runs::Async},
    {"cmd_list_database_tables", LIST_DATABASE_TABLES, NO_APP, Runs::Async},
    {"cmd_list_database_profiles", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_create_database_profile", CREATE_DATABASE_PROFILE, NO_APP, Runs::Async},
    {"cmd_update_database_profile", UPDATE_DATABASE_PROFILE, NO_APP, Runs::Async},
    {"cmd_delete_database_profile", DELETE_WITH_BACKUPS, APP, Runs::Async},
    {"cmd_run_database_backup", PROFILE_ID, APP, Runs::Async},
    {"cmd_restore_database_backup", RESTORE_DATABASE_BACKUP, APP, Runs::Async},
    {"cmd_get_settings", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_save_settings", SAVE_SETTINGS, NO_APP, Runs::Async},
    {"cmd_test_notification", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_get_organization_installation_status", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_list_available_organization_installations", NO_ARGS, NO_APP, Runs::Async},
    {"cmd_connect_organization_installation", INSTALLATION_ID, NO_APP, Runs::Async},
    {"cmd_inspect_organization_installation", TOKEN, NO_APP, Runs::Async},
    {"cmd_redeem_organization_installation", TOKEN, NO_APP, Runs::Async},
    {"cmd_install_update", NO_ARGS, APP, Runs::Async},
}};

} // namespace

// The span borrows the static table, so callers may keep it without copying.
std::span<const CommandSpec> command_table() {
    return TABLE;
}

const CommandSpec* find_command(std::string_view name) {
    // A linear scan over 62 rows. Names are compared whole, so cmd_backup does not find
    // cmd_backup_files, and were a name listed twice, the earlier row would win.
    for (const CommandSpec& command : TABLE) {
        if (command.name == name) {
            return &command;
        }
    }
    return nullptr;
}

} // namespace hoardline
