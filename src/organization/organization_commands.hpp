#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_state.hpp"
#include "state/engine.hpp"

#include <string_view>

namespace hoardline {

inline constexpr std::string_view SIGN_IN_TO_VIEW_ORGANIZATION_STORAGE =
    "Sign in and unlock this vault to view organization storage";

// Connect this machine with a setup token, or to an installation the service assigns to the account: both hold
// the account-change guard from before the snapshot of the session to the end of the completion.
Result<JsonValue> cmd_redeem_organization_installation(AppStateWrapper& state, const Engine& engine,
                                                       std::string_view token);
Result<JsonValue> cmd_connect_organization_installation(AppStateWrapper& state, const Engine& engine,
                                                        std::string_view installation_id);

// What a setup token would connect; changes nothing.
Result<JsonValue> cmd_inspect_organization_installation(AppStateWrapper& state, std::string_view token);
// The installations the service assigns to the account, in its order.
Result<JsonValue> cmd_list_available_organization_installations(AppStateWrapper& state);
// Whether the stored installation belongs to the signed-in account; local only, no request.
Result<JsonValue> cmd_get_organization_installation_status(AppStateWrapper& state, const Engine& engine);

} // namespace hoardline
