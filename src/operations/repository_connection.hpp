#pragma once

#include "common/error.hpp"
#include "kopia/session_files.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation.hpp"
#include "records/repo_session.hpp"
#include "runtime/cancel_token.hpp"
#include "runtime/clock.hpp"
#include "state/app_handle.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view CONNECT_TASK_PANICKED = "kopia connect task panicked";

// An engine's connect lock (`Engine::connect_lock`): lets one cacheable connect at a time do its session request
// and Kopia connect, so that connects of one account that start together cost one request and one Kopia run.
class RepositoryConnectLock {
public:
    RepositoryConnectLock() = default;
    RepositoryConnectLock(const RepositoryConnectLock&) = delete;
    RepositoryConnectLock& operator=(const RepositoryConnectLock&) = delete;

    // False when the token was cancelled before the lock was free.
    bool acquire(const CancelToken& cancel);
    void release();

private:
    std::mutex mutex_;
    std::condition_variable_any released_;
    bool held_ = false;
};

// What a flow needs after the connect: the session Kopia was connected with (or the cached copy of it), the
// repository password for its own Kopia runs, and the hold on the session's Kopia files, kept for as long as the
// flow runs Kopia with it. The password is a secret: never log it.
struct ConnectedRepository {
    RepoSession session;
    SecretText password;
    KopiaSessionHold files;
};

// Makes the managed vault's repository ready for one piece of work. A connect in mode "backup" without a
// grant is cacheable: it is answered from the connection cache when that holds a valid entry for the
// context's owner and generation, and otherwise runs one at a time behind the connect lock and
// fills the cache, timed from the session reply. Every other connect (a restore, a grant) never reads or fills
// the cache. Each session connects Kopia in a folder of its own (kopia_session_dir), so no connect rewrites the
// connection file of another session; a failed connect leaves no folder behind, and a session's folder goes once
// neither the cache nor any work holds it. The cache and the lock are the app's engine's. Kopia connects as a writer
// exactly when the mode is "backup". With an operation, waiting for the lock and for the session stops when sign-out
// cancels it. Blocks the calling thread; Kopia runs on the app's blocking pool. `clock` times the cache entries.
Result<ConnectedRepository> connect_repository(const AppHandle& app, const BackupContext& context,
                                               std::string_view mode, const std::optional<std::string>& grant_id,
                                               const BackupOperationPtr& operation);
Result<ConnectedRepository> connect_repository(const AppHandle& app, const BackupContext& context,
                                               std::string_view mode, const std::optional<std::string>& grant_id,
                                               const BackupOperationPtr& operation, const Clock& clock);

} // namespace hoardline
