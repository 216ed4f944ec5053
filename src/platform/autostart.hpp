#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace hoardline {

// The argument a start at login gives the program.
inline constexpr std::string_view MINIMIZED_ARG = "--minimized";

// ~/.config/autostart/<app id>.desktop ($XDG_CONFIG_HOME when it is set to an absolute path).
Result<std::filesystem::path> autostart_entry_path(std::string_view app_id);

// One argument of an Exec line, quoted and escaped per the Desktop Entry specification (both the quoting
// rule and the string-value escapes that apply before it).
std::string desktop_exec_argument(std::string_view arg);

// The text of the autostart entry that starts `program` with --minimized at login.
std::string autostart_entry_text(std::string_view name, const std::filesystem::path& program);

// Writes the entry (replacing an older one) through a temporary file, so a half-written entry never exists.
Status enable_autostart(std::string_view app_id, std::string_view name, const std::filesystem::path& program);

// The file of the running program; after a release was renamed over it, its path again.
Result<std::filesystem::path> running_program_path();

} // namespace hoardline
