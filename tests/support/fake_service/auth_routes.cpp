// Sign-in and session renewal.

#include "fake_service/routes.hpp"

namespace hoardline::fake {

namespace {

Reply login(FakeState& state, const Call& call) {
    auto body = body_object(call.request).value_or(Json::object());
    auto email = text_member(body, "email");
    auto password = text_member(body, "password");
    if (!email || !password) {
        return api_error(400, "invalid_request", "E-mail and password are required");
    }
    Account* account = state.find_account(*email);
    // An unknown e-mail and a wrong password share one answer, so the reply does not tell which of
    // the two was wrong.
    if (account == nullptr || account->password != *password) {
        return api_error(401, "invalid_credentials", "Invalid e-mail or password");
    }
    auto persistent = body.find("persistentSession");
    // Only a JSON true asks for a refresh token; a missing member, null, 1 or "true" all count as
    // no. The type test has to come before get<bool>, which throws on other types.
    bool with_refresh = persistent != body.end() && persistent->is_boolean() && persistent->get<bool>();
    // The session starts in the first workspace of the account's list, so that list must not be
    // empty.
    SessionTokens tokens = state.issue_tokens(*account, account->service_ids.front(), with_refresh);

    Json reply = {{"token", tokens.token}};
    if (with_refresh) {
        reply["refreshToken"] = tokens.refresh_token;
    }
    reply["email"] = account->email;
    // Unlike the null members of a workspace object, absent key material leaves its member out of
    // the reply altogether.
    if (account->encrypted_master_key) {
        reply["encryptedMasterKey"] = *account->encrypted_master_key;
    }
    if (account->envelope) {
        // The sign-in reply carries the envelope as JSON text, not as an object.
        reply["encryptedMasterKeyEnvelope"] = account->envelope->dump();
    }
    reply["masterKeyRequiresOriginalPassword"] = account->master_key_requires_original_password;
    return json_reply(200, reply);
}

Reply refresh(FakeState& state, const Call& call) {
    auto body = body_object(call.request);
    if (!body) {
        return api_error(400, "invalid_request", "A JSON object is required");
    }
    auto refresh_token = text_member(*body, "refreshToken");
    if (!refresh_token) {
        return api_error(401, "invalid_refresh_token", "Unauthorized: refresh token missing");
    }
    auto service_member = body->find("serviceId");
    // A null serviceId means the same as none: the renewal stays in the workspace of the old
    // token.
    bool service_given = service_member != body->end() && !service_member->is_null();
    // The JSON parser marks a non-negative integer as unsigned, so 7 passes while -7, 7.0 and "7"
    // get the 400. This also keeps the get below from converting a wrong type.
    if (service_given && !service_member->is_number_unsigned()) {
        return api_error(400, "invalid_request", "serviceId must be a number or null");
    }
    auto usable = state.usable_refresh_token(*refresh_token);
    if (!usable) {
        // Status and error code are the same for all three cases; only the message tells them
        // apart. Any problem other than Used or Expired reads as unknown.
        std::string_view reason = usable.error() == TokenProblem::Used      ? "Unauthorized: refresh token already used"
                                  : usable.error() == TokenProblem::Expired ? "Unauthorized: refresh token expired"
                                                                            : "Unauthorized: unknown refresh token";
        return api_error(401, "invalid_refresh_token", reason);
    }
    IssuedToken& old = **usable;
    Account* account = state.account(old.user_id);
    std::uint64_t service_id = service_given ? service_member->get<std::uint64_t>() : old.service_id;
    Service* service = state.service(service_id);
    // This test comes before the old token is marked as used, so a renewal refused here does not
    // spend it and the client can try again with another workspace.
    if (!state.may_use(*account, service_id) || service == nullptr || !service->available) {
        return api_error(403, "workspace_unavailable", "That workspace is not available to this account");
    }
    // Rotation: the old refresh token is spent as soon as a new pair is handed out.
    old.used = true;
    SessionTokens tokens = state.issue_tokens(*account, service_id, true);
    return json_reply(200, Json{{"token", tokens.token}, {"refreshToken", tokens.refresh_token}});
}

} // namespace

// Both rows are unauthenticated because a client comes here to get an access token. The handlers
// therefore have no caller and must identify the account from the body.
std::vector<Route> auth_routes() {
    return {
        Route{"POST", "/auth/login", false, login},
        Route{"POST", "/auth/refresh", false, refresh},
    };
}

} // namespace hoardline::fake
