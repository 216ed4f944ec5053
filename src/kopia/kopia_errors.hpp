#pragma once

#include "common/error.hpp"
#include "kopia/kopia_runner.hpp"

#include <cstddef>
#include <optional>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view REPOSITORY_KEY_MISMATCH =
    "REPOSITORY_KEY_MISMATCH: This backup repository cannot be decrypted with the current account key. No backup "
    "data was changed.";
inline constexpr std::string_view MAINTENANCE_OWNER_MISMATCH =
    "MAINTENANCE_OWNER_MISMATCH: Storage cleanup is waiting for repository ownership to be updated";
// Longest Kopia detail kept in a failure text, in characters; a longer one ends in "…".
inline constexpr std::size_t KOPIA_DETAIL_MAX = 240;

// Kopia's error output as one error: the coded key-mismatch or owner-mismatch text when Kopia's words
// say so, else "Kopia <label> failed: <detail>", the detail being the output's error lines on one line (the lines
// Kopia prints about its progress left out, unless nothing else is left). Logs the whole one-line output.
Error kopia_error(std::string_view label, std::string_view output);

// Nothing for exit code 0, else kopia_error of the standard error (invalid UTF-8 shown as U+FFFD).
std::optional<Error> kopia_failure_error(const KopiaOutput& output, std::string_view label);

// True when Kopia says there is no repository at the location yet.
bool is_repository_missing_error(std::string_view output);

} // namespace hoardline
