#pragma once

#include "common/error.hpp"
#include "runtime/cancel_token.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

namespace hoardline {

inline constexpr std::string_view BACKUP_CANCELLED_BY_SIGN_OUT =
    "BACKUP_CANCELLED: Backup stopped because the user signed out";
inline constexpr std::string_view DEFAULT_OPERATION_LABEL = "Backup";

// One registered backup run, shared by the registry, the run's guard and a sign-out holding its list.
// `cancelled` and `committed` are written only under `state_mutex` (so a commit and a cancellation
// cannot both win) and may be read without it. No flag ever goes back to false.
struct BackupOperation {
    BackupOperation(std::string operation_id, std::string initial_label)
        : id(std::move(operation_id)), label(std::move(initial_label)) {}
    BackupOperation(const BackupOperation&) = delete;
    BackupOperation& operator=(const BackupOperation&) = delete;

    const std::string id;

    mutable std::mutex label_mutex;
    std::string label;

    mutable std::mutex stop_error_mutex;
    std::optional<std::string> stop_error;

    mutable std::mutex state_mutex;
    bool finished = false; // guarded by state_mutex
    // Both are notified while state_mutex is held; a waiter tests its flag under the same mutex, so a
    // signal between its look and its wait cannot be missed.
    std::condition_variable_any cancel_signal;
    std::condition_variable_any finished_signal;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> committed{false};
    // Tripped together with `cancelled`, so that a cancellable Kopia run stops too.
    std::stop_source cancel_source;
};

using BackupOperationPtr = std::shared_ptr<BackupOperation>;

const std::string& operation_id(const BackupOperation& operation);
bool operation_committed(const BackupOperation& operation);
bool operation_cancelled(const BackupOperation& operation);
std::string operation_label(const BackupOperation& operation);
void set_operation_label(BackupOperation& operation, std::string label);
// Records why the run could not be stopped cleanly; replaces an earlier text.
void set_operation_message(BackupOperation& operation, std::string text);
// "{label}: {stop error}" when a stop error is recorded.
std::optional<std::string> running_operation_summary(const BackupOperation& operation);

// The commit point: fails with BACKUP_CANCELLED_BY_SIGN_OUT when a sign-out cancelled the operation first.
Status mark_operation_committed(BackupOperation& operation);
// Sets `finished` and wakes every finished-waiter; marking twice is harmless.
void mark_operation_finished(BackupOperation& operation);
bool operation_finished(const BackupOperation& operation);
// True when this call cancelled it; false when it was finished, committed or cancelled already.
bool cancel_operation_for_sign_out(BackupOperation& operation);
// Returns once `finished` is set; no time limit.
void wait_operation_finished(BackupOperation& operation);
// The same, giving up at `deadline`: true when it finished.
bool wait_operation_finished_until(BackupOperation& operation, std::chrono::steady_clock::time_point deadline);
// True once the operation is cancelled; false only when `stop` is cancelled first (the caller gave up).
bool wait_operation_cancelled(BackupOperation& operation, const CancelToken& stop = {});
// A token that a sign-out's cancellation trips; hand it to run_kopia_cancellable.
CancelToken operation_cancel_token(const BackupOperation& operation);

} // namespace hoardline
