/*
 * Declares the step that adds the update commands to a registry.
 */
#pragma once

#include "commands/command_registry.hpp"

namespace hoardline {

Status register_updates_commands(CommandRegistry& registry);

} // namespace hoardline
