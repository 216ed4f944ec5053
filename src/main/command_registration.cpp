#include "main/command_registration.hpp"

#include "auth/auth_commands.hpp"
#include "catalogue/catalogue_registration.hpp"
#include "flows/manual_road_registration.hpp"
#include "kopia/engine_commands.hpp"

namespace hoardline {

Status register_all_commands(CommandRegistry& registry) {
    if (Status added = register_auth_commands(registry); !added) {
        return added;
    }
    if (Status added = register_catalogue_commands(registry); !added) {
        return added;
    }
    if (Status added = register_engine_commands(registry); !added) {
        return added;
    }
    if (Status added = register_manual_road_commands(registry); !added) {
        return added;
    }
    return {};
}

} // namespace hoardline
