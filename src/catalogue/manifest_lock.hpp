#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>

namespace hoardline {

// An engine's one lock (`Engine::manifest_lock`) around every edit of the service's snapshot catalogue,
// whatever the account: held from before the fetch until the last upload attempt, so two edits never
// overwrite each other. It also says how many are waiting for it, so that an edit queued behind another can
// be seen.
struct ManifestLock {
public:
    void lock() {
        waiting_.fetch_add(1);
        mutex_.lock();
        waiting_.fetch_sub(1);
    }
    bool try_lock() { return mutex_.try_lock(); }
    void unlock() { mutex_.unlock(); }
    std::size_t waiting() const { return waiting_.load(); }

private:
    std::mutex mutex_;
    std::atomic<std::size_t> waiting_{0};
};

} // namespace hoardline
