/*
 * Turns a stored customer vault into a session Kopia can open, and runs the connect, list and
 * delete tasks on it. Resolving goes from the account check to the token's subject, the vault row
 * and then the drive check or keyring read; the finished session is handed to the join functions,
 * which copy it and block until a pool worker is done. Work that runs Kopia keeps a hold on the
 * session's folder from before its first run until after its last. A failure at any step ends the
 * call with that step's error.
 */
#include "byos/vault_sessions.hpp"

#include "auth/auth_parts.hpp"
#include "byos/byos_storage.hpp"
#include "byos/byos_tasks.hpp"
#include "byos/vault_keys.hpp"
#include "byos/vault_rows.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_host.hpp"
#include "operations/engine_gates.hpp"
#include "operations/run_control.hpp"
#include "platform/data_dir.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

// Runs `job` (returning Result<T> or Status) on the blocking pool and waits; an abnormal end reads as `stopped`.
template <typename Job> auto join_job(const AppHandle& app, Job job, std::string_view stopped) {
    // get() blocks the calling thread until the worker ends. The outer result says whether the job
    // ran to its end; the value inside it is the job's own Result or Status.
    auto outcome = app.blocking->spawn_blocking(std::move(job)).get();
    using Inner = std::remove_cvref_t<decltype(*outcome)>;
    // An abnormal end is folded into the job's own return type, so callers check one result
    // instead of two; `stopped` is added as context to the pool's error.
    if (!outcome) {
        return Inner(fail(std::move(outcome.error()).context(std::string(stopped))));
    }
    return std::move(*outcome);
}

} // namespace

// Tests each pointer before following it, so a handle without an engine, or an engine without
// auth, gives null.
SecretStore* byos_keyring(const AppHandle& app) {
    return app.engine && app.engine->auth ? app.engine->auth->remembered.keyring() : nullptr;
}

// Reads neither the keyring nor the disk, so it also accepts blank credentials; the drive and
// folder-removal paths below call it that way.
RepoSession byos_repo_session(const ByosVault& vault, const VaultCredentials& credentials, std::string mode) {
    RepoSession session;
    session.mode = std::move(mode);
    session.bucket = vault.bucket;
    session.prefix = vault.prefix;
    session.endpoint = vault.endpoint;
    session.region = vault.region;
    session.access_key_id = credentials.access_key_id;
    session.secret_access_key = credentials.secret_access_key;
    session.expires_in = 0;
    // For a drive vault the endpoint column holds the folder path, so the same text ends up in
    // both `endpoint` and `local_path`. Any other provider leaves `local_path` as it was
    // default-made.
    if (vault.provider == "filesystem") {
        session.local_path = vault.endpoint;
    }
    return session;
}

Result<RepoSession> load_storage_credentials(SecretStore* keyring, const ByosVault& vault, std::string mode) {
    // A drive vault has no key pair, so this branch returns before `keyring` is used and a null
    // keyring does not matter to it.
    if (vault.provider == "filesystem") {
        RepoSession session = byos_repo_session(vault, {}, std::move(mode));
        if (Status drive = check_external_vault_drive(session, false); !drive) {
            return fail(std::move(drive.error()));
        }
        return session;
    }
    // The pair is looked up by the row's own owner and id, not by whoever is signed in, so the row
    // must already have been loaded for the right owner.
    auto credentials = read_vault_credentials(keyring, vault.owner_account, vault.id);
    if (!credentials) {
        return fail(std::move(credentials.error()));
    }
    return byos_repo_session(vault, *credentials, std::move(mode));
}

// Requires `app.engine` to be set. The folder comes from the same host data directory that the
// join functions give their tasks.
KopiaSessionHold hold_byos_session(const AppHandle& app, const RepoSession& session) {
    return hold_session_files(*app.engine->session_folders, kopia_session_dir(kopia_host(app).data_dir, session));
}

// The session made here only serves to derive the repository's folder, so keys and mode stay blank
// and no keyring read can fail. Folders still held by running work are left for that work.
void remove_byos_session_files(const Engine& engine, const ByosVault& vault) {
    remove_unheld_session_files(*engine.session_folders,
                                kopia_repository_dir(app_data_dir(), byos_repo_session(vault, {}, "")));
}

// The account check comes first, so a context begun under one account stops before any vault row
// or key is read for another. The subject is then taken from the context's own client rather than
// from the caller.
Result<RepoSession> resolve_byos_session(const AppHandle& app, const BackupContext& context, std::string_view vault_id,
                                         std::string mode) {
    if (Status same = ensure_account_unchanged(context, *app.state); !same) {
        return fail(std::move(same.error()));
    }
    auto subject = token_subject_id(context.api_client);
    if (!subject) {
        return fail("Account identity is unavailable");
    }
    // A subject of "42" looks for the owner "user:42", so a vault id belonging to another account
    // ends here with an error and never reaches the credentials step.
    auto vault = load_byos_vault(*app.state, vault_id, fmt::format("user:{}", *subject));
    if (!vault) {
        return fail(std::move(vault.error()));
    }
    return load_storage_credentials(byos_keyring(app), *vault, std::move(mode));
}

Status join_byos_connect(const AppHandle& app, const RepoSession& session, std::string_view key,
                         const KopiaRunControl& operation, bool allow_missing_marker, bool create_when_missing) {
    // `key` is a view into the caller's memory, so the job gets its own string; the host is
    // likewise worked out on the calling thread, and the job keeps no reference to `app`.
    return join_job(
        app,
        [host = kopia_host(app), session, key = std::string(key), operation, allow_missing_marker,
         create_when_missing] {
            return byos_connect_task(host, session, key, operation, allow_missing_marker, create_when_missing);
        },
        BYOS_CONNECT_STOPPED);
}

Result<std::vector<KopiaSnapshot>> join_byos_list(const AppHandle& app, const RepoSession& session,
                                                  std::string_view key, const KopiaRunControl& operation) {
    return join_job(
        app,
        [host = kopia_host(app), session, key = std::string(key), operation] {
            return byos_list_snapshots_task(host, session, key, operation);
        },
        BYOS_LIST_STOPPED);
}

Status join_byos_delete(const AppHandle& app, const RepoSession& session, std::string_view key,
                        std::string_view snapshot_id, const KopiaRunControl& operation) {
    return join_job(
        app,
        [host = kopia_host(app), session, key = std::string(key), id = std::string(snapshot_id), operation] {
            return byos_snapshot_delete_task(host, session, key, id, operation);
        },
        BYOS_DELETE_STOPPED);
}

Result<ByosWork> register_byos_work(const AppHandle& app, std::string label) {
    // Once registration fails there is no operation to watch, so no control is built and the
    // caller has nothing to run.
    auto task = register_engine_task(*app.engine->operations, std::move(label));
    if (!task) {
        return fail(std::move(task.error()));
    }
    // Must come before the return: the control is made from the task's shared operation, and the
    // next line moves the task away.
    KopiaRunControl control = engine_task_run_control(task->shared_operation(), *app.engine->operations);
    return ByosWork{std::move(*task), std::move(control)};
}

Result<std::vector<KopiaSnapshot>> byos_connect_and_list(const AppHandle& app, const BackupContext& context,
                                                         std::string_view vault_id, const KopiaRunControl& operation) {
    // Resolving before the permit is tried means a wrong account, unknown vault or absent drive is
    // reported without occupying the engine.
    auto session = resolve_byos_session(app, context, vault_id, "restore");
    if (!session) {
        return fail(std::move(session.error()));
    }
    auto permit = try_engine_work(*app.engine->lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    // Declared after the permit and therefore destroyed before it: the folder is let go while the
    // permit still stands. Both joins block, so neither Kopia run can outlive this hold.
    const KopiaSessionHold files = hold_byos_session(app, *session);
    // The two false flags refuse a missing marker and forbid creating a repository, so listing a
    // vault cannot set up a new one at its destination.
    if (Status connected = join_byos_connect(app, *session, context.encryption_key.view(), operation, false, false);
        !connected) {
        return fail(std::move(connected.error()));
    }
    return join_byos_list(app, *session, context.encryption_key.view(), operation);
}

} // namespace hoardline
