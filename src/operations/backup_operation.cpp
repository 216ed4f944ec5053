/*
 * Moves one operation through commit, cancellation and finish, and lets other threads wait for the
 * last two. Commit and cancellation meet on state_mutex, so the first to take it decides which of
 * them succeeds; finishing is independent and may follow either. The label and the stop error have
 * mutexes of their own, so changing a text never holds up a state change.
 */
#include "operations/backup_operation.hpp"

#include <fmt/format.h>

namespace hoardline {

const std::string& operation_id(const BackupOperation& operation) {
    return operation.id;
}

bool operation_committed(const BackupOperation& operation) {
    return operation.committed.load();
}

bool operation_cancelled(const BackupOperation& operation) {
    return operation.cancelled.load();
}

bool operation_finished(const BackupOperation& operation) {
    std::lock_guard lock(operation.state_mutex);
    return operation.finished;
}

// Returns a copy made under the lock, so a later set_operation_label cannot change it under the
// reader.
std::string operation_label(const BackupOperation& operation) {
    std::lock_guard lock(operation.label_mutex);
    return operation.label;
}

void set_operation_label(BackupOperation& operation, std::string label) {
    std::lock_guard lock(operation.label_mutex);
    operation.label = std::move(label);
}

void set_operation_message(BackupOperation& operation, std::string text) {
    std::lock_guard lock(operation.stop_error_mutex);
    operation.stop_error = std::move(text);
}

std::optional<std::string> running_operation_summary(const BackupOperation& operation) {
    std::optional<std::string> stop_error;
    {
        std::lock_guard lock(operation.stop_error_mutex);
        stop_error = operation.stop_error;
    }
    // The label's lock is taken only after the stop error's is released: never two text locks at once.
    if (!stop_error) {
        return std::nullopt;
    }
    return fmt::format("{}: {}", operation_label(operation), *stop_error);
}

Status mark_operation_committed(BackupOperation& operation) {
    std::lock_guard lock(operation.state_mutex);
    // Only an earlier cancellation fails this step; committing a second time succeeds again.
    if (operation.cancelled.load()) {
        return fail(ErrorKind::BackupCancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT));
    }
    operation.committed.store(true);
    return {};
}

void mark_operation_finished(BackupOperation& operation) {
    std::lock_guard lock(operation.state_mutex);
    operation.finished = true;
    operation.finished_signal.notify_all();
}

bool cancel_operation_for_sign_out(BackupOperation& operation) {
    std::lock_guard lock(operation.state_mutex);
    // With two sign-outs racing, the second finds `cancelled` set and gets false, so just one of
    // them counts the cancellation as its own.
    if (operation.finished || operation.committed.load() || operation.cancelled.load()) {
        return false;
    }
    operation.cancelled.store(true);
    // Stop callbacks run on this thread inside request_stop, while state_mutex is held, so a
    // callback on this token must not lock the same operation's state_mutex.
    operation.cancel_source.request_stop();
    operation.cancel_signal.notify_all();
    return true;
}

void wait_operation_finished(BackupOperation& operation) {
    std::unique_lock lock(operation.state_mutex);
    // Returns at once if the flag is already set; otherwise the wait gives up the mutex, which
    // mark_operation_finished needs to set it.
    operation.finished_signal.wait(lock, [&operation] { return operation.finished; });
}

bool wait_operation_finished_until(BackupOperation& operation, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(operation.state_mutex);
    // The flag is tested even when the deadline has already passed, so an operation that finished
    // earlier still gives true.
    return operation.finished_signal.wait_until(lock, deadline, [&operation] { return operation.finished; });
}

bool wait_operation_cancelled(BackupOperation& operation, const CancelToken& stop) {
    std::unique_lock lock(operation.state_mutex);
    return wait_or_cancel(operation.cancel_signal, lock, stop, [&operation] { return operation.cancelled.load(); });
}

CancelToken operation_cancel_token(const BackupOperation& operation) {
    return operation.cancel_source.get_token();
}

} // namespace hoardline
