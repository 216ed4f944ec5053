#pragma once

// The opaque texts the fake hands out: tokens, key pairs, identifiers and times.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace hoardline::fake {

// RFC 4648 section 5 alphabet, no padding.
std::string base64url(std::string_view bytes);

// Bytes from OpenSSL's generator; aborts when it fails, as a test double cannot go on without it.
std::string random_bytes(std::size_t count);

// A version 4 UUID in lower-case hyphenated form.
std::string random_uuid();

// Text of the given length over an alphabet, from random bytes.
std::string random_text(std::size_t length, std::string_view alphabet);

// header.payload.signature: the claims as a base64url JSON payload under an "alg":"none" header; the
// signature piece is random so that two tokens with equal claims still differ. The client reads only claims.
std::string jwt_shaped_token(const nlohmann::ordered_json& claims);

// RFC 3339 in UTC with the offset written +00:00, whole seconds.
std::string rfc3339_utc(std::int64_t unix_seconds);

} // namespace hoardline::fake
