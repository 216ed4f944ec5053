#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "records/auth_results.hpp"
#include "state/app_state.hpp"

// What the page asks about the signed-in account: the local status, and the account as the service has it.
namespace hoardline {

// Read from the state alone, in one holding of its lock: no request, no renewal, no expiry check.
AuthStatus get_auth_status(AppStateWrapper& state);

// GET /account with the session's bearer; the reply's six keys as the page reads them.
Result<GenericJson> get_account(AppStateWrapper& state);

} // namespace hoardline
