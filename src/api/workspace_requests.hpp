#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "records/workspace_records.hpp"

namespace hoardline {

// GET /account/workspaces: the signed-in account's workspaces, or the service's own sentence.
Result<AccountWorkspacesResponse> api_fetch_account_workspaces(const ApiClient& client);

// POST /account/workspaces/switch {"workspaceId": id}: a token for that workspace; errors as for the list.
Result<AccountWorkspaceSwitchResponse> api_switch_account_workspace(const ApiClient& client,
                                                                    std::string_view workspace_id);

} // namespace hoardline
