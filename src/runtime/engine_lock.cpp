/*
 * Grants shared and exclusive permits by counting under one mutex, which guards the counts and not
 * the work done under a permit. Destroying a permit ends in give_back, which wakes the waiting
 * writers to check the counts again.
 */
#include "runtime/engine_lock.hpp"

#include <utility>

namespace hoardline {

std::optional<SharedPermit> EngineLock::try_shared() {
    std::lock_guard lock(mutex_);
    if (writer_ || waiting_writers_ > 0) {
        return std::nullopt;
    }
    ++readers_;
    return SharedPermit(this);
}

std::optional<ExclusivePermit> EngineLock::try_exclusive() {
    std::lock_guard lock(mutex_);
    if (writer_ || readers_ > 0 || waiting_writers_ > 0) {
        return std::nullopt;
    }
    writer_ = true;
    return ExclusivePermit(this);
}

ExclusivePermit EngineLock::lock_exclusive() {
    // A token that can never be cancelled: the wait only ends with the permit.
    return *lock_exclusive(CancelToken{});
}

std::optional<ExclusivePermit> EngineLock::lock_exclusive(const CancelToken& token) {
    if (token.cancelled()) {
        return std::nullopt;
    }
    std::unique_lock lock(mutex_);
    // Counted before the wait so that try_shared refuses newcomers and readers_ can only fall
    // until this writer has its turn.
    ++waiting_writers_;
    bool granted = wait_or_cancel(released_, lock, token, [this] { return !writer_ && readers_ == 0; });
    --waiting_writers_;
    if (!granted) {
        // Leaving needs no notification: the condition other writers wait on does not look at
        // waiting_writers_.
        return std::nullopt;
    }
    writer_ = true;
    return ExclusivePermit(this);
}

void EngineLock::give_back(PermitSide side) noexcept {
    {
        std::lock_guard lock(mutex_);
        if (side == PermitSide::Shared) {
            --readers_;
        } else {
            writer_ = false;
        }
    }
    released_.notify_all();
}

} // namespace hoardline
