#include "platform/data_dir.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sys/stat.h>

namespace hoardline {
namespace {

// The XDG rules ignore relative values; a relative HOME is treated the same way.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

Status make_one_dir(const std::filesystem::path& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) {
        return {};
    }
    int err = errno;
    struct stat st {};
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
        if (part.empty() || part == "/" || part == "." || part == "..") {
            continue;
        }
        if (auto st = make_one_dir(partial); !st) {
            return st;
        }
    }
    return {};
}

} // namespace hoardline
