/*
 * Runs the page's restore commands and the cancel request. Both restores register their work, take
 * an engine permit and then run the snapshot restore, sending a notification about its outcome.
 * One restores a single item through a temporary path and moves it into place; the other restores
 * a snapshot straight into a folder. They differ in which early failures are notified.
 */
#include "restore/restore_commands.hpp"

#include "api/notification_request.hpp"
#include "operations/engine_gates.hpp"
#include "operations/run_control.hpp"
#include "restore/restore_target.hpp"
#include "restore/snapshot_restore.hpp"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>

namespace hoardline {

namespace {

// The fixed text keeps error details out of the notification; the full message goes back to the
// caller instead.
constexpr std::string_view RESTORE_FAILED_NOTICE = "Restore failed. Open Hoardline Vault for details.";

// The error_code overload reports trouble without throwing; a failed lookup counts as not present.
bool present(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error) && !error;
}

} // namespace

Result<JsonValue> cmd_restore_backup(const AppHandle& app, const std::string& key, const std::string& filename,
                                     const std::string& destination) {
    // The work and the permit are locals of the whole function, so they last through the run and
    // the cleanup of the temporary path.
    auto work = register_restore_work(app, "Restore", key);
    if (!work) {
        return fail(std::move(work.error()));
    }
    auto permit = try_engine_work(*app.engine->lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    std::error_code error;
    if (!std::filesystem::is_directory(destination, error) || error) {
        return failf("Destination directory does not exist: {}", destination);
    }
    auto paths = restore_target(destination, filename);
    if (!paths) {
        return fail(std::move(paths.error()));
    }
    // Checked before anything is written, so an existing item ends the command with its content
    // untouched.
    if (present(paths->target)) {
        return failf("Restore destination already exists: {}. Choose an empty destination folder.",
                     paths->target.string());
    }
    // Obtained before the run, so a missing client stops the command before any data is restored.
    // The failures up to here are returned without a notification.
    auto api = api_client_from_state(*app.state);
    if (!api) {
        return fail(std::move(api.error()));
    }

    // Noted before the run starts, so an interruption midway still leaves a record of what to
    // clean up.
    const UnfinishedRestore unfinished{destination, paths->temporary.string()};
    note_unfinished_restore(*app.state, unfinished);
    // The move into place is the run's last step, so that its "done" is sent only once the item is there.
    Status restored =
        run_snapshot_restore(app, *permit, *work, *app.state, key, paths->temporary.string(),
                             RestoreTargetKind::ItemPath, [&] { return finalize_restore(destination, *paths); });
    // Still noted while any of it is left, so the next start removes the rest.
    if (restored || remove_restore_temporary(destination, paths->temporary)) {
        // After a success the || skips the removal, as the item has already been moved; after a
        // failure the note goes only if the removal succeeded.
        drop_unfinished_restore(*app.state, unfinished);
    }
    if (restored) {
        send_notification(*api, "restore_success", paths->item_name, "Restore completed successfully.");
        return JsonValue(nullptr);
    }
    send_notification(*api, "restore_failure", paths->item_name, RESTORE_FAILED_NOTICE);
    return fail(restored.error().message());
}

Result<JsonValue> cmd_kopia_restore(const AppHandle& app, const std::string& snapshot_id,
                                    const std::string& target_path) {
    auto api = api_client_from_state(*app.state);
    if (!api) {
        return fail(std::move(api.error()));
    }
    // The lambda gathers every failure into one status, so a refused registration or permit is
    // notified too, unlike in cmd_restore_backup. Its work and permit are destroyed before the
    // notification is sent.
    Status restored = [&]() -> Status {
        auto work = register_restore_work(app, "Restore", snapshot_id);
        if (!work) {
            return fail(std::move(work.error()));
        }
        auto permit = try_engine_work(*app.engine->lock);
        if (!permit) {
            return fail(std::move(permit.error()));
        }
        return run_snapshot_restore(app, *permit, *work, *app.state, snapshot_id, target_path,
                                    RestoreTargetKind::IntoFolder);
    }();
    if (restored) {
        send_notification(*api, "restore_success", "Snapshot restore",
                          fmt::format("Restore completed. Snapshot: {}", snapshot_id));
        return JsonValue(nullptr);
    }
    send_notification(*api, "restore_failure", "Snapshot restore", RESTORE_FAILED_NOTICE);
    return fail(restored.error().message());
}

Result<JsonValue> cmd_cancel_restore(CancelledRestores& cancels, const std::string& key) {
    request_restore_cancel(cancels, key);
    // The null answer says only that the request was made, not that a restore has stopped.
    return JsonValue(nullptr);
}

} // namespace hoardline
