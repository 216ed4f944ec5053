#include "commands/command_names.hpp"

#include "commands/command_names_data.hpp"

#include <algorithm>

namespace hoardline {

// Each built command's arguments, handler and way of running are declared beside its handler in its
// module's <module>_registration.cpp; a name without a declaration answers "not found".
std::span<const std::string_view> command_names() {
    return command_names_data::NAMES;
}

bool is_command_name(std::string_view name) {
    return std::ranges::find(command_names_data::NAMES, name) != command_names_data::NAMES.end();
}

} // namespace hoardline
