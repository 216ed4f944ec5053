#pragma once

#include <mutex>
#include <utility>

namespace hoardline {

// Where a lower module finds the callbacks a higher one installs when the engine is built: the one way the
// back end binds late. `Hooks` is a struct of std::function members; until install, every member is empty.
// Safe from any thread: install may race with readers, who get the old or the new hooks whole.
template <typename Hooks> class HookSlot {
public:
    HookSlot() = default;
    HookSlot(const HookSlot&) = delete;
    HookSlot& operator=(const HookSlot&) = delete;

    void install(Hooks hooks) {
        std::lock_guard lock(mutex_);
        hooks_ = std::move(hooks);
    }

    // A copy, so that a caller runs the hooks without holding the slot's lock.
    Hooks installed() const {
        std::lock_guard lock(mutex_);
        return hooks_;
    }

private:
    mutable std::mutex mutex_;
    Hooks hooks_;
};

} // namespace hoardline
