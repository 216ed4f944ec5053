#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// base64url without padding (RFC 4648, section 5): alphabet A-Z a-z 0-9 - _.
std::string base64url_encode(std::span<const std::uint8_t> bytes);
std::string base64url_encode(std::string_view bytes);

// Strict decoding: only the url alphabet, no padding, no white space, no length of 4n+1, and the unused
// bits of the last character must be zero, so every byte string has exactly one accepted text.
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text);

} // namespace hoardline
