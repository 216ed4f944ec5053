#pragma once

#include "common/error.hpp"

#include <filesystem>

namespace hoardline {

inline constexpr const char* DATA_DIR_NAME = "Hoardline";

// The program's data folder: $XDG_DATA_HOME/Hoardline when XDG_DATA_HOME is an absolute path,
// else $HOME/.local/share/Hoardline when HOME is an absolute path, else ./Hoardline.
// Never fails and does not create the folder.
std::filesystem::path app_data_dir();

// Creates the folder and every missing parent with mode 0700. An existing folder the user owns is tightened
// to 0700; existing parents are left as they are.
Status create_data_dir(const std::filesystem::path& dir);

// Makes the file readable by its owner only: created empty with 0600 when `create` and missing, tightened to
// 0600 when it exists and the user owns it. Never follows a symbolic link.
Status make_private_file(const std::filesystem::path& file, bool create);

} // namespace hoardline
