#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_state.hpp"

#include <string_view>

// The stored-backups page's reading commands. None runs Kopia, takes an engine permit or registers an
// operation; the catalogue is fetched anew on every call.
namespace hoardline {

inline constexpr std::string_view SELECTIVE_RESTORE_UNSUPPORTED =
    "Selective restore is not supported for deduplicated backups yet. Use Restore All instead.";

// The catalogue as display entries, in its own order.
Result<JsonValue> cmd_list_backups(AppStateWrapper& state);
// Every row of the local history, newest started_at first.
Result<JsonValue> cmd_get_backup_history(AppStateWrapper& state);
// {"files":[]}: per-file browsing does not exist for deduplicated backups.
JsonValue cmd_get_backup_manifest();
// Always the refusal above.
Result<JsonValue> cmd_restore_selected_files();

} // namespace hoardline
