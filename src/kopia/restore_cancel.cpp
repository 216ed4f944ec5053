/*
 * Registers each running restore's stop callback in a shared multimap while its hold lives, so
 * that a request for the key can reach it. One mutex guards the map and the id counter. Several
 * restores may share a key, and a request then stops each of them.
 */
#include "kopia/restore_cancel.hpp"

#include <utility>
#include <vector>

namespace hoardline {

RestoreCancelHold::RestoreCancelHold(CancelledRestores& cancels, std::string_view key, std::function<void()> stop)
    : cancels_(&cancels) {
    std::lock_guard lock(cancels.mutex_);
    id_ = cancels.next_++;
    cancels.running_.emplace(std::string(key), std::pair(id_, std::move(stop)));
}

RestoreCancelHold::RestoreCancelHold(RestoreCancelHold&& other) noexcept
    : cancels_(std::exchange(other.cancels_, nullptr)), id_(other.id_) {}

RestoreCancelHold::~RestoreCancelHold() {
    if (cancels_ == nullptr) {
        return;
    }
    std::lock_guard lock(cancels_->mutex_);
    // Matched by id, not key: erasing the key would also drop other restores registered under it.
    std::erase_if(cancels_->running_, [this](const auto& entry) { return entry.second.first == id_; });
}

void request_restore_cancel(CancelledRestores& cancels, std::string_view key) {
    std::vector<std::function<void()>> stops;
    {
        std::lock_guard lock(cancels.mutex_);
        auto [first, last] = cancels.running_.equal_range(key);
        for (auto it = first; it != last; ++it) {
            // Copied, because the entry may be erased once the lock is released.
            stops.push_back(it->second.second);
        }
    }
    // Outside the lock: a stop wakes the restore, which may end and give up its hold at once.
    for (const auto& stop : stops) {
        stop();
    }
}

} // namespace hoardline
