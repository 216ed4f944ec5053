#include "kopia/restore_cancel.hpp"

#include <mutex>
#include <set>
#include <string>

namespace hoardline {
namespace {

struct CancelledRestoreSet {
    std::mutex mutex;
    std::set<std::string, std::less<>> keys;
};

CancelledRestoreSet& cancelled_restores() {
    static CancelledRestoreSet set;
    return set;
}

} // namespace

void request_restore_cancel(std::string_view key) {
    auto& set = cancelled_restores();
    std::lock_guard lock(set.mutex);
    set.keys.emplace(key);
}

bool restore_cancel_requested(std::string_view key) {
    auto& set = cancelled_restores();
    std::lock_guard lock(set.mutex);
    return set.keys.contains(key);
}

Status ensure_restore_not_cancelled(std::string_view key) {
    if (restore_cancel_requested(key)) {
        return fail(std::string(RESTORE_CANCELLED));
    }
    return {};
}

void clear_restore_cancel(std::string_view key) {
    auto& set = cancelled_restores();
    std::lock_guard lock(set.mutex);
    if (auto it = set.keys.find(key); it != set.keys.end()) {
        set.keys.erase(it);
    }
}

} // namespace hoardline
