/*
 * Gets a repository session, from the cache or by a new request, and connects Kopia with it on the
 * blocking pool. Cacheable connects look in the cache, queue for the connect lock and look again
 * before they send a request; other connects go straight to the request. Cancellation is checked
 * after each wait that comes before the Kopia run. The new session enters the cache only after
 * Kopia has connected.
 */
#include "operations/repository_connection.hpp"

#include "api/repository_requests.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/repository_tasks.hpp"
#include "kopia/session_caches.hpp"
#include "operations/blocking_task.hpp"
#include "operations/run_control.hpp"
#include "state/engine.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace hoardline {
namespace {

constexpr std::string_view CACHEABLE_MODE = "backup";
// Far beyond any session's lifetime, and within the clock's range.
constexpr std::uint64_t KEYS_LIFETIME_MAX = 10ULL * 365 * 24 * 3600;

// Gives the connect lock back on every return path, but only if acquire succeeded: a connect that
// isn't cacheable never takes the lock, and must not release one that another thread holds.
class ConnectLockHold {
public:
    explicit ConnectLockHold(RepositoryConnectLock& lock) : lock_(lock) {}
    ConnectLockHold(const ConnectLockHold&) = delete;
    ConnectLockHold& operator=(const ConnectLockHold&) = delete;
    ~ConnectLockHold() {
        if (held_) {
            lock_.release();
        }
    }

    bool acquire(const CancelToken& cancel) {
        held_ = lock_.acquire(cancel);
        return held_;
    }

private:
    RepositoryConnectLock& lock_;
    bool held_ = false;
};

// Without an operation there is nothing to cancel the connect, so null counts as not cancelled.
bool cancelled(const BackupOperationPtr& operation) {
    return operation && operation_cancelled(*operation);
}

// Sign-out (or, for a restore, its cancel) stops the connect's runs; their storage-answer limits are measured on the
// registry's clock, as every engine task's.
KopiaRunControl run_control(const AppHandle& app, const BackupOperationPtr& operation) {
    return engine_task_run_control(operation, *app.engine->operations);
}

Status run_connect_task(const AppHandle& app, const RepoSession& session, const SecretText& password,
                        const BackupOperationPtr& operation, bool writer) {
    // The task owns its copies of the session and password, and takes the password's view inside
    // the worker from its own copy.
    return await_blocking_task(
        app,
        [host = kopia_host(app), session, password, control = run_control(app, operation), writer] {
            return repository_connect_task(host, session, password.view(), control, writer);
        },
        CONNECT_TASK_PANICKED);
}

} // namespace

// Ownership is the held_ flag, not the mutex, which is free during the connect itself; that lets
// other threads wait here with a token that can end their wait.
bool RepositoryConnectLock::acquire(const CancelToken& cancel) {
    std::unique_lock lock(mutex_);
    if (!wait_or_cancel(released_, lock, cancel, [this] { return !held_; })) {
        return false;
    }
    held_ = true;
    return true;
}

void RepositoryConnectLock::release() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // One waiter is enough, since only one can take the lock. Notifying after the mutex is free
    // spares it from blocking on that mutex again.
    released_.notify_one();
}

Result<ConnectedRepository> connect_repository(const AppHandle& app, const BackupContext& context,
                                               std::string_view mode, const std::optional<std::string>& grant_id,
                                               const BackupOperationPtr& operation) {
    return connect_repository(app, context, mode, grant_id, operation, system_clock());
}

Result<ConnectedRepository> connect_repository(const AppHandle& app, const BackupContext& context,
                                               std::string_view mode, const std::optional<std::string>& grant_id,
                                               const BackupOperationPtr& operation, const Clock& clock) {
    const SecretText& password = context.encryption_key;
    // A grant rules the cache out even in mode "backup": the cache is looked up by owner and
    // generation alone, so a granted session could not be told apart.
    const bool cacheable = mode == CACHEABLE_MODE && !grant_id;
    const CancelToken cancel = operation ? operation_cancel_token(*operation) : CancelToken{};

    SessionCaches& caches = *app.engine->session_caches;
    // Declared before `files`, so on return the files' hold goes first and the lock last.
    ConnectLockHold hold(*app.engine->connect_lock);
    std::uint64_t generation_seen = 0;
    if (cacheable) {
        if (auto hit =
                cached_repository_session(caches, context.owner_account, context.generation, clock.steady_now())) {
            return ConnectedRepository{std::move(hit->session), password, std::move(hit->files)};
        }
        if (!hold.acquire(cancel)) {
            return fail(ErrorKind::BackupCancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT));
        }
        // A connect that held the lock before us may have filled the cache for this account.
        if (auto hit =
                cached_repository_session(caches, context.owner_account, context.generation, clock.steady_now())) {
            return ConnectedRepository{std::move(hit->session), password, std::move(hit->files)};
        }
        // Read before the request and handed to the store below, which can then tell whether the
        // caches' generation moved while this connect was running.
        generation_seen = repository_generation(caches);
    }

    auto session = api_request_repo_session(context.api_client, mode, grant_id, cancel);
    if (!session) {
        // A cancelled request also comes back as an error, so the cancel is looked at first and
        // reported as such.
        if (cancelled(operation)) {
            return fail(ErrorKind::BackupCancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT));
        }
        return fail(std::move(session.error()));
    }
    // The credentials' lifetime runs from the reply, however long Kopia then takes to connect.
    const auto received_at = clock.steady_now();
    // For example, 3600 gives an expiry one hour from now, while anything above 315360000 seconds
    // is cut to that value before the addition. With 0, keys_expire_at stays as the reply left it.
    if (session->expires_in > 0) {
        // Kopia signs the whole run with these keys: every run on the session is stopped when they expire.
        session->keys_expire_at = std::chrono::steady_clock::now() +
                                  std::chrono::seconds(std::min<std::uint64_t>(session->expires_in, KEYS_LIFETIME_MAX));
    }
    // Catches a cancel that came in after the reply, before a folder is held or Kopia started.
    if (cancelled(operation)) {
        return fail(ErrorKind::BackupCancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT));
    }

    const bool writer = mode == CACHEABLE_MODE;
    // Held from before Kopia writes anything: a failed connect gives it up here, and its folder goes with it.
    KopiaSessionHold files =
        hold_session_files(*app.engine->session_folders, kopia_session_dir(kopia_host(app).data_dir, *session));
    Status connected = run_connect_task(app, *session, password, operation, writer);
    if (!connected) {
        return fail(std::move(connected.error()));
    }
    if (cacheable) {
        // Session and files are passed without a move, because the returned value still needs
        // both.
        store_repository_session(caches, *session, files, context.owner_account, context.generation, received_at,
                                 generation_seen);
    }
    return ConnectedRepository{std::move(*session), password, std::move(files)};
}

} // namespace hoardline
