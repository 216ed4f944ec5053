// Token claims: any text as a bearer token; every reader answers without crashing.
#include "api/token_claims.hpp"
#include "fuzz/fuzz_input.hpp"

#include <cstdlib>
#include <limits>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view token = hoardline::fuzzing::input_text(data, size);
    auto claims = hoardline::decode_token_claims(token);
    // Zero and both ends of the 64-bit range, where adding to or subtracting from the time could
    // overflow.
    for (std::int64_t now :
         {std::int64_t{0}, std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()}) {
        (void)hoardline::token_fresh_at(token, now);
    }
    auto subject = hoardline::token_subject(token);
    auto scope = hoardline::token_service_scope(token);
    // A subject or scope can only come from claims that decode.
    if ((subject || scope) && !claims) {
        std::abort();
    }
    if (claims) {
        (void)hoardline::token_claim(*claims, "exp");
        // Claims compared with themselves must match for both names, whatever the token holds
        // under them.
        if (!hoardline::same_claim(*claims, *claims, "serviceId") || !hoardline::same_claim(*claims, *claims, "sub")) {
            std::abort();
        }
    }
    // Zero must never be reported as a subject.
    if (subject && *subject == 0) {
        std::abort();
    }
    return 0;
}
