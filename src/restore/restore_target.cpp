#include "restore/restore_target.hpp"

#include "catalogue/source_names.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/uuid.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace hoardline {

namespace {

// The last component of `filename` by the same rules as source names, but a component that is not
// valid UTF-8 is kept with replacement characters instead of dropped.
std::string restored_item_name(std::string_view filename) {
    if (auto name = windows_final_component(filename)) {
        return *name;
    }
    std::string lossy = to_valid_utf8(filename);
    if (lossy != filename) {
        if (auto name = windows_final_component(lossy)) {
            return *name;
        }
    }
    return std::string(DEFAULT_RESTORED_NAME);
}

// Opens the folder `name` in `parent` (never through a symbolic link) and makes it ours to empty first: a restored
// read-only folder would otherwise keep its contents, and an unreadable one could not even be listed.
int open_writable_directory(int parent, const char* name) {
    const int handle = ::openat(parent, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (handle < 0) {
        return -1;
    }
    // The handle names the folder itself, so the change of mode cannot reach through a link.
    static_cast<void>(::chmod(fmt::format("/proc/self/fd/{}", handle).c_str(), S_IRWXU));
    const int fd = ::openat(handle, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(handle);
    return fd;
}

// Empties the directory open as `fd` (taken over) without following any symbolic link.
void remove_directory_contents(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    while (dirent* entry = ::readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        if (::unlinkat(::dirfd(dir), entry->d_name, 0) == 0) {
            continue;
        }
        int child = open_writable_directory(::dirfd(dir), entry->d_name);
        if (child >= 0) {
            remove_directory_contents(child);
            ::unlinkat(::dirfd(dir), entry->d_name, AT_REMOVEDIR);
        }
    }
    ::closedir(dir);
}

bool absent(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// The move for file systems that refuse RENAME_NOREPLACE (NFS, FUSE): a folder's target name is claimed first with
// an exclusive mkdir, and the plain rename then replaces only that empty folder of ours, so anything that is already
// there, or appears meanwhile (an entry in the claimed folder included), makes it fail rather than be replaced.
int move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(from, error))) {
        // A restored file: a hard link fails on any existing name.
        return ::link(from.c_str(), to.c_str()) == 0 ? ::unlink(from.c_str()) : -1;
    }
    if (::mkdir(to.c_str(), S_IRWXU) != 0) {
        return -1;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) {
        return 0;
    }
    const int code = errno;
    ::rmdir(to.c_str());
    errno = code;
    return -1;
}

bool is_direct_temporary_child(const std::filesystem::path& destination, const std::filesystem::path& temporary) {
    if (destination / temporary.filename() != temporary) {
        return false;
    }
    std::string name = temporary.filename().string();
    return std::ranges::any_of(std::array{RESTORE_TEMP_PREFIX, VAULT_RESTORE_PREFIX}, [&](std::string_view prefix) {
        return name.starts_with(prefix) && name.size() > prefix.size();
    });
}

} // namespace

Result<RestoreTarget> restore_target(const std::filesystem::path& destination, std::string_view filename) {
    auto uuid = new_uuid_v4();
    if (!uuid) {
        return fail(std::move(uuid.error()));
    }
    RestoreTarget out;
    out.item_name = restored_item_name(filename);
    out.target = destination / out.item_name;
    out.temporary = destination / fmt::format("{}{}", RESTORE_TEMP_PREFIX, *uuid);
    return out;
}

int rename_no_replace(const char* from, const char* to) {
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

Status finalize_restore(const std::filesystem::path& destination, const RestoreTarget& paths, NoReplaceRename rename) {
    // RENAME_NOREPLACE: a target that appeared during the restore is never replaced.
    if (rename(paths.temporary.c_str(), paths.target.c_str()) == 0) {
        return {};
    }
    int code = errno;
    if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
        if (move_without_replacing(paths.temporary, paths.target) == 0) {
            return {};
        }
        code = errno;
    }
    remove_restore_temporary(destination, paths.temporary);
    return failf("Failed to finalize restore: {}", std::error_code(code, std::system_category()).message());
}

bool remove_restore_temporary(const std::filesystem::path& destination, const std::filesystem::path& temporary) {
    if (!is_direct_temporary_child(destination, temporary)) {
        return true;
    }
    int parent = ::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) {
        return absent(temporary);
    }
    std::string name = temporary.filename().string();
    if (::unlinkat(parent, name.c_str(), 0) != 0) {
        int dir = open_writable_directory(parent, name.c_str());
        if (dir >= 0) {
            remove_directory_contents(dir);
            ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        }
    }
    ::close(parent);
    return absent(temporary);
}

void note_unfinished_restore(AppStateWrapper& state, const UnfinishedRestore& restore) {
    if (Status noted = record_unfinished_restore(state.lock()->store, restore); !noted) {
        log_message("restore", "the temporary folder of this restore could not be noted: {}",
                    noted.error().full_text());
    }
}

void drop_unfinished_restore(AppStateWrapper& state, const UnfinishedRestore& restore) {
    if (Status dropped = forget_unfinished_restore(state.lock()->store, restore.temporary); !dropped) {
        log_message("restore", "a finished restore stays noted as unfinished: {}", dropped.error().full_text());
    }
}

void remove_unfinished_restores(AppStateWrapper& state) {
    auto unfinished = list_unfinished_restores(state.lock()->store);
    if (!unfinished) {
        log_message("restore", "unfinished restores could not be listed: {}", unfinished.error().full_text());
        return;
    }
    for (const UnfinishedRestore& restore : *unfinished) {
        // Only a direct child with our prefix is ever removed, whatever the row says; a folder still there stays
        // noted, so the next start tries again.
        if (remove_restore_temporary(restore.destination, restore.temporary)) {
            drop_unfinished_restore(state, restore);
        } else {
            log_message("restore", "the temporary folder of an unfinished restore could not be removed yet");
        }
    }
}

} // namespace hoardline
