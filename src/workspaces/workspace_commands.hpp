#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "records/workspace_records.hpp"
#include "state/app_state.hpp"
#include "state/engine.hpp"

#include <string_view>
#include <vector>

namespace hoardline {

inline constexpr std::string_view SIGN_IN_TO_VIEW_WORKSPACES = "Sign in before viewing workspaces";
inline constexpr std::string_view SIGN_IN_TO_SWITCH_WORKSPACES = "Sign in before switching workspaces";
inline constexpr std::string_view CURRENT_WORKSPACE_UNAVAILABLE = "The current workspace is unavailable";
inline constexpr std::string_view ACCOUNT_CHANGED_DURING_SWITCH =
    "The signed-in account changed while the workspace was switching";

// {"workspaces": [...]} as the service lists them, after moving the e-mail's rows to the personal workspace.
Result<JsonValue> cmd_list_account_workspaces(AppStateWrapper& state);

// Installs a token scoped to the workspace (trimmed identifier) and answers the workspace now current; asks the
// service nothing but the list when the token already has that scope.
Result<JsonValue> cmd_switch_account_workspace(AppStateWrapper& state, const Engine& engine,
                                               std::string_view workspace_id);

// Rows owned by the bare e-mail key (any letter case) move to "{email}::{id}" of the first workspace of kind
// "personal" in the list; nothing happens without one. Takes the state's lock.
Status move_rows_to_personal_workspace(AppStateWrapper& state, std::string_view email_key,
                                       const std::vector<AccountWorkspace>& workspaces);

} // namespace hoardline
