/*
 * Answers the page's reading commands with JSON. The catalogue and the history are loaded through
 * the app state, and a failed load is returned as its own error; the manifest and
 * selective-restore commands give fixed answers and touch no state.
 */
#include "catalogue/catalogue_commands.hpp"

#include "catalogue/backup_list.hpp"
#include "catalogue/manifest_snapshots.hpp"
#include "common/json_writer.hpp"
#include "db/backup_history.hpp"
#include "records/backup_history_json.hpp"

#include <utility>

namespace hoardline {

Result<JsonValue> cmd_list_backups(AppStateWrapper& state) {
    Result<std::vector<KopiaSnapshot>> snapshots = load_kopia_manifest_snapshots(state);
    if (!snapshots) {
        return fail(std::move(snapshots.error()));
    }
    return backup_listing_to_value(build_backup_list_entries(std::move(*snapshots)));
}

Result<JsonValue> cmd_get_backup_history(AppStateWrapper& state) {
    // The lambda bounds the lock: the guard is released when it returns, so the rows are turned
    // into JSON without keeping other users of the state waiting.
    Result<std::vector<BackupHistoryEntry>> rows = [&] {
        auto guard = state.lock();
        return list_backup_history(guard->store);
    }();
    if (!rows) {
        return fail(std::move(rows.error()));
    }
    return to_json_value(*rows, backup_history_entry_to_json);
}

JsonValue cmd_get_backup_manifest() {
    JsonValue manifest = JsonValue::object();
    manifest["files"] = JsonValue::array();
    return manifest;
}

Result<JsonValue> cmd_restore_selected_files() {
    return fail(std::string(SELECTIVE_RESTORE_UNSUPPORTED));
}

} // namespace hoardline
