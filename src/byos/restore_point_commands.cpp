/*
 * Lists a customer vault's restore points, and restores one of them into a new folder. Both
 * commands take the account's context, register their work, then connect and list; the restore
 * goes on to pick its snapshot from that list, resolve a session, take the engine permit, connect
 * and run Kopia on a blocking worker. Its output reaches the final name only through
 * finalize_restore, and a note in the shared state covers the time in between. The order matters:
 * the checks that can refuse a restore come before the first folder is created.
 */
#include "byos/restore_point_commands.hpp"

#include "byos/byos_tasks.hpp"
#include "byos/vault_folders.hpp"
#include "byos/vault_sessions.hpp"
#include "common/uuid.hpp"
#include "kopia/kopia_host.hpp"
#include "operations/backup_context.hpp"
#include "operations/engine_gates.hpp"
#include "restore/restore_target.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace hoardline {
namespace {

// The state lock lasts only for this call, so the slow connecting and restoring that follow do not
// hold it.
Result<BackupContext> storage_context(AppStateWrapper& state) {
    auto locked = state.lock();
    return byos_backup_context(*locked);
}

// "Hoardline-Restore-%Y%m%d-%H%M%S-<first 8 hex digits of a new UUID>", the time in UTC.
Result<std::string> restore_folder_name() {
    auto id = new_uuid_v4();
    if (!id) {
        return fail(std::move(id.error()));
    }
    // gmtime_r fills the caller's own struct, so another thread converting a time cannot overwrite
    // it. The stamp takes 15 characters and a terminator; the UUID part keeps two restores within
    // the same second apart.
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
    return std::string(VAULT_RESTORE_PREFIX) + stamp + "-" + id->substr(0, 8);
}

// Resolves symbolic links and ".." and fails for a path that does not exist.
Result<std::filesystem::path> canonical_path(const std::string& path) {
    std::error_code error;
    auto resolved = std::filesystem::canonical(path, error);
    if (error) {
        return fail(error.message());
    }
    return resolved;
}

} // namespace

Result<JsonValue> cmd_byos_list_snapshots(const AppHandle& app, const std::string& vault_id) {
    auto context = storage_context(*app.state);
    if (!context) {
        return fail(std::move(context.error()));
    }
    // The registration stays in scope until the command returns, and its control goes along into
    // the connect and list step.
    auto work = register_byos_work(app, "Customer vault listing");
    if (!work) {
        return fail(std::move(work.error()));
    }
    auto listed = byos_connect_and_list(app, *context, vault_id, work->control);
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    JsonValue list = JsonValue::array();
    for (const KopiaSnapshot& snapshot : *listed) {
        list.push_back(kopia_snapshot_to_value(snapshot));
    }
    return list;
}

Result<JsonValue> cmd_byos_restore(const AppHandle& app, const std::string& vault_id, const std::string& snapshot_id,
                                   const std::string& target_path) {
    std::error_code error;
    // A missing path and one that cannot be examined both give false here, so they share one
    // message.
    if (!std::filesystem::is_directory(target_path, error)) {
        return fail("Choose an existing restore folder");
    }
    auto name = restore_folder_name();
    if (!name) {
        return fail(std::move(name.error()));
    }
    // Only the name is settled here; it is what the caller gets back once the restore has
    // succeeded.
    const std::string restore_folder = (std::filesystem::path(target_path) / *name).string();
    auto context = storage_context(*app.state);
    if (!context) {
        return fail(std::move(context.error()));
    }
    auto work = register_byos_work(app, "Customer vault restore");
    if (!work) {
        return fail(std::move(work.error()));
    }
    auto listed = byos_connect_and_list(app, *context, vault_id, work->control);
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    // The id is looked up in a fresh listing of this vault, so one belonging to another vault is
    // refused, and the whole snapshot record is at hand for the restore task.
    auto chosen = std::find_if(listed->begin(), listed->end(),
                               [&](const KopiaSnapshot& snapshot) { return snapshot.id == snapshot_id; });
    if (chosen == listed->end()) {
        return fail("That restore point is not in this destination");
    }
    auto session = resolve_byos_session(app, *context, vault_id, "restore");
    if (!session) {
        return fail(std::move(session.error()));
    }
    // Must stay a named variable: a temporary would be destroyed at the end of the statement, and
    // the hold with it.
    const KopiaSessionHold files = hold_byos_session(app, *session);
    // Both paths are made canonical before they are compared; otherwise a link leading into the
    // vault folder would look like a place outside it.
    if (session->local_path) {
        auto target = canonical_path(target_path);
        if (!target) {
            return fail(std::move(target.error()));
        }
        auto vault_folder = canonical_path(*session->local_path);
        if (!vault_folder) {
            return fail(std::move(vault_folder.error()));
        }
        if (path_within(*target, *vault_folder)) {
            return fail("Choose a restore folder outside the vault's storage folder");
        }
    }
    // Stays in scope to the end, so connecting, restoring and renaming all happen under the one
    // permit.
    auto permit = try_engine_work(*app.engine->lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    if (Status connected =
            join_byos_connect(app, *session, context->encryption_key.view(), work->control, false, false);
        !connected) {
        return fail(std::move(connected.error()));
    }
    // The context was taken before the listing and connecting, during which the account may have
    // changed; this check comes before anything is written to the target.
    if (Status same = ensure_account_unchanged(*context, *app.state); !same) {
        return fail(std::move(same.error()));
    }
    // Kopia writes under a hidden name, which is noted while it does, so that a restore the program does not live to
    // finish is removed at the next start, and one that fails at once; only a complete restore is renamed to its
    // own name, which no note ever names.
    auto staged = restore_target(target_path, *name);
    if (!staged) {
        return fail(std::move(staged.error()));
    }
    // create_directory returns false without an error when the folder already exists. That must
    // fail too, because a failed restore deletes the staged folder, which therefore has to be this
    // call's own.
    if (!std::filesystem::create_directory(staged->temporary, error) || error) {
        return failf("Could not create a new restore folder: {}",
                     error ? error.message() : std::string("a folder of that name already exists"));
    }
    const UnfinishedRestore unfinished{target_path, staged->temporary.string()};
    note_unfinished_restore(*app.state, unfinished);
    // The lambda owns copies of what it uses, and get() blocks until it is done, so the hold and
    // permit outlast the task.
    auto restored =
        app.blocking
            ->spawn_blocking([host = kopia_host(app), session = *session, key = context->encryption_key,
                              snapshot = *chosen, into = staged->temporary.string(), control = work->control] {
                return byos_restore_task(host, session, key.view(), snapshot, into, control);
            })
            .get();
    Status outcome;
    // Two results are nested: the outer one fails when the task itself could not deliver, the
    // inner one when the restore did.
    if (!restored) {
        outcome = fail(std::move(restored.error()));
    } else if (!*restored) {
        outcome = fail(std::move(restored->error()));
    } else {
        // Removes the staged folder itself when it cannot be moved.
        outcome = finalize_restore(target_path, *staged);
    }
    // Still noted while any of it is left, so the next start removes the rest.
    if (outcome || remove_restore_temporary(target_path, staged->temporary)) {
        // After a success the removal is not even tried, as the condition stops at the outcome.
        drop_unfinished_restore(*app.state, unfinished);
    }
    if (!outcome) {
        return fail(std::move(outcome.error()));
    }
    return JsonValue(restore_folder);
}

} // namespace hoardline
