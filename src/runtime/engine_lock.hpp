#pragma once

#include "runtime/cancel_token.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace hoardline {

class EngineLock;

// A shared permit of an EngineLock; giving it back is its destruction. The lock must outlive it.
class SharedPermit {
public:
    SharedPermit(SharedPermit&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    SharedPermit& operator=(SharedPermit&& other) noexcept;
    SharedPermit(const SharedPermit&) = delete;
    SharedPermit& operator=(const SharedPermit&) = delete;
    ~SharedPermit();

private:
    friend class EngineLock;
    explicit SharedPermit(EngineLock* lock) noexcept : lock_(lock) {}
    EngineLock* lock_;
};

// The exclusive permit of an EngineLock; giving it back is its destruction.
class ExclusivePermit {
public:
    ExclusivePermit(ExclusivePermit&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    ExclusivePermit& operator=(ExclusivePermit&& other) noexcept;
    ExclusivePermit(const ExclusivePermit&) = delete;
    ExclusivePermit& operator=(const ExclusivePermit&) = delete;
    ~ExclusivePermit();

private:
    friend class EngineLock;
    explicit ExclusivePermit(EngineLock* lock) noexcept : lock_(lock) {}
    EngineLock* lock_;
};

// A writer-preferring read/write lock that guards no value, only the right to do engine work.
// Permits may be given back on any thread, which std::shared_mutex does not allow.
class EngineLock {
public:
    EngineLock() = default;
    EngineLock(const EngineLock&) = delete;
    EngineLock& operator=(const EngineLock&) = delete;

    // Refused while anyone holds the exclusive permit or waits for it.
    std::optional<SharedPermit> try_shared();
    // Refused while any permit is held or a writer waits for its turn.
    std::optional<ExclusivePermit> try_exclusive();
    // Waits for the exclusive permit; from the moment it waits, new shared permits are refused.
    ExclusivePermit lock_exclusive();
    // As above; nothing (and no trace left) when the token is cancelled first.
    std::optional<ExclusivePermit> lock_exclusive(const CancelToken& token);

private:
    friend class SharedPermit;
    friend class ExclusivePermit;
    void release_shared() noexcept;
    void release_exclusive() noexcept;

    std::mutex mutex_;
    std::condition_variable_any released_;
    std::size_t readers_ = 0;
    std::size_t waiting_writers_ = 0;
    bool writer_ = false;
};

// The process-wide engine lock, created on first use and never destroyed.
EngineLock& engine_lock();

} // namespace hoardline
