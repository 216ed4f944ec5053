#include "kopia/session_files.hpp"

#include <map>
#include <mutex>
#include <system_error>

namespace hoardline {

struct SessionFolderRegistry {
    std::mutex mutex;
    std::map<std::filesystem::path, std::weak_ptr<const KopiaSessionFiles>> held;
};

KopiaSessionFiles::~KopiaSessionFiles() {
    SessionFolderRegistry& all = *registry_;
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

KopiaSessionFolders::KopiaSessionFolders() : registry_(std::make_shared<SessionFolderRegistry>()) {}

KopiaSessionHold hold_session_files(KopiaSessionFolders& folders, const std::filesystem::path& dir) {
    SessionFolderRegistry& all = *folders.registry_;
    std::lock_guard lock(all.mutex);
    if (auto existing = all.held[dir].lock()) {
        return existing;
    }
    auto hold = std::make_shared<const KopiaSessionFiles>(dir, folders.registry_);
    all.held[dir] = hold;
    return hold;
}

} // namespace hoardline
