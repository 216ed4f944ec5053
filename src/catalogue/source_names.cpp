/*
 * Derives labels for backups from their source paths. Each label goes through
 * windows_final_component and differs only in its fallback text, or becomes a count when the list
 * does not hold exactly one path.
 */
#include "catalogue/source_names.hpp"

#include "catalogue/source_name.hpp"
#include "common/text.hpp"

#include <fmt/format.h>

namespace hoardline {

std::optional<std::string> windows_final_component(std::string_view path) {
    auto name = source_display_name(path);
    // Only the final component is checked, so invalid bytes in a parent folder do not cost the
    // name.
    if (!name || !is_valid_utf8(*name)) {
        return std::nullopt;
    }
    return name;
}

// "C:\docs\a.txt" alone gives "a.txt" and "C:\" alone the fallback; an empty list takes the
// counting branch and gives "0 selected files".
std::string quick_backup_label(const std::vector<std::string>& paths) {
    if (paths.size() == 1) {
        return windows_final_component(paths.front()).value_or("Quick backup");
    }
    return fmt::format("{} selected files", paths.size());
}

std::string kopia_backup_name(std::string_view source_path) {
    return windows_final_component(source_path).value_or("Quick backup");
}

std::string backup_folder_name(std::string_view path) {
    return windows_final_component(path).value_or("Selected folder");
}

std::string backup_files_name(const std::vector<std::string>& paths) {
    if (paths.size() == 1) {
        return windows_final_component(paths.front()).value_or("Selected file");
    }
    return fmt::format("{} selected files", paths.size());
}

} // namespace hoardline
