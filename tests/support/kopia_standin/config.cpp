/*
 * Loads, saves and removes the JSON connection file, and finds the user and host names of this
 * machine. save_config writes the cache folder relative to the file and load_config turns it back
 * into an absolute path, the only form disconnect will delete. The cache limits are written but
 * not read back, so a loaded config has them unset.
 */
#include "support/kopia_standin/config.hpp"

#include "support/kopia_standin/files.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fmt/format.h>
#include <pwd.h>
#include <unistd.h>

namespace hoardline::kopia_standin {

Outcome<RepositoryConfig> load_config(const std::filesystem::path& path) {
    auto value = read_json_file(path);
    if (!value) {
        // Asked only after reading failed, to tell a missing file, meaning not connected, from one
        // that exists but can't be read or parsed.
        if (!std::filesystem::exists(path)) {
            return failure("repository is not connected. See https://kopia.io/docs/repositories/");
        }
        return std::unexpected(value.error());
    }
    try {
        RepositoryConfig config;
        auto storage = storage_from_json(value->at("storage"));
        if (!storage) {
            return std::unexpected(storage.error());
        }
        config.storage = *storage;
        // The "caching" object must be present but may be empty, which is how a config without a
        // cache is saved; the folder then stays empty.
        config.cache_directory = value->at("caching").value("cacheDirectory", "");
        if (!config.cache_directory.empty() && fs::path(config.cache_directory).is_relative()) {
            // For a file in /a/b, a stored "../cache" becomes /a/b/../cache and, normalized,
            // /a/cache.
            config.cache_directory = (path.parent_path() / config.cache_directory).lexically_normal().string();
        }
        config.hostname = value->at("hostname").get<std::string>();
        config.username = value->at("username").get<std::string>();
        config.description = value->value("description", "");
        return config;
    } catch (const nlohmann::json::exception& e) {
        return failure(fmt::format("invalid repository configuration {}: {}", path.string(), e.what()));
    }
}

Outcome<void> save_config(const std::filesystem::path& path, const RepositoryConfig& config) {
    std::string cache = config.cache_directory;
    // Both paths must be absolute for a relative form to be computed; otherwise the folder is
    // written as it stands.
    if (!cache.empty() && fs::path(cache).is_absolute() && fs::path(path).is_absolute()) {
        cache = fs::path(cache).lexically_relative(path.parent_path()).string();
    }
    // The tool's defaults for what the stand-in does not use: cache limits, list cache and format blob cache times.
    constexpr std::uint64_t DEFAULT_CACHE_BYTES = 5'242'880'000;
    constexpr std::uint64_t FORMAT_BLOB_CACHE_NS = 900'000'000'000;
    // A content cache of size 0 is no cache at all: the tool then writes no folder and no sizes.
    nlohmann::ordered_json caching = nlohmann::ordered_json::object();
    // An unset optional differs from 0, so it enters this branch and gets the default size below.
    // Only an explicit 0 leaves the object empty.
    if (config.content_cache_bytes != 0) {
        caching["cacheDirectory"] = cache;
        if (config.content_cache_limit_bytes) {
            caching["contentCacheSizeLimitBytes"] = *config.content_cache_limit_bytes;
        }
        caching["maxCacheSize"] = config.content_cache_bytes.value_or(DEFAULT_CACHE_BYTES);
        caching["maxMetadataCacheSize"] = DEFAULT_CACHE_BYTES;
        caching["maxListCacheDuration"] = 30;
    }
    nlohmann::ordered_json value{{"storage", storage_to_json(config.storage)},
                                 {"caching", caching},
                                 {"hostname", config.hostname},
                                 {"username", config.username},
                                 {"description", config.description},
                                 {"enableActions", false},
                                 {"formatBlobCacheDuration", FORMAT_BLOB_CACHE_NS}};
    if (path.has_parent_path()) {
        if (auto made = make_dirs(path.parent_path()); !made) {
            return made;
        }
    }
    // Bytes that are not valid UTF-8, possible in names and paths, are replaced instead of making
    // dump throw. Mode 0600 limits the file to its owner, as it can hold storage keys.
    return write_file_atomic(path, value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n",
                             0600);
}

void disconnect(const std::filesystem::path& path, const RepositoryConfig& config) {
    std::error_code ec;
    // A relative folder would be resolved against the working directory and could delete something
    // unrelated, so it is left alone. Errors are ignored throughout: whatever can be removed is,
    // and files already gone do no harm.
    if (!config.cache_directory.empty() && fs::path(config.cache_directory).is_absolute()) {
        fs::remove_all(config.cache_directory, ec);
    }
    fs::remove(fs::path(path.string() + ".mlock"), ec);
    fs::remove(path, ec);
}

std::string local_username() {
    // The account database entry of the effective user wins over USER, which is only a fallback
    // that the environment can set freely.
    if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    const char* user = std::getenv("USER");
    return user != nullptr && *user != '\0' ? user : "user";
}

std::string local_hostname() {
    // The array starts zeroed and its last byte is withheld from the call, so the name is
    // terminated even if it was cut short.
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

} // namespace hoardline::kopia_standin
