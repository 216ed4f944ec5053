/*
 * Answers what the shared state holds about the account right now, and what the service reports
 * about it. The first answer is built under the state's lock; the second takes a client from the
 * state, sends one request and turns the typed reply back into JSON.
 */
#include "auth/account_status.hpp"

#include "api/api_request.hpp"
#include "api/reply_errors.hpp"
#include "api/token_claims.hpp"
#include "records/account_records.hpp"

#include <utility>

namespace hoardline {

AuthStatus get_auth_status(AppStateWrapper& state) {
    auto locked = state.lock();
    // This is a reference into the state, so the lock has to stay held until the result is built.
    const std::optional<std::string>& token = locked->api_client.access_token();
    return AuthStatus{.authenticated = token.has_value(),
                      .email = locked->email,
                      .master_key_ready = locked->master_key.has_value(),
                      .service_workspace_ready = token && token_service_scope(*token).has_value(),
                      .keyring_locked = !token && locked->remembered_session_locked};
}

Result<GenericJson> get_account(AppStateWrapper& state) {
    Result<ApiClient> client = api_client_from_state(state);
    if (!client) {
        return fail(std::move(client.error()));
    }
    HttpRequest request{.method = HttpMethod::Get, .url = api_url(*client, "/account")};
    Result<HttpReply> reply =
        send_for_success(*client, request, "Failed to fetch account info", plain_status_failure, "Get account");
    if (!reply) {
        return fail(std::move(reply.error()));
    }
    Result<AccountResponse> account =
        parse_response_context(read_body_text(*reply, deserialize_account_response), "account");
    if (!account) {
        return fail(std::move(account.error()));
    }
    // Serializing the typed record again limits the answer to what the serializer writes, instead
    // of passing the body through.
    return serialize_account_response(*account);
}

} // namespace hoardline
