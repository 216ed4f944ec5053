#pragma once

#include <span>
#include <string_view>

namespace hoardline {

// Every command the front end may invoke, built or not, in the front end's order: the names of the recorded
// command table (tests/data/command_table.json), which the build reads, so the names are listed there alone.
std::span<const std::string_view> command_names();

// Whether `name` is one of them, byte for byte (case-sensitive, whole).
bool is_command_name(std::string_view name);

} // namespace hoardline
