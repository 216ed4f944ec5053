/*
 * Declares the single call that adds the profile commands to a registry.
 */
#pragma once

#include "commands/command_registry.hpp"

namespace hoardline {

Status register_profiles_commands(CommandRegistry& registry);

} // namespace hoardline
