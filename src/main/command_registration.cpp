#include "main/command_registration.hpp"

#include "auth/auth_commands.hpp"

namespace hoardline {

Status register_all_commands(CommandRegistry& registry) {
    return register_auth_commands(registry);
}

} // namespace hoardline
