// The account and its workspaces.

#include "fake_service/routes.hpp"

namespace hoardline::fake {

namespace {

// Absent text becomes JSON null instead of a missing key, so a workspace object has the same
// members for every service. Text that is present but empty stays "".
Json optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json();
}

// Service does not know who is asking, so the caller decides current: list_workspaces compares
// ids, switch_workspace passes true because its new token is for this very workspace.
Json workspace_json(const Service& service, bool current) {
    return Json{{"id", workspace_id(service.id)},
                {"serviceId", service.id},
                {"kind", service.kind},
                {"label", service.label},
                {"organizationId", optional_text(service.organization_id)},
                {"customerId", optional_text(service.customer_id)},
                {"serviceStatus", service.service_status},
                {"lifecycleState", optional_text(service.lifecycle_state)},
                {"available", service.available},
                {"current", current}};
}

Reply get_account(FakeState& state, const Call& call) {
    const Account& account = caller_account(state, call);
    const Service& service = caller_service(state, call);
    // Usage is summed from the manifest on each request, not kept as a counter. bytes and
    // sourceBytes are the same sum, so no saving from compression or deduplication shows up.
    Json usage = {{"bytes", manifest_bytes(service)},         {"fileCount", manifest_files(service)},
                  {"sourceBytes", manifest_bytes(service)},   {"basis", "catalogue"},
                  {"snapshotCount", service.manifest.size()}, {"maintenanceRecommended", false}};
    return json_reply(200, Json{{"email", account.email},
                                {"bucket", "hoardline-service-" + std::to_string(service.id)},
                                {"usage", usage},
                                {"ingress", Json{{"used", service.ingress_bytes}}},
                                {"egress", Json{{"used", service.egress_bytes}}},
                                {"service_id", service.id}});
}

Reply list_workspaces(FakeState& state, const Call& call) {
    Json workspaces = Json::array();
    for (std::uint64_t service_id : caller_account(state, call).service_ids) {
        // Both dereferences are unchecked: each id listed in an account must have a service, and
        // the caller is filled in only for routes marked authenticated.
        workspaces.push_back(workspace_json(*state.service(service_id), service_id == call.caller->service_id));
    }
    return json_reply(200, Json{{"workspaces", workspaces}});
}

// A token for another workspace of the same account; the reply brings no refresh token, and the session's
// refresh token renews into whichever workspace the renewal names.
Reply switch_workspace(FakeState& state, const Call& call) {
    // A body that is not a JSON object is treated as an empty one, so it ends in the same 400 as a
    // missing workspaceId.
    auto body = body_object(call.request).value_or(Json::object());
    auto wanted = text_member(body, "workspaceId");
    if (!wanted) {
        return api_error(400, "invalid_request", "workspaceId is required");
    }
    Account& account = caller_account(state, call);
    // Only the caller's own services are searched, so a workspace of another account gets the same
    // 404 as one that does not exist. The match is on the text workspace_id builds, not on the
    // number.
    for (std::uint64_t service_id : account.service_ids) {
        const Service& service = *state.service(service_id);
        if (workspace_id(service_id) != *wanted) {
            continue;
        }
        if (!service.available) {
            return api_error(403, "workspace_unavailable", "That workspace is not available");
        }
        SessionTokens tokens = state.issue_tokens(account, service_id, false);
        return json_reply(200, Json{{"token", tokens.token}, {"workspace", workspace_json(service, true)}});
    }
    return api_error(404, "workspace_not_found", "No such workspace for this account");
}

} // namespace

// The true in each row makes serve check the bearer token before the handler runs; list_workspaces
// reads the caller without testing it and depends on that.
std::vector<Route> account_routes() {
    return {
        Route{"GET", "/account", true, get_account},
        Route{"GET", "/account/workspaces", true, list_workspaces},
        Route{"POST", "/account/workspaces/switch", true, switch_workspace},
    };
}

} // namespace hoardline::fake
