/*
 * Deletes groups of snapshots: one profile's surplus in a folder, or everything filed in a folder.
 * Both functions read the catalogue once, choose identifiers from it, delete them one at a time
 * under the caller's shared permit and, if at least one was chosen and all went, ask for a storage
 * reclaim. The first failure ends the loop without undoing earlier deletions.
 */
#include "maintenance/snapshot_pruning.hpp"

#include "catalogue/folder_match.hpp"
#include "catalogue/manifest_snapshots.hpp"
#include "common/text.hpp"
#include "kopia/backup_folder.hpp"
#include "maintenance/snapshot_deletion.hpp"
#include "maintenance/storage_cleanup.hpp"

namespace hoardline {

Result<std::vector<std::string>> prune_profile_snapshots(const AppHandle& app, const SharedPermit& permit,
                                                         const BackupContext& context, std::string_view profile_id,
                                                         std::string_view folder, std::uint64_t keep,
                                                         std::string_view spared) {
    // A count of 0 means no limit rather than keep nothing, so the catalogue is not even fetched.
    if (keep == 0) {
        return std::vector<std::string>{};
    }
    auto entries = fetch_kopia_manifest_snapshots(context.api_client);
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    // With keep = 3 and five matching entries, the fourth newest goes first and then the fifth,
    // unless one of them is spared.
    std::vector<std::string> ids = prune_selection(std::move(*entries), profile_id, folder, keep, spared);
    for (const auto& id : ids) {
        if (Status deleted = delete_snapshot_and_sync(app, permit, context, id); !deleted) {
            return fail(std::move(deleted.error()));
        }
    }
    if (!ids.empty()) {
        static_cast<void>(start_storage_cleanup(app, context));
    }
    return ids;
}

Result<std::vector<std::string>> delete_folder_snapshots(const AppHandle& app, const SharedPermit& permit,
                                                         AppStateWrapper& state, std::string_view folder,
                                                         const BackupOperationPtr& stop) {
    std::string_view trimmed = trim_unicode(folder);
    auto normal = normalize_backup_folder(folder);
    // A name such as "//" reads as the root too, and deleting it would empty the root folder.
    if (trimmed.empty() || trimmed == "/" || (normal && *normal == "/")) {
        return fail(std::string(ROOT_FOLDER_UNDELETABLE));
    }
    auto api = api_client_from_state(state);
    if (!api) {
        return fail(std::move(api.error()));
    }
    auto entries = fetch_kopia_manifest_snapshots(*api);
    if (!entries) {
        return fail(std::move(entries.error()));
    }
    std::vector<std::string> ids = folder_snapshot_ids(*entries, folder);
    for (const auto& id : ids) {
        // Each round takes the signed-in context afresh under the state's lock, so this function
        // locks the state only after the call and lets go at the end of the round.
        if (Status deleted = delete_snapshot_for_account(app, permit, state, id, stop); !deleted) {
            return fail(std::move(deleted.error()));
        }
        auto locked = state.lock();
        // The history row is bookkeeping only; the snapshot is gone either way.
        static_cast<void>(locked->store.run("DELETE FROM backup_history WHERE remote_key = ?1", {id}));
    }
    if (!ids.empty()) {
        static_cast<void>(queue_storage_cleanup(app));
    }
    return ids;
}

} // namespace hoardline
