/*
 * Carries out sign-out in two phases that share a token kept in the operation registry. Preparing
 * reserves the sign-out and lists the backups it would stop; confirming cancels them, waits, takes
 * the exclusive permit and clears the account's state. A failure before that clearing ends the
 * reservation and leaves the session in place, but operations already cancelled are not resumed.
 */
#include "operations/sign_out.hpp"

#include "auth/auth_parts.hpp"
#include "auth/session_state.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"
#include "kopia/session_caches.hpp"
#include "operations/backup_operation_registry.hpp"
#include "operations/engine_gates.hpp"
#include "runtime/engine_lock.hpp"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace hoardline {
namespace {

// Whatever happens once every stopped operation has ended, the reservation goes.
class PendingSignOutGuard {
public:
    PendingSignOutGuard(BackupOperationRegistry& registry, std::string token)
        : registry_(registry), token_(std::move(token)) {}
    PendingSignOutGuard(const PendingSignOutGuard&) = delete;
    PendingSignOutGuard& operator=(const PendingSignOutGuard&) = delete;
    ~PendingSignOutGuard() { clear_pending_sign_out(registry_, token_); }

private:
    BackupOperationRegistry& registry_;
    std::string token_;
};

// Operations without a summary are skipped, so an empty list is what lets the logout go on.
std::vector<std::string> stop_errors(const std::vector<BackupOperationPtr>& operations) {
    std::vector<std::string> summaries;
    for (const BackupOperationPtr& operation : operations) {
        if (std::optional<std::string> summary = running_operation_summary(*operation)) {
            summaries.push_back(std::move(*summary));
        }
    }
    return summaries;
}

} // namespace

Result<LogoutPreparation> prepare_logout(BackupOperationRegistry& registry) {
    // One hold covers the check, the listing and the reservation, so two callers can't both
    // reserve a sign-out.
    std::lock_guard lock(registry.mutex);
    if (registry.pending_logout_token || registry.account_changing) {
        return fail(std::string(sign_out_texts::IN_PROGRESS));
    }
    Result<std::string> token = new_uuid_v4();
    if (!token) {
        return fail(std::move(token.error()));
    }
    LogoutPreparation preparation{.token = *token, .active_backups = {}};
    for (const auto& [id, operation] : registry.operations) {
        // Backups past their commit point won't be stopped, so the user isn't warned about them.
        if (!operation_committed(*operation)) {
            preparation.active_backups.push_back(
                ActiveBackupSummary{.id = operation_id(*operation), .name = operation_label(*operation)});
        }
    }
    // Sorted by name, then id: two backups named "Docs" are ordered by their ids, and both come
    // before "Music".
    std::ranges::sort(preparation.active_backups, {},
                      [](const ActiveBackupSummary& summary) { return std::tie(summary.name, summary.id); });
    // Set last, so a failed token creation leaves no reservation behind.
    registry.pending_logout_token = std::move(*token);
    return preparation;
}

Status abort_logout(BackupOperationRegistry& registry, std::string_view token) {
    {
        std::lock_guard lock(registry.mutex);
        // With no reservation the optional is empty and equals no token, so a repeated abort fails
        // here as well.
        if (registry.pending_logout_token != token) {
            return fail(std::string(SIGN_OUT_EXPIRED));
        }
    }
    clear_pending_sign_out(registry, token);
    return {};
}

Result<LogoutResult> logout(AppStateWrapper& state, const Engine& engine, std::string_view token) {
    BackupOperationRegistry& registry = *engine.operations;
    // The token is confirmed before anything is cancelled; a stale one leaves the running work
    // alone.
    Result<std::vector<BackupOperationPtr>> operations = confirm_sign_out_operations(registry, token);
    if (!operations) {
        return fail(std::move(operations.error()));
    }
    // A backup past its commit point is not stopped, but still waited for: it holds its engine permit while it
    // sends its report and asks for retention.
    // Maintenance and deletions are stopped too, but are no backups: they are not counted.
    std::vector<BackupOperationPtr> tasks = sign_out_engine_tasks(registry);
    LogoutResult result;
    for (const BackupOperationPtr& operation : *operations) {
        // Only a cancel that returns true counts, so the number can be lower than the number of
        // operations waited for.
        if (cancel_operation_for_sign_out(*operation)) {
            result.cancelled_backups += 1;
        }
    }
    for (const BackupOperationPtr& task : tasks) {
        cancel_operation_for_sign_out(*task);
    }
    operations->insert(operations->end(), tasks.begin(), tasks.end());
    // A committed backup still sends its report, and a stopped run may be slow to go: neither holds the answer.
    const auto deadline = std::chrono::steady_clock::now() + registry.sign_out_wait;
    std::vector<std::string> waiting;
    // All operations share one deadline. With a 30-second limit and three slow operations the
    // whole wait is about 30 seconds, not 90. The loop goes on after a timeout, so the message
    // names each one still running.
    for (const BackupOperationPtr& operation : *operations) {
        if (!wait_operation_finished_until(*operation, deadline)) {
            waiting.push_back(operation_label(*operation));
        }
    }
    if (!waiting.empty()) {
        // Cleared by hand because the guard below doesn't exist yet; the next attempt starts with
        // a new prepare_logout.
        clear_pending_sign_out(registry, token);
        return fail(fmt::format(fmt::runtime(sign_out_texts::STILL_WAITING), fmt::join(waiting, ", ")));
    }
    if (std::vector<std::string> errors = stop_errors(*operations); !errors.empty()) {
        clear_pending_sign_out(registry, token);
        return fail(fmt::format(fmt::runtime(sign_out_texts::NOT_STOPPED), fmt::join(errors, "; ")));
    }

    // Declared before the permit, so on return the permit goes back first and the reservation is
    // lifted after it.
    const PendingSignOutGuard reservation(registry, std::string(token));
    // Engine work may hold a shared permit without being among the operations waited for, so the
    // permit can still be refused here.
    std::optional<ExclusivePermit> exclusive = engine.lock->try_exclusive();
    if (!exclusive) {
        return fail(std::string(ENGINE_IN_USE));
    }
    // From here on the user is signed out, so later failures become a warning in the result and
    // not an error.
    clear_signed_in_state(*state.lock());
    engine.auth->pending_vault.set(PendingVault{});
    if (Status forgotten = forget_remembered_session(engine.auth->remembered); !forgotten) {
        // Signed out all the same; the mark keeps the next start from signing back in with the kept item.
        std::string warning = forgotten.error().full_text();
        // If the mark fails too, both texts are joined by "; " into one warning.
        if (Status marked = mark_signed_out_session(*state.lock()); !marked) {
            warning += "; " + marked.error().full_text();
        }
        log_message("operations", "{}", warning);
        result.remembered_session_warning = std::move(warning);
    }
    clear_session_caches(*engine.session_caches);
    return result;
}

} // namespace hoardline
