/*
 * Picks the data folder from the environment and gives folders and files owner-only permissions.
 * Choosing a path touches nothing on disk; creating it is a separate call that makes each missing
 * level, then tightens the last one. Files are handled through one open descriptor. What belongs
 * to another user is left unchanged and still counts as success.
 */
#include "platform/data_dir.hpp"

#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace hoardline {
namespace {

// The XDG rules ignore relative values; a relative HOME is treated the same way.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails here too, since its first character is the terminating zero.
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

// Only the owner may grant itself less; another user's folder is left for them.
Status tighten_owned_dir(const std::filesystem::path& dir) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0) {
        return failf("{}: {}", dir.string(), std::strerror(errno));
    }
    // The mask drops the file type and the setuid, setgid and sticky bits, so only the nine
    // permission bits are compared.
    if (st.st_uid != ::geteuid() || (st.st_mode & 0777) == 0700) {
        return {};
    }
    if (::chmod(dir.c_str(), 0700) != 0) {
        return failf("{}: {}", dir.string(), std::strerror(errno));
    }
    return {};
}

Status make_one_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
        return {};
    }
    // Saved at once, because the stat below may overwrite errno.
    int err = errno;
    struct stat st {};
    // stat follows links, so a link to a folder is accepted, as is a folder another process made a
    // moment ago.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return {};
    }
    if (err == EEXIST) {
        return failf("{} exists and is not a folder", dir.string());
    }
    return failf("{}: {}", dir.string(), std::strerror(err));
}

} // namespace

std::filesystem::path app_data_dir() {
    if (auto xdg = absolute_env("XDG_DATA_HOME")) {
        return *xdg / DATA_DIR_NAME;
    }
    if (auto home = absolute_env("HOME")) {
        return *home / ".local" / "share" / DATA_DIR_NAME;
    }
    return std::filesystem::path(".") / DATA_DIR_NAME;
}

Status create_data_dir(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return fail("The data folder path is empty");
    }
    // Walk down from the first component so that each missing level gets 0700, not the umask default.
    std::filesystem::path partial;
    for (const auto& part : dir.lexically_normal()) {
        partial /= part;
        // These parts name nothing to create, but they are already joined to the partial path, so
        // "../a" makes only "../a".
        if (part.empty() || part == "/" || part == "." || part == "..") {
            continue;
        }
        if (auto st = make_one_dir(partial); !st) {
            return st;
        }
    }
    return tighten_owned_dir(dir);
}

Status make_private_file(const std::filesystem::path& file, bool create) {
    const int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | (create ? O_CREAT : 0);
    UniqueFd fd(::open(file.c_str(), flags, 0600));
    if (!fd) {
        if (errno == ENOENT && !create) {
            return {};
        }
        return failf("{}: {}", file.string(), std::strerror(errno));
    }
    struct stat st {};
    // Checking and changing through the descriptor keeps both on the file that was opened, even if
    // the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        return failf("{}: {}", file.string(), std::strerror(errno));
    }
    if (st.st_uid == ::geteuid() && (st.st_mode & 0777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
        return failf("{}: {}", file.string(), std::strerror(errno));
    }
    return {};
}

} // namespace hoardline
