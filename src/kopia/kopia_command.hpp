#pragma once

#include "common/error.hpp"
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
// Kopia's log files, which name every path backed up or restored: in the session's folder, which they go with,
// never in the user's own cache folder.
inline constexpr const char* KOPIA_LOG_DIR_NAME = "logs";
// Kopia's global flag that keeps a write command (snapshot create and delete, policy set) from running the
// repository's maintenance at its end: the managed vault's maintenance is the program's own, and a failed automatic
// one would fail a snapshot that was saved.
inline constexpr const char* KOPIA_NO_AUTO_MAINTENANCE = "--no-auto-maintenance";

// <data>/kopia/repositories, where every repository's folder lives. Pure.
std::filesystem::path kopia_repositories_dir(const std::filesystem::path& data_dir);

// The repository's own folder: <data>/kopia/repositories/<slug>-<hash>, where the slug is the bucket's
// ASCII letters, digits, '_' and '-' (at most 48, else "repository") and the hash the first 20 hex digits
// of SHA-256(endpoint, 0, bucket, 0, prefix). Pure; touches nothing on disk.
std::filesystem::path kopia_repository_dir(const std::filesystem::path& data_dir, const RepoSession& target);

// One repository session's own folder inside the repository's: "session-" and the first 20 hex digits of
// SHA-256(mode, 0, access key id). Kopia writes the storage keys into its connection file and signs with them,
// and removes the file and its cache after a failed connect, so a session with other keys (a restore beside a
// running backup, another mode of a customer vault) never shares either. Pure.
std::filesystem::path kopia_session_dir(const std::filesystem::path& data_dir, const RepoSession& target);
// Whether a folder name is one kopia_session_dir makes: "session-" and 20 lower-case hex digits.
bool is_kopia_session_dir_name(std::string_view name);
// "repository.config" and "cache" in the session's folder.
std::filesystem::path kopia_config_file(const std::filesystem::path& data_dir, const RepoSession& target);
std::filesystem::path kopia_cache_dir(const std::filesystem::path& data_dir, const RepoSession& target);

// Whom Kopia files a connection's snapshots under (a snapshot's source "userName" and "host"): the "username" and
// "hostname" Kopia wrote into the connection file at connect.
struct KopiaClient {
    std::string username;
    std::string hostname;
};
// Fails with "Failed to read Kopia repository config: …", "Invalid Kopia repository config: …" or "Kopia repository
// username|hostname is missing".
Result<KopiaClient> kopia_client_of(const std::filesystem::path& config_file);

// What Kopia inherits of the host's environment: PATH, HOME, TMPDIR, the locale (LANG, LANGUAGE, LC_*), the
// network settings (HTTPS_PROXY, HTTP_PROXY, NO_PROXY in either case, SSL_CERT_FILE, SSL_CERT_DIR) and the
// program's own HOARDLINE_* settings. Nothing else: a user's AWS_* or KOPIA_* variables would change what Kopia
// connects with.
Environment kopia_environment(const Environment& host);

// Appends "--" and then the values, so that an outside snapshot id, object id or path is never read as an
// option, whatever it begins with.
void append_positionals(std::vector<std::string>& args, std::initializer_list<std::string_view> values);
void append_positionals(std::vector<std::string>& args, const std::vector<std::string>& values);

// Every Kopia start is prepared here: the resolved executable; "--config-file", the session's
// "repository.config", then `args`, and for a reader session's "repository connect" KOPIA_READER_CACHE_ARGS
// (each once; a road may pass them itself); the host's environment as kopia_environment keeps it, with KOPIA_PASSWORD,
// KOPIA_LOG_DIR (the session's "logs"), KOPIA_CACHE_DIRECTORY unless it is a reader session (is_reader_session)
// and, for bucket storage only, the AWS_ keys on top. Creates the session's folder (mode
// 0700, with its parents) on the way; a failure to create it is left for Kopia to report.
ChildLaunch kopia_command(const KopiaHost& host, const std::vector<std::string>& args, std::string_view password,
                          const RepoSession& target);

} // namespace hoardline
