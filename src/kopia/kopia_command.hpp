#pragma once

#include "kopia/kopia_host.hpp"
#include "platform/child_process.hpp"
#include "records/repo_session.hpp"

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

inline constexpr const char* KOPIA_CONFIG_FILE_NAME = "repository.config";
inline constexpr const char* KOPIA_CACHE_DIR_NAME = "cache";

// The repository's own folder: <data>/kopia/repositories/<slug>-<hash>, where the slug is the bucket's
// ASCII letters, digits, '_' and '-' (at most 48, else "repository") and the hash the first 20 hex digits
// of SHA-256(endpoint, 0, bucket, 0, prefix). Pure; touches nothing on disk.
std::filesystem::path kopia_repository_dir(const std::filesystem::path& data_dir, const RepoSession& target);

// Every Kopia start is prepared here: the resolved executable; "--config-file", the repository's
// "repository.config", then `args`; the host's environment with KOPIA_PASSWORD, KOPIA_CACHE_DIRECTORY and,
// for bucket storage only, the AWS_ keys on top. Creates the repository folder (mode 0700) on the way; a
// failure to create it is left for Kopia to report.
// Appends "--" and then the values, so that an outside snapshot id, object id or path is never read as an
// option, whatever it begins with.
void append_positionals(std::vector<std::string>& args, std::initializer_list<std::string_view> values);
void append_positionals(std::vector<std::string>& args, const std::vector<std::string>& values);

ChildSpec kopia_command(const KopiaHost& host, const std::vector<std::string>& args, std::string_view password,
                        const RepoSession& target);

} // namespace hoardline
