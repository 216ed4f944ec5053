/*
 * Runs the modules' registration functions one after another against a single CommandRegistry. The
 * walk stops at the first failed Status and hands it to the caller; commands registered before
 * that stay in the registry, since nothing here takes them out again.
 */
#include "main/command_registration.hpp"

#include "auth/auth_registration.hpp"
#include "backup/backup_registration.hpp"
#include "byos/byos_registration.hpp"
#include "catalogue/catalogue_registration.hpp"
#include "databases/databases_registration.hpp"
#include "maintenance/maintenance_registration.hpp"
#include "operations/operations_registration.hpp"
#include "organization/organization_registration.hpp"
#include "profiles/profiles_registration.hpp"
#include "restore/restore_registration.hpp"
#include "scheduler/scheduler_registration.hpp"
#include "settings/settings_registration.hpp"
#include "updates/updates_registration.hpp"
#include "workspaces/workspaces_registration.hpp"

namespace hoardline {

Status register_all_commands(CommandRegistry& registry) {
    // The braced list gets one deduced element type, so a function added here must have the same
    // signature as the rest: it takes the registry by reference and returns a Status.
    for (auto* register_module : {register_auth_commands, register_operations_commands, register_catalogue_commands,
                                  register_maintenance_commands, register_restore_commands, register_backup_commands,
                                  register_profiles_commands, register_settings_commands, register_workspaces_commands,
                                  register_organization_commands, register_byos_commands, register_databases_commands,
                                  register_scheduler_commands, register_updates_commands}) {
        if (Status added = register_module(registry); !added) {
            return added;
        }
    }
    return {};
}

} // namespace hoardline
