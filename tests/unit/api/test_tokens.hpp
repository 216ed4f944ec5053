#pragma once

#include "common/base64url.hpp"

#include <string>
#include <string_view>

// Account tokens for tests: "header.payload.signature" with the payload's JSON text given as it stands.
namespace hoardline::test_tokens {

inline std::string token_with_payload(std::string_view payload_json) {
    return "eyJhbGciOiJub25lIn0." + base64url_encode(payload_json) + ".sig";
}

inline std::string token_with_claims(std::string_view sub, std::string_view service_id, std::string_view auth_version,
                                     long long exp) {
    return token_with_payload(R"({"sub":)" + std::string(sub) + R"(,"serviceId":)" + std::string(service_id) +
                              R"(,"authVersion":)" + std::string(auth_version) + R"(,"exp":)" + std::to_string(exp) +
                              "}");
}

} // namespace hoardline::test_tokens
