#pragma once

#include "support/kopia_standin/outcome.hpp"
#include "support/kopia_standin/storage.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace hoardline::kopia_standin {

// The connection file named by --config-file. It holds no password (that comes from KOPIA_PASSWORD on every run),
// but bucket storage keeps its keys in it, as the tool's does. The cache folder is kept relative to the file's
// folder and read back as an absolute path.
struct RepositoryConfig {
    StorageTarget storage;
    std::string cache_directory;
    std::string hostname;
    std::string username;
    std::string description;
    // The content cache's soft and hard limits as connect was given them (--content-cache-size-mb,
    // --content-cache-size-limit-mb); the tool's default soft limit and no hard one otherwise.
    std::optional<std::uint64_t> content_cache_bytes;
    std::optional<std::uint64_t> content_cache_limit_bytes;
};

Outcome<RepositoryConfig> load_config(const std::filesystem::path& path);
Outcome<void> save_config(const std::filesystem::path& path, const RepositoryConfig& config);
// What a connect that cannot open the repository it just wrote down does: removes the connection file, its
// maintenance lock and the cache folder it names.
void disconnect(const std::filesystem::path& path, const RepositoryConfig& config);

std::string local_username();
std::string local_hostname();

inline std::string owner_of(const RepositoryConfig& config) {
    return config.username + "@" + config.hostname;
}

} // namespace hoardline::kopia_standin
