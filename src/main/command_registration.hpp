#pragma once

#include "commands/command_registry.hpp"
#include "common/error.hpp"

namespace hoardline {

// Registers every module's commands: the program and the test host both call this one function, so
// they always carry the same commands. A module adds its register_*_commands() call here.
Status register_all_commands(CommandRegistry& registry);

} // namespace hoardline
