/*
 * Shares ownership of session folders on disk and deletes a folder along with its last hold. The
 * registry maps each path to a weak pointer, so it can find a live hold without keeping it alive.
 * Taking a hold, giving up the last one and clearing leftovers all lock the same mutex, so none of
 * them sees another's half-done work. That mutex is not recursive: a last hold must not be dropped
 * while it is locked.
 */
#include "kopia/session_files.hpp"

#include "kopia/kopia_command.hpp"

#include <map>
#include <mutex>
#include <system_error>
#include <vector>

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
    // This hold's own pointer has expired by the time its destructor runs, so a live one belongs
    // to a newer hold on the folder.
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
    // Indexing adds an empty pointer for a new path; lock() gives null for that as for an expired
    // one.
    if (auto existing = all.held[dir].lock()) {
        return existing;
    }
    auto hold = std::make_shared<const KopiaSessionFiles>(dir, folders.registry_);
    all.held[dir] = hold;
    return hold;
}

void remove_unheld_session_files(KopiaSessionFolders& folders, const std::filesystem::path& repository_dir) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(repository_dir, error))) {
        return;
    }
    SessionFolderRegistry& all = *folders.registry_;
    // Under the lock: a hold taken meanwhile waits, and Kopia only runs in a folder once it is held.
    std::lock_guard lock(all.mutex);
    // Collected first, so that the folder is not changed while the iterator walks it.
    std::vector<fs::path> unheld;
    for (auto it = fs::directory_iterator(repository_dir, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
        const fs::path dir = repository_dir / it->path().filename();
        std::error_code kind_error;
        // is_directory follows links, so a link to a folder has to be ruled out separately.
        if (!is_kopia_session_dir_name(dir.filename().string()) || !it->is_directory(kind_error) ||
            it->is_symlink(kind_error)) {
            continue;
        }
        // Paths are compared by their spelling, not by the file they reach, so repository_dir must
        // be written as it was when the hold was taken.
        if (auto held = all.held.find(dir); held != all.held.end() && !held->second.expired()) {
            continue;
        }
        unheld.push_back(dir);
    }
    for (const fs::path& dir : unheld) {
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
    std::error_code ignored;
    if (fs::is_empty(repository_dir, ignored) && !ignored) {
        fs::remove(repository_dir, ignored);
    }
}

void sweep_unheld_session_files(KopiaSessionFolders& folders, const std::filesystem::path& data_dir) {
    namespace fs = std::filesystem;
    const fs::path root = kopia_repositories_dir(data_dir);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(root, error))) {
        return;
    }
    // Listed first, since the call below may remove the repository folder itself. That call locks
    // the registry, so no lock may be held here.
    std::vector<fs::path> repositories;
    for (auto it = fs::directory_iterator(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
        repositories.push_back(root / it->path().filename());
    }
    for (const fs::path& repository : repositories) {
        remove_unheld_session_files(folders, repository);
    }
}

} // namespace hoardline
