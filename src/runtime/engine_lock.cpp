#include "runtime/engine_lock.hpp"

#include <utility>

namespace hoardline {

SharedPermit& SharedPermit::operator=(SharedPermit&& other) noexcept {
    if (this != &other) {
        if (lock_ != nullptr) {
            lock_->release_shared();
        }
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

SharedPermit::~SharedPermit() {
    if (lock_ != nullptr) {
        lock_->release_shared();
    }
}

ExclusivePermit& ExclusivePermit::operator=(ExclusivePermit&& other) noexcept {
    if (this != &other) {
        if (lock_ != nullptr) {
            lock_->release_exclusive();
        }
        lock_ = std::exchange(other.lock_, nullptr);
    }
    return *this;
}

ExclusivePermit::~ExclusivePermit() {
    if (lock_ != nullptr) {
        lock_->release_exclusive();
    }
}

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
    ++waiting_writers_;
    bool granted = wait_or_cancel(released_, lock, token, [this] { return !writer_ && readers_ == 0; });
    --waiting_writers_;
    if (!granted) {
        return std::nullopt;
    }
    writer_ = true;
    return ExclusivePermit(this);
}

void EngineLock::release_shared() noexcept {
    {
        std::lock_guard lock(mutex_);
        --readers_;
    }
    released_.notify_all();
}

void EngineLock::release_exclusive() noexcept {
    {
        std::lock_guard lock(mutex_);
        writer_ = false;
    }
    released_.notify_all();
}

EngineLock& engine_lock() {
    // Never destroyed: permits may still be given back while the process ends.
    static EngineLock* const instance = new EngineLock();
    return *instance;
}

} // namespace hoardline
