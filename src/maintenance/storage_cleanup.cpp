/*
 * Reclaims deleted storage in the background by running the repository maintenance, at most one
 * run at a time per StorageCleanupState. A request claims the running flag, checks the cooldown,
 * announces "pending" and hands the claim to a task on the long pool. That task waits, runs the
 * maintenance, and reports "complete" or "failed" as an event, since the requester has long had
 * its answer.
 */
#include "maintenance/storage_cleanup.hpp"

#include "kopia/progress_emitters.hpp"
#include "maintenance/repository_maintenance.hpp"
#include "operations/engine_work.hpp"

#include <utility>

namespace hoardline {
namespace {

constexpr std::string_view PENDING_MESSAGE = "Deleted storage is queued for safe cleanup";
constexpr std::string_view RUNNING_MESSAGE = "Reclaiming deleted storage\u2026";
constexpr std::string_view COMPLETE_MESSAGE = "Storage cleanup completed. Usage is refreshing\u2026";

void storage_cleanup_task(const AppHandle& app, const BackupContext& context, StorageCleanupClaim claim,
                          StorageCleanupState& state) {
    // The claim is already held during this delay, so requests that arrive meanwhile get Running
    // instead of a second task.
    state.sleeper().sleep_for(STORAGE_CLEANUP_DELAY, {});
    emit_storage_cleanup(*app.events, "running", RUNNING_MESSAGE);
    Status maintained = run_repository_maintenance(app, context);
    if (maintained) {
        // Recorded before the claim is released, so that whoever claims next already finds the
        // cooldown. A failed run records nothing and may be tried again at once.
        record_storage_cleanup(context.owner_account, state);
        claim.release();
        emit_storage_cleanup(*app.events, "complete", COMPLETE_MESSAGE);
        return;
    }
    claim.release();
    emit_storage_cleanup(*app.events, "failed",
                         fmt::format("Storage cleanup could not finish: {}", maintained.error().message()));
}

} // namespace

std::string_view storage_cleanup_word(StorageCleanupAnswer answer) {
    switch (answer) {
    case StorageCleanupAnswer::Scheduled:
        return "scheduled";
    case StorageCleanupAnswer::Running:
        return "running";
    case StorageCleanupAnswer::Cooldown:
        return "cooldown";
    case StorageCleanupAnswer::Unavailable:
        return "unavailable";
    }
    return "unavailable";
}

namespace {

// Built on first use and kept until the program ends, so the reference given to the state's
// constructor stays valid.
Sleeper& real_sleeper() {
    static RealSleeper sleeper;
    return sleeper;
}

} // namespace

StorageCleanupState::StorageCleanupState() : StorageCleanupState(system_clock(), real_sleeper()) {}

StorageCleanupClaim& StorageCleanupClaim::operator=(StorageCleanupClaim&& other) noexcept {
    if (this != &other) {
        // The claim held so far is given up first, or its state would stay marked as running.
        release();
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

void StorageCleanupClaim::release() noexcept {
    if (state_ != nullptr) {
        // The pointer is cleared along with the flag, so a second release does nothing and cannot
        // clear the flag under a newer claim.
        std::exchange(state_, nullptr)->running_.store(false);
    }
}

std::optional<StorageCleanupClaim> claim_storage_cleanup(StorageCleanupState& state) {
    // Tests and sets in one atomic step: of two simultaneous callers, only one reads false and
    // gets the claim.
    if (state.running_.exchange(true)) {
        return std::nullopt;
    }
    return StorageCleanupClaim(state);
}

bool storage_cleanup_in_cooldown(std::string_view owner_account, StorageCleanupState& state) {
    std::lock_guard lock(state.cooldown_mutex_);
    // Only the last cleaned account is remembered, so a cleanup for another account ends the
    // cooldown of the one before.
    if (!state.cleaned_owner_ || *state.cleaned_owner_ != owner_account) {
        return false;
    }
    auto passed = std::chrono::duration_cast<std::chrono::seconds>(state.clock_.steady_now() - state.cleaned_at_);
    return passed < STORAGE_CLEANUP_COOLDOWN;
}

void record_storage_cleanup(std::string owner_account, StorageCleanupState& state) {
    auto now = state.clock_.steady_now();
    // Owner and time change under one lock, so a reader never pairs one account with another's
    // time.
    std::lock_guard lock(state.cooldown_mutex_);
    state.cleaned_owner_ = std::move(owner_account);
    state.cleaned_at_ = now;
}

StorageCleanupAnswer queue_storage_cleanup(const AppHandle& app) {
    return queue_storage_cleanup(app, *app.engine->storage_cleanup);
}

StorageCleanupAnswer queue_storage_cleanup(const AppHandle& app, StorageCleanupState& state) {
    auto context = signed_in_backup_context(*app.state);
    if (!context) {
        return StorageCleanupAnswer::Unavailable;
    }
    return start_storage_cleanup(app, std::move(*context), state);
}

StorageCleanupAnswer start_storage_cleanup(const AppHandle& app, BackupContext context) {
    return start_storage_cleanup(app, std::move(context), *app.engine->storage_cleanup);
}

// Returns without waiting for the maintenance. Callers may hold a shared engine permit, and the
// maintenance waits for the exclusive one, so run inline it would wait for its own caller.
StorageCleanupAnswer start_storage_cleanup(const AppHandle& app, BackupContext context, StorageCleanupState& state) {
    auto claim = claim_storage_cleanup(state);
    if (!claim) {
        return StorageCleanupAnswer::Running;
    }
    // Checked after claiming: the other way round, a run could finish between the two steps and a
    // second would follow it directly.
    if (storage_cleanup_in_cooldown(context.owner_account, state)) {
        return StorageCleanupAnswer::Cooldown;
    }
    // Sent before the task is submitted, so that "pending" cannot arrive after the task's
    // "running".
    emit_storage_cleanup(*app.events, "pending", PENDING_MESSAGE);
    // Detached on the long operations' pool, whose owner lets its tasks end before the last handle copy goes;
    // the handle's copy keeps the engine's parts alive.
    app.long_pool().submit(
        [app, context = std::move(context), claim = std::move(*claim), &state]() mutable -> Status {
            // The state is captured by reference and must outlive the task; the engine's own does,
            // through the handle's copy.
            storage_cleanup_task(app, context, std::move(claim), state);
            return {};
        },
        "Storage cleanup task stopped unexpectedly");
    return StorageCleanupAnswer::Scheduled;
}

Result<JsonValue> cmd_schedule_storage_cleanup(const AppHandle& app) {
    return JsonValue(std::string(storage_cleanup_word(queue_storage_cleanup(app))));
}

} // namespace hoardline
