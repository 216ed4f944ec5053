/*
 * Supplies the Authorization value for a request, renewing the session first when the access token
 * is near its end. A fresh token, or the lack of a refresh token, takes a short path without the
 * renewal lock. Otherwise callers queue on that lock and read the shared tokens again; one that
 * still finds them stale asks the service for new ones and checks the answer against the old
 * claims. The shared cell is written last, so an earlier failure leaves the old tokens in place.
 */
#include "api/authorization.hpp"

#include "api/status_text.hpp"
#include "api/token_claims.hpp"
#include "common/account_keys.hpp"
#include "common/json_writer.hpp"
#include "common/log.hpp"
#include "records/session_records.hpp"

#include <chrono>
#include <cstdio>
#include <fmt/format.h>

namespace hoardline {
namespace {

// A value that is absent goes out as an explicit null, so the body has both fields either way.
JsonValue renewal_body(const SessionTokens& tokens, const JsonValue& claims) {
    JsonValue body = JsonValue::object();
    body["refreshToken"] = tokens.refresh_token ? JsonValue(*tokens.refresh_token) : JsonValue(nullptr);
    const JsonValue* service = token_claim(claims, "serviceId");
    body["serviceId"] = service != nullptr ? *service : JsonValue(nullptr);
    return body;
}

Result<SessionCredentials> request_renewal(const ApiClient& client, const SessionTokens& tokens,
                                           const JsonValue& claims) {
    // Sent without send_with_bearer, which would call authorization_header again and wait on the
    // renewal lock this thread already holds.
    HttpRequest request{.method = HttpMethod::Post,
                        .url = client.base_url() + "/auth/refresh",
                        .json_body = write_json(renewal_body(tokens, claims)),
                        .timeout = client.timeouts().renewal};
    Result<HttpReply> reply = client.http().send(request);
    if (!reply) {
        return fail(std::move(reply.error()).context(std::string(renewal_texts::UNREACHABLE)));
    }
    if (!is_success_status(reply->status)) {
        return failf("Session renewal failed ({})", status_text(reply->status));
    }
    // A success status may arrive before the body breaks off; the body is then empty and the cause
    // is here.
    if (reply->body_error) {
        return fail(std::move(*reply->body_error).context(std::string(renewal_texts::INVALID_RESPONSE)));
    }
    return with_context(deserialize_session_credentials(reply->body), std::string(renewal_texts::INVALID_RESPONSE));
}

Status check_renewed(const JsonValue& current_claims, const SessionCredentials& renewed) {
    const std::optional<JsonValue> new_claims = decode_token_claims(renewed.token);
    if (!new_claims) {
        return fail(std::string(renewal_texts::INVALID_RENEWED_TOKEN));
    }
    // Freshness is required because a token already inside the renewal window, say with 200 s left
    // of the 300, would make the next request renew again. Without a refresh token no later
    // renewal could happen.
    const bool same =
        same_claim(*new_claims, current_claims, "sub") && same_claim(*new_claims, current_claims, "serviceId") &&
        same_claim(*new_claims, current_claims, "authVersion") && token_fresh_at(renewed.token, unix_now_seconds()) &&
        renewed.refresh_token && !renewed.refresh_token->empty();
    if (!same) {
        return fail(std::string(renewal_texts::CHANGED_ACCOUNT));
    }
    return {};
}

} // namespace

std::int64_t unix_now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

Result<std::string> authorization_header(const ApiClient& client) {
    if (!client.access_token()) {
        return fail(std::string(renewal_texts::NOT_AUTHENTICATED));
    }
    const SessionTokens before = read_session_tokens(client);
    // With no refresh token even an expired access token is sent, and the service decides.
    if (!before.refresh_token || token_fresh_at(before.access_token, unix_now_seconds())) {
        return format_bearer(before.access_token);
    }

    // Held across the network call, unlike the cell's own mutex, so other threads can still read
    // the tokens meanwhile.
    std::lock_guard renewal(*client.renewal_lock_);
    // Whoever held the lock before may have renewed already.
    const SessionTokens current = read_session_tokens(client);
    if (token_fresh_at(current.access_token, unix_now_seconds())) {
        return format_bearer(current.access_token);
    }
    const std::optional<JsonValue> claims = decode_token_claims(current.access_token);
    if (!claims) {
        return fail(std::string(renewal_texts::INVALID_SESSION));
    }
    Result<SessionCredentials> renewed = request_renewal(client, current, *claims);
    if (!renewed) {
        return fail(std::move(renewed.error()));
    }
    if (Status checked = check_renewed(*claims, *renewed); !checked) {
        return fail(std::move(checked.error()));
    }
    if (client.rewrite_remembered_session_) {
        // The service has retired the old refresh token already: the new tokens must stay in use even when
        // the remembered copy cannot follow.
        Status rewritten =
            (*client.rewrite_remembered_session_)(current.access_token, renewed->token, renewed->refresh_token);
        if (!rewritten) {
            log_message("api", "the remembered session could not be updated after a renewal: {}",
                        rewritten.error().full_text());
        }
    }
    {
        // Both tokens change under one lock, so no reader can pair a new one with an old one.
        std::lock_guard lock(client.credentials_->mutex);
        client.credentials_->tokens = SessionTokens{renewed->token, renewed->refresh_token};
    }
    return format_bearer(renewed->token);
}

} // namespace hoardline
