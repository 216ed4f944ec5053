#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The account's workspaces as the service lists them, and the reply to a switch between them.
namespace hoardline {

struct AccountWorkspace {
    std::string id; // equals the service scope of a token issued for this workspace
    std::uint64_t service_id = 0;
    std::string kind; // "personal", "organization" or another word of the service
    std::string label;
    std::optional<std::string> organization_id;
    std::optional<std::string> customer_id;
    std::string service_status;
    std::optional<std::string> lifecycle_state;
    bool available = false;
    bool current = false;

    friend bool operator==(const AccountWorkspace&, const AccountWorkspace&) = default;
};

struct AccountWorkspacesResponse {
    std::vector<AccountWorkspace> workspaces; // in the service's order

    friend bool operator==(const AccountWorkspacesResponse&, const AccountWorkspacesResponse&) = default;
};

// `token` is a bearer token: the record has no printing helper.
struct AccountWorkspaceSwitchResponse {
    std::string token;
    AccountWorkspace workspace;

    friend bool operator==(const AccountWorkspaceSwitchResponse&, const AccountWorkspaceSwitchResponse&) = default;
};

Result<AccountWorkspace> account_workspace_from_json(const JsonValue& value);

Result<AccountWorkspacesResponse> account_workspaces_response_from_json(const JsonValue& value);
Result<AccountWorkspacesResponse> deserialize_account_workspaces_response(std::string_view body);

Result<AccountWorkspaceSwitchResponse> workspace_switch_response_from_json(const JsonValue& value);
Result<AccountWorkspaceSwitchResponse> deserialize_workspace_switch_response(std::string_view body);

// Every key written, empty optionals as null.
JsonValue account_workspace_to_json(const AccountWorkspace& workspace);
// {"workspaces":[…]} in list order.
JsonValue account_workspaces_to_json(const std::vector<AccountWorkspace>& workspaces);

} // namespace hoardline
