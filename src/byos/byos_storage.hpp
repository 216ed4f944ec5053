#pragma once

#include "common/error.hpp"
#include "kopia/kopia_runner.hpp"
#include "records/repo_session.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// The file inside a drive vault's folder that ties the folder to its vault: the marker id and a line feed.
inline constexpr const char* VAULT_MARKER_FILE_NAME = ".hoardline-vault-id";

inline constexpr std::string_view BYOS_KEY_MISMATCH =
    "REPOSITORY_KEY_MISMATCH: This bucket cannot be unlocked with the current account key. No backup data was "
    "changed.";
inline constexpr std::string_view BYOS_CREDENTIALS_INVALID =
    "BYOS_CREDENTIALS_INVALID: Check the bucket access key and permissions";
inline constexpr std::string_view BYOS_BUCKET_NOT_FOUND =
    "BYOS_BUCKET_NOT_FOUND: Create the bucket or check its name and region";
inline constexpr std::string_view EXTERNAL_DRIVE_MISSING =
    "EXTERNAL_DRIVE_MISSING: Connect the drive containing this vault and retry";
inline constexpr std::string_view EXTERNAL_DRIVE_CHANGED =
    "EXTERNAL_DRIVE_CHANGED: This folder is not the original vault. Check the drive before retrying";
inline constexpr std::string_view EXTERNAL_REPOSITORY_MISSING =
    "EXTERNAL_REPOSITORY_MISSING: This drive folder is marked as a vault but its backup repository is missing";

// Nothing for exit code 0; otherwise the fixed text of what Kopia's error output names (the key mismatch, refused
// credentials, a missing bucket), else "BYOS_<stage>_FAILED: " and Kopia's own reason as kopia_error shortens it
// ("BYOS_POLICY_FAILED: Kopia policy failed: …"), or "Check the destination and credentials, then retry" when
// Kopia printed no error.
std::optional<Error> classify_storage_error(const KopiaOutput& output, std::string_view stage);

// The trimmed marker text of the folder, nothing when the folder has no marker file; an unreadable file
// or one that does not hold a UUID is an error.
Result<std::optional<std::string>> read_vault_marker(const std::filesystem::path& folder);

// True when the folder holds a file (links followed) "kopia.repository.f" or "kopia.repository".
bool folder_has_kopia_repository(const std::filesystem::path& folder);

// A bucket session passes at once. A drive vault's folder must exist and carry the session's marker
// (or none, when `allow_unmarked_drive` is set), and a marked folder must hold its repository.
Status check_external_vault_drive(const RepoSession& session, bool allow_unmarked_drive);

// Kopia's storage words of a session: "filesystem" and "--path=<folder>" for a drive vault, else the S3
// arguments of the bucket. Never fails.
std::vector<std::string> repository_storage_args(const RepoSession& session);

} // namespace hoardline
