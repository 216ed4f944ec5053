#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "records/session_records.hpp"

#include <string_view>

// The sign-in request, shared by sign-in and the vault unlock, which judge its reply the same way.
namespace hoardline {

namespace login_texts {
inline constexpr std::string_view NOT_SENT = "Failed to send login request";
inline constexpr std::string_view UNREADABLE = "Failed to parse login response";
} // namespace login_texts

// POST /auth/login with the e-mail and password as given, always asking for a persistent session, without a
// bearer. A refusal gives the service's `error`, else its `message`, else "Login failed ({status})"; a body
// that is no error body gives "Login failed: {status} — {body}".
Result<LoginResponse> request_login(const ApiClient& client, std::string_view email, std::string_view password);

// Installs the reply's access token, then its refresh token (none clears it), on this copy only.
void install_login_tokens(ApiClient& client, const LoginResponse& reply);

} // namespace hoardline
