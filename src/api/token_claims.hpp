#pragma once

#include "common/json_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The few claims read from the account bearer token. Its signature is never checked here: the service does
// that. Every function is pure and decodes anew on each call.
namespace hoardline {

// A token is renewed when it expires within this many seconds.
inline constexpr std::int64_t TOKEN_FRESHNESS_MARGIN_SECONDS = 300;

// The payload (the piece after the first ".") as one JSON value of any kind, or nothing when it is not
// strict unpadded base64url of JSON.
std::optional<JsonValue> decode_token_claims(std::string_view token);

// True when the token's integral "exp" lies strictly beyond now + 300 s (saturating).
bool token_fresh_at(std::string_view token, std::int64_t now);

// "sub" when it is a non-zero integer that fits 64 unsigned bits.
std::optional<std::uint64_t> token_subject(std::string_view token);

// "service:" and the decimal "serviceId" when that is a non-zero integer that fits 64 unsigned bits.
std::optional<std::string> token_service_scope(std::string_view token);

// A claim of decoded claims; nothing when the claims are not an object or lack the key.
const JsonValue* token_claim(const JsonValue& claims, std::string_view name);

// Whether a claim is the same in both: absent in both, or present with the same JSON type and value
// (5 and "5" differ, and so do 5 and 5.0; object keys in any order).
bool same_claim(const JsonValue& a, const JsonValue& b, std::string_view name);

} // namespace hoardline
