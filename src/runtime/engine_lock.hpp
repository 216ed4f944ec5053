#pragma once

#include "runtime/cancel_token.hpp"

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace hoardline {

class EngineLock;

enum class PermitSide { Shared, Exclusive };

// A permit of an EngineLock; giving it back is its destruction. The lock must outlive it.
template <PermitSide SIDE> class EnginePermit {
public:
    EnginePermit(EnginePermit&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    EnginePermit& operator=(EnginePermit&& other) noexcept {
        if (this != &other) {
            release();
            lock_ = std::exchange(other.lock_, nullptr);
        }
        return *this;
    }
    EnginePermit(const EnginePermit&) = delete;
    EnginePermit& operator=(const EnginePermit&) = delete;
    ~EnginePermit() { release(); }

private:
    friend class EngineLock;
    explicit EnginePermit(EngineLock* lock) noexcept : lock_(lock) {}
    void release() noexcept;
    EngineLock* lock_;
};

using SharedPermit = EnginePermit<PermitSide::Shared>;
using ExclusivePermit = EnginePermit<PermitSide::Exclusive>;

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
    template <PermitSide> friend class EnginePermit;
    void give_back(PermitSide side) noexcept;

    std::mutex mutex_;
    std::condition_variable_any released_;
    std::size_t readers_ = 0;
    std::size_t waiting_writers_ = 0;
    bool writer_ = false;
};

template <PermitSide SIDE> void EnginePermit<SIDE>::release() noexcept {
    if (lock_ != nullptr) {
        std::exchange(lock_, nullptr)->give_back(SIDE);
    }
}

} // namespace hoardline
