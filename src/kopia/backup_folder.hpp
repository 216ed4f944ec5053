#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view INVALID_BACKUP_FOLDER = "Invalid backup folder path";

// The virtual folder a snapshot is filed under, in its normal form: "/" or "/" and 1 to 8 segments joined
// by "/", each 1 to 50 bytes of ASCII letters, digits, blanks, "-" and "_". Surrounding white space goes,
// "\" counts as "/" and empty segments are dropped, so "docs" and "/docs/" are both "/docs". Any other
// input fails with "Invalid backup folder path".
Result<std::string> normalize_backup_folder(std::string_view folder);

} // namespace hoardline
