#pragma once

#include "common/error.hpp"

#include <filesystem>

namespace hoardline {

inline constexpr const char* DATA_DIR_NAME = "Hoardline";

// The program's data folder: $XDG_DATA_HOME/Hoardline when XDG_DATA_HOME is an absolute path,
// else $HOME/.local/share/Hoardline when HOME is an absolute path, else ./Hoardline.
// Never fails and does not create the folder.
std::filesystem::path app_data_dir();

// Creates the folder and every missing parent with mode 0700; an existing folder is left as it is.
Status create_data_dir(const std::filesystem::path& dir);

} // namespace hoardline
