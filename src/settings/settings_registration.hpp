/*
 * Declares the call that adds the settings commands to a registry.
 */
#pragma once

#include "commands/command_registry.hpp"

namespace hoardline {

Status register_settings_commands(CommandRegistry& registry);

} // namespace hoardline
