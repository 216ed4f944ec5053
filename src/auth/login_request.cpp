#include "auth/login_request.hpp"

#include "api/reply_errors.hpp"
#include "api/status_text.hpp"
#include "common/json_writer.hpp"
#include "common/secret_memory.hpp"

#include <algorithm>
#include <string>
#include <string_view>

namespace hoardline {
namespace {

// A bare machine code such as "invalid_credentials": lower-case letters and underscores only.
bool is_bare_code(std::string_view text) {
    return !text.empty() && std::ranges::all_of(text, [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

Error login_refusal(const HttpReply& reply) {
    const std::string body = reply.body_text();
    Result<ApiError> refusal = deserialize_api_error(body);
    if (!refusal) {
        return Error::format("Login failed: {} \u2014 {}", status_text(reply.status), body);
    }
    // The sign-in reply puts `error` first; the envelope replies put `message` first. A bare code says
    // nothing to the user when the reply also carries a sentence.
    if (refusal->error && refusal->message && !refusal->message->empty() && is_bare_code(*refusal->error)) {
        return Error(*refusal->message);
    }
    if (refusal->error) {
        return Error(*refusal->error);
    }
    if (refusal->message) {
        return Error(*refusal->message);
    }
    return Error::format("Login failed ({})", status_text(reply.status));
}

} // namespace

Result<LoginResponse> request_login(const ApiClient& client, std::string_view email, std::string_view password) {
    JsonValue body = JsonValue::object();
    body["email"] = email;
    body["password"] = password;
    body["persistentSession"] = true;
    HttpRequest request{
        .method = HttpMethod::Post, .url = client.base_url() + "/auth/login", .json_body = write_json(body)};
    Result<HttpReply> reply = client.http().send(request);
    wipe_string(*request.json_body);
    if (!reply) {
        return fail(std::move(reply.error()).context(std::string(login_texts::NOT_SENT)));
    }
    if (!is_success_status(reply->status)) {
        return fail(login_refusal(*reply));
    }
    return with_context(read_body_text(*reply, deserialize_login_response), std::string(login_texts::UNREADABLE));
}

void install_login_tokens(ApiClient& client, const LoginResponse& reply) {
    set_access_token(client, reply.token);
    set_refresh_token(client, reply.refresh_token);
}

} // namespace hoardline
