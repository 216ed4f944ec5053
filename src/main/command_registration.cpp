#include "main/command_registration.hpp"

namespace hoardline {

Status register_all_commands(CommandRegistry& registry) {
    // No module's handlers have landed yet; every table name answers "Command {} not found".
    static_cast<void>(registry);
    return {};
}

} // namespace hoardline
