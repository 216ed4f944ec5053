#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// The last component of a source path under the Windows rules the catalogue's entries were written with:
// "\" and "/" both separate, a drive ("C:") or share ("\\server\share") prefix is no component, trailing
// separators and "." components are ignored. None for an empty path, a bare prefix or root, or a last "..".
std::optional<std::string> source_display_name(std::string_view path);

} // namespace hoardline
