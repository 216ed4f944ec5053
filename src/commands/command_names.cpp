#include "commands/command_names.hpp"

#include <algorithm>
#include <array>

namespace hoardline {

namespace {

// Each built command's arguments, handler and way of running are declared beside its handler in its
// module's <module>_registration.cpp; a name here without a declaration answers "not found".
constexpr std::array<std::string_view, COMMAND_COUNT> NAMES{
    "cmd_login",
    "cmd_confirm_vault_recovery_key",
    "cmd_unlock_vault",
    "cmd_abandon_vault_unlock",
    "cmd_get_auth_status",
    "cmd_prepare_logout",
    "cmd_abort_logout",
    "cmd_logout",
    "cmd_get_account",
    "cmd_list_account_workspaces",
    "cmd_switch_account_workspace",
    "cmd_warm_repository",
    "cmd_schedule_storage_cleanup",
    "cmd_kopia_maintenance",
    "cmd_kopia_set_retention",
    "cmd_kopia_list_snapshots",
    "cmd_kopia_backup",
    "cmd_kopia_restore",
    "cmd_list_backups",
    "cmd_list_folders",
    "cmd_create_folder",
    "cmd_delete_folder",
    "cmd_move_backup",
    "cmd_delete_backup",
    "cmd_get_backup_manifest",
    "cmd_get_backup_history",
    "cmd_backup_files",
    "cmd_backup_folder",
    "cmd_restore_backup",
    "cmd_restore_selected_files",
    "cmd_cancel_restore",
    "cmd_run_profile_backup",
    "cmd_list_profiles",
    "cmd_create_profile",
    "cmd_update_profile",
    "cmd_delete_profile",
    "cmd_count_unowned_profiles",
    "cmd_claim_unowned_profiles",
    "cmd_byos_list_vaults",
    "cmd_byos_add_vault",
    "cmd_byos_relocate_vault",
    "cmd_byos_remove_vault",
    "cmd_byos_list_snapshots",
    "cmd_byos_restore",
    "cmd_discover_database_tools",
    "cmd_test_database_connection",
    "cmd_list_database_tables",
    "cmd_list_database_profiles",
    "cmd_create_database_profile",
    "cmd_update_database_profile",
    "cmd_delete_database_profile",
    "cmd_run_database_backup",
    "cmd_restore_database_backup",
    "cmd_get_settings",
    "cmd_save_settings",
    "cmd_test_notification",
    "cmd_get_organization_installation_status",
    "cmd_list_available_organization_installations",
    "cmd_connect_organization_installation",
    "cmd_inspect_organization_installation",
    "cmd_redeem_organization_installation",
    "cmd_install_update",
};

} // namespace

std::span<const std::string_view> command_names() {
    return NAMES;
}

bool is_command_name(std::string_view name) {
    return std::ranges::find(NAMES, name) != NAMES.end();
}

} // namespace hoardline
