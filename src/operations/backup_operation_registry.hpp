#pragma once

#include "common/error.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation.hpp"
#include "runtime/clock.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

inline constexpr std::string_view REGISTRATION_REFUSED =
    "The account is changing or signing out; wait before starting another backup";
inline constexpr std::string_view SIGN_OUT_EXPIRED = "Sign-out confirmation expired; try again";

// Every running backup of one engine (`Engine::operations`), with the two gates that keep new ones out.
// Fields are guarded by `mutex`, which is held only for short sections and never across a wait or together
// with an operation's locks.
struct BackupOperationRegistry {
    std::mutex mutex;
    std::optional<std::string> pending_logout_token;
    std::map<std::string, BackupOperationPtr> operations;
    // Engine work that is no backup (maintenance, deletions and their listings): never listed as a backup, but
    // stopped and waited for by a sign-out as backups are, so that a hung one cannot hold the engine.
    std::map<std::string, BackupOperationPtr> engine_tasks;
    bool account_changing = false;
    // What the engine tasks' Kopia time limits are measured on; set before any task runs.
    std::shared_ptr<const Clock> clock = std::make_shared<SystemClock>();
    // How long a sign-out waits for the work it stopped, or a committed backup, to end before it answers that it is
    // still waiting (real time: a user is waiting for its answer).
    std::chrono::milliseconds sign_out_wait{std::chrono::seconds(45)};
};

// What a run holds while it is registered; the registry must outlive it. Its release removes the operation from the
// registry and then marks it finished, on every path (success, error, abandonment).
class BackupOperationGuard {
public:
    BackupOperationGuard(BackupContext context, BackupOperationPtr operation, BackupOperationRegistry& registry);
    BackupOperationGuard(BackupOperationGuard&& other) noexcept;
    BackupOperationGuard& operator=(BackupOperationGuard&& other) noexcept;
    BackupOperationGuard(const BackupOperationGuard&) = delete;
    BackupOperationGuard& operator=(const BackupOperationGuard&) = delete;
    ~BackupOperationGuard();

    const BackupContext& context() const { return context_; }
    BackupOperation& operation() const { return *operation_; }
    const BackupOperationPtr& shared_operation() const { return operation_; }

private:
    void release() noexcept;

    BackupContext context_;
    BackupOperationPtr operation_; // null once moved from
    BackupOperationRegistry* registry_;
};

// What an engine task holds while it runs; the registry must outlive it. Its release removes the task and then
// marks it finished, on every path.
class EngineTaskGuard {
public:
    EngineTaskGuard(BackupOperationPtr task, BackupOperationRegistry& registry);
    EngineTaskGuard(EngineTaskGuard&& other) noexcept;
    EngineTaskGuard& operator=(EngineTaskGuard&&) = delete;
    EngineTaskGuard(const EngineTaskGuard&) = delete;
    EngineTaskGuard& operator=(const EngineTaskGuard&) = delete;
    ~EngineTaskGuard();

    const BackupOperationPtr& shared_operation() const { return task_; }

private:
    BackupOperationPtr task_; // null once moved from
    BackupOperationRegistry* registry_;
};

// Registers engine work under a fresh UUID. Never refused by a pending sign-out: work that starts after the
// sign-out listed its tasks holds the engine lock, and that keeps the sign-out from clearing the session.
Result<EngineTaskGuard> register_engine_task(BackupOperationRegistry& registry, std::string label);

// The registered engine tasks, for a sign-out to stop.
std::vector<BackupOperationPtr> sign_out_engine_tasks(BackupOperationRegistry& registry);

// Registers a new operation under a fresh UUID; refused with REGISTRATION_REFUSED while a sign-out is
// pending or an account change runs.
Result<BackupOperationGuard> register_backup_operation(BackupOperationRegistry& registry, BackupContext context,
                                                       std::string label);
void set_operation_label(const BackupOperationGuard& guard, std::string label);
void mark_operation_finished(const BackupOperationGuard& guard);

// Every registered operation, when `token` is the pending sign-out token (it stays pending).
Result<std::vector<BackupOperationPtr>> confirm_sign_out_operations(BackupOperationRegistry& registry,
                                                                    std::string_view token);
// Clears the pending sign-out token when it equals `token`; otherwise does nothing.
void clear_pending_sign_out(BackupOperationRegistry& registry, std::string_view token);

} // namespace hoardline
