#pragma once

#include "common/error.hpp"
#include "records/repo_session.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace hoardline {

// The folder the user chose as a drive vault, as stored in the vault's endpoint: trimmed, absolute, resolved by
// the system (links followed), a folder inside a drive (not "/" nor a mount point) and not on a network mount.
Result<std::string> normalize_vault_folder(std::string_view folder);

// Writes the marker of a new drive vault when its folder has none, then checks the drive. The marker appears
// whole or not at all: it is written to a temporary file, flushed and renamed into place, never over a marker
// that appeared meanwhile.
Status ensure_vault_marker(const RepoSession& session);

// Refuses a backup source that is a drive session's vault folder, lies inside it or holds it.
Status ensure_source_outside_vault(std::string_view source_path, const RepoSession& session);

// True when `path` is `folder` or lies below it, comparing whole components of both canonical forms.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& folder);

} // namespace hoardline
