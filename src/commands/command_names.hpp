#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace hoardline {

inline constexpr std::size_t COMMAND_COUNT = 62;

// Every command the front end may invoke, built or not, in the front end's order.
std::span<const std::string_view> command_names();

// Whether `name` is one of them, byte for byte (case-sensitive, whole).
bool is_command_name(std::string_view name);

} // namespace hoardline
