/*
 * Lists the account's workspaces and switches to one of them, with one bearer request each. A
 * failed send is returned at once; otherwise the reply goes to read_service_reply along with the
 * deserializer for its record.
 */
#include "api/workspace_requests.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"

namespace hoardline {

Result<AccountWorkspacesResponse> api_fetch_account_workspaces(const ApiClient& client) {
    Result<HttpReply> reply =
        send_with_bearer(client, HttpRequest{.method = HttpMethod::Get, .url = api_url(client, "/account/workspaces")},
                         "Failed to fetch account workspaces");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return read_service_reply(*reply, "Get account workspaces", deserialize_account_workspaces_response);
}

// The client is const and the reply is only returned, so putting the new token to use is left to
// the caller. The id travels in the JSON body and needs no URL encoding.
Result<AccountWorkspaceSwitchResponse> api_switch_account_workspace(const ApiClient& client,
                                                                    std::string_view workspace_id) {
    JsonValue body = JsonValue::object();
    body["workspaceId"] = std::string(workspace_id);
    Result<HttpReply> reply = send_with_bearer(client, json_post(client, "/account/workspaces/switch", body),
                                               "Failed to switch account workspace");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    return read_service_reply(*reply, "Switch account workspace", deserialize_workspace_switch_response);
}

} // namespace hoardline
