#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// The catalogue's display name of a source (Windows path rules), none also when it is not valid UTF-8.
std::optional<std::string> windows_final_component(std::string_view path);

// The registered label of a quick backup: one path's final component, "Quick backup" when it has
// none, else "{n} selected files".
std::string quick_backup_label(const std::vector<std::string>& paths);

// The notification names of the quick-backup commands.
std::string kopia_backup_name(std::string_view source_path);
std::string backup_folder_name(std::string_view path);
std::string backup_files_name(const std::vector<std::string>& paths);

} // namespace hoardline
