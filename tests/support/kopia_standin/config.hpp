#pragma once

#include "support/kopia_standin/outcome.hpp"
#include "support/kopia_standin/storage.hpp"

#include <filesystem>
#include <string>

namespace hoardline::kopia_standin {

// The connection file named by --config-file. It holds no password and no storage keys: both come from the
// environment on every run.
struct RepositoryConfig {
    StorageSpec storage;
    std::string cache_directory;
    std::string hostname;
    std::string username;
    std::string description;
};

Outcome<RepositoryConfig> load_config(const std::filesystem::path& path);
Outcome<void> save_config(const std::filesystem::path& path, const RepositoryConfig& config);

std::string local_username();
std::string local_hostname();

inline std::string owner_of(const RepositoryConfig& config) {
    return config.username + "@" + config.hostname;
}

} // namespace hoardline::kopia_standin
