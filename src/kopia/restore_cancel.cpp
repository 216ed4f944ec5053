#include "kopia/restore_cancel.hpp"

namespace hoardline {

void request_restore_cancel(CancelledRestores& cancels, std::string_view key) {
    std::lock_guard lock(cancels.mutex_);
    cancels.keys_.emplace(key);
}

bool restore_cancel_requested(const CancelledRestores& cancels, std::string_view key) {
    std::lock_guard lock(cancels.mutex_);
    ++cancels.looks_;
    return cancels.keys_.contains(key);
}

std::size_t CancelledRestores::looks() const {
    std::lock_guard lock(mutex_);
    return looks_;
}

Status ensure_restore_not_cancelled(const CancelledRestores& cancels, std::string_view key) {
    if (restore_cancel_requested(cancels, key)) {
        return fail(ErrorKind::RestoreCancelled, std::string(RESTORE_CANCELLED));
    }
    return {};
}

void clear_restore_cancel(CancelledRestores& cancels, std::string_view key) {
    std::lock_guard lock(cancels.mutex_);
    if (auto it = cancels.keys_.find(key); it != cancels.keys_.end()) {
        cancels.keys_.erase(it);
    }
}

} // namespace hoardline
