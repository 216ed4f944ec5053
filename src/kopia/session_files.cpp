#include "kopia/session_files.hpp"

#include <map>
#include <mutex>
#include <system_error>

namespace hoardline {
namespace {

struct SessionFolders {
    std::mutex mutex;
    std::map<std::filesystem::path, std::weak_ptr<const KopiaSessionFiles>> held;
};

SessionFolders& folders() {
    // Never destroyed: holds released by work still finishing at exit may reach it.
    static auto* instance = new SessionFolders();
    return *instance;
}

} // namespace

KopiaSessionFiles::~KopiaSessionFiles() {
    SessionFolders& all = folders();
    // Removed under the lock: a new hold on the same folder waits until it is gone, and one taken before this
    // hold got here keeps the folder.
    std::lock_guard lock(all.mutex);
    auto it = all.held.find(dir_);
    if (it != all.held.end() && !it->second.expired()) {
        return;
    }
    if (it != all.held.end()) {
        all.held.erase(it);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

KopiaSessionHold hold_session_files(const std::filesystem::path& dir) {
    SessionFolders& all = folders();
    std::lock_guard lock(all.mutex);
    if (auto existing = all.held[dir].lock()) {
        return existing;
    }
    auto hold = std::make_shared<const KopiaSessionFiles>(dir);
    all.held[dir] = hold;
    return hold;
}

} // namespace hoardline
