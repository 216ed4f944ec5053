#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <string_view>

namespace hoardline {

// Puts `bytes` in place of the program file `target`: written to a new file in the same folder with the
// target's permissions, flushed to disk, renamed over the target, and the folder flushed, so that after a
// crash the target is either the old program or the new one, never a part of either. On failure the target
// is untouched and the new file is removed.
Status replace_program_file(const std::filesystem::path& target, std::string_view bytes);

} // namespace hoardline
