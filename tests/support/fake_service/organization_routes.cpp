// Organization installations: setup tokens, connecting a machine, and the heartbeat authorized by the device
// credential the connection issued.

#include "fake_service/routes.hpp"
#include "fake_service/token_text.hpp"

namespace hoardline::fake {

namespace {

// The token's installation while it may be used, else the service's refusal.
std::expected<OrganizationInstallation*, Reply> usable_setup_token(FakeState& state, const Json& body, bool redeem) {
    // A body without a token and a token nobody issued both end up at end() and get the same 404.
    auto token = text_member(body, "token");
    auto found = token ? state.setup_tokens.find(*token) : state.setup_tokens.end();
    if (found == state.setup_tokens.end()) {
        return std::unexpected(api_error(404, "setup_token_invalid", "This setup token is not valid"));
    }
    // Tested before the expiry, so a token that is both used and expired answers 409, not 410.
    if (found->second.used) {
        return std::unexpected(api_error(409, "setup_token_used", "This setup token was already used"));
    }
    // The moment of expiry is already too late: with expires_at 1000 the token works at 999 and is
    // refused at 1000.
    if (found->second.expires_at <= state.now()) {
        return std::unexpected(api_error(410, "setup_token_expired", "This setup token has expired"));
    }
    // inspect passes false, so looking at a token leaves it usable; redeem passes true and spends
    // it.
    if (redeem) {
        found->second.used = true;
    }
    // A pointer, because std::expected cannot hold a reference. It leads into state.installations,
    // so what connect writes through it is kept in the state.
    return &state.installations.at(found->second.installation_id);
}

// A fresh device credential and an account token for the installation's workspace.
Reply connect(FakeState& state, const Call& call, OrganizationInstallation& installation, const Json& body) {
    // Shared last step of redeem and connect_assigned, which differ just in how they find the
    // installation. The checks come before the first write, so a refusal here leaves the
    // installation's current credential working.
    Account& account = caller_account(state, call);
    // Owning the installation is not enough: the account must also still have the use of the
    // workspace it belongs to.
    if (installation.user_id != account.user_id || !state.may_use(account, installation.seed.service_id)) {
        return api_error(403, "installation_not_assigned", "This installation is not assigned to this account");
    }
    auto device_id = text_member(body, "deviceId");
    if (!device_id || device_id->empty()) {
        return api_error(400, "invalid_request", "deviceId is required");
    }
    // 24 random bytes make 32 base64 characters without padding, 36 with the prefix. The new value
    // replaces the former one, and as heartbeat compares with this field, a machine connected
    // earlier is refused from now on.
    installation.device_credential = "hdc_" + base64url(random_bytes(24));
    installation.device_id = *device_id;
    installation.connected_at = rfc3339_utc(state.now());
    // Connecting again lifts a revocation; otherwise heartbeat would refuse the credential just
    // issued.
    installation.revoked = false;
    SessionTokens tokens = state.issue_tokens(account, installation.seed.service_id, false);
    return json_reply(200, Json{{"installation",
                                 {{"id", installation.id},
                                  {"serverLabel", installation.seed.server_label},
                                  {"connectedAt", installation.connected_at}}},
                                {"deviceCredential", *installation.device_credential},
                                {"accountToken", tokens.token}});
}

// Shows what a token stands for without spending it. A body that is not an object is treated as an
// empty one and so ends in the 404 for an unknown token.
Reply inspect(FakeState& state, const Call& call) {
    auto found = usable_setup_token(state, body_object(call.request).value_or(Json::object()), false);
    if (!found) {
        return found.error();
    }
    const OrganizationInstallation& installation = **found;
    std::int64_t expires_at = 0;
    // usable_setup_token hands back the installation and not the token's record, so the expiry is
    // looked up again through the installation id among the unused tokens.
    for (const auto& [token, record] : state.setup_tokens) {
        if (record.installation_id == installation.id && !record.used) {
            expires_at = record.expires_at;
        }
    }
    return json_reply(
        200, Json{{"enrollment",
                   {{"organization", {{"name", installation.seed.organization_name}}},
                    {"customer", {{"displayName", installation.seed.customer_name}}},
                    {"installation",
                     {{"serverLabel", installation.seed.server_label}, {"platform", installation.seed.platform}}},
                    {"expiresAt", rfc3339_utc(expires_at)}}}});
}

// Filters by user alone, so installations already connected or revoked are listed too, and an
// account without one gets an empty list. Whether the account may use the workspace is left to
// connect.
Reply available(FakeState& state, const Call& call) {
    Json installations = Json::array();
    for (const auto& [id, installation] : state.installations) {
        if (installation.user_id == call.caller->user_id) {
            // This id is what connect_assigned expects back as installationId.
            installations.push_back(Json{{"id", id},
                                         {"organizationName", installation.seed.organization_name},
                                         {"customerName", installation.seed.customer_name},
                                         {"serverLabel", installation.seed.server_label},
                                         {"platform", installation.seed.platform},
                                         {"quotaBytes", installation.seed.quota_bytes},
                                         {"serviceReady", installation.seed.service_ready}});
        }
    }
    return json_reply(200, Json{{"installations", installations}});
}

// One body serves both steps: its token finds the installation here, and its deviceId is read by
// connect.
Reply redeem(FakeState& state, const Call& call) {
    const Json body = body_object(call.request).value_or(Json::object());
    auto found = usable_setup_token(state, body, true);
    if (!found) {
        return found.error();
    }
    return connect(state, call, **found, body);
}

// The way in without a setup token, by the id that available lists. Ownership is not checked here
// but in connect, so an unknown id gives 404 and another account's id 403.
Reply connect_assigned(FakeState& state, const Call& call) {
    const Json body = body_object(call.request).value_or(Json::object());
    auto id = text_member(body, "installationId");
    auto found = id ? state.installations.find(*id) : state.installations.end();
    if (found == state.installations.end()) {
        return api_error(404, "installation_not_found", "No such organization installation");
    }
    return connect(state, call, found->second, body);
}

// Authorized by the device credential, not by an account token.
Reply heartbeat(FakeState& state, const Call& call) {
    static constexpr std::string_view PREFIX = "Bearer ";
    const std::string authorization = call.request.get_header_value("Authorization");
    // A missing header or another scheme gives an empty credential, which the loop skips for each
    // installation, leading to the 401 at the end. The prefix is matched with its exact case and
    // one space.
    const std::string credential = authorization.starts_with(PREFIX) ? authorization.substr(PREFIX.size()) : "";
    for (auto& [id, installation] : state.installations) {
        // An installation that holds no credential is passed over as well, because an empty
        // optional is unequal to a string.
        if (credential.empty() || installation.device_credential != credential) {
            continue;
        }
        // A revoked credential leaves the loop for the same 401 as an unknown one, so the sender
        // cannot tell them apart.
        if (installation.revoked) {
            break;
        }
        // Read after the credential is accepted: a malformed body from an unknown sender gets 401,
        // not 400.
        auto body = body_object(call.request);
        if (!body || !body->contains("backup")) {
            return api_error(400, "invalid_heartbeat", "backup is required");
        }
        // Stores the whole body with the credential used, so a test can tell heartbeats sent
        // before and after a reconnection apart.
        state.heartbeats.push_back(ReceivedHeartbeat{id, credential, *body});
        return json_reply(200, Json{{"health",
                                     {{"installationId", id},
                                      {"workspaceId", workspace_id(installation.seed.service_id)},
                                      {"receivedAt", rfc3339_utc(state.now())}}}});
    }
    return api_error(401, "invalid_device_credential", "The device credential is not valid");
}

} // namespace

// heartbeat is the one route with false, and it does not touch call.caller. available dereferences
// call.caller without a check, so its true must stay.
std::vector<Route> organization_routes() {
    return {
        Route{"POST", "/organization/installations/inspect", true, inspect},
        Route{"GET", "/organization/installations/available", true, available},
        Route{"POST", "/organization/installations/redeem", true, redeem},
        Route{"POST", "/organization/installations/connect", true, connect_assigned},
        Route{"POST", "/organization/installations/heartbeat", false, heartbeat},
    };
}

} // namespace hoardline::fake
