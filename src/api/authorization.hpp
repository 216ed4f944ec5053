#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"

#include <string>
#include <string_view>

namespace hoardline {

namespace renewal_texts {
inline constexpr std::string_view NOT_AUTHENTICATED = "Not authenticated";
inline constexpr std::string_view INVALID_SESSION = "Invalid account session (401)";
inline constexpr std::string_view UNREACHABLE = "Could not renew session; check your connection";
inline constexpr std::string_view INVALID_RESPONSE = "Invalid session renewal response";
inline constexpr std::string_view INVALID_RENEWED_TOKEN = "Invalid renewed account token";
inline constexpr std::string_view CHANGED_ACCOUNT = "Session renewal changed the account or workspace";
} // namespace renewal_texts

// "Bearer " and the access token to send. When a refresh token is held and the token expires within 300 s,
// the session is renewed first, once for all copies sharing the renewal lock; the renewed tokens must name
// the same user, service and credentials version. The installed access token never changes here.
// After a failure the tokens in memory are as they were.
Result<std::string> authorization_header(const ApiClient& client);

// Seconds since the Unix epoch, the fraction dropped.
std::int64_t unix_now_seconds();

} // namespace hoardline
