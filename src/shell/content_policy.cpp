/*
 * Builds the policy text, limiting the page's connections to itself, the API's origin and the two
 * storage domains.
 */
#include "shell/content_policy.hpp"

namespace hoardline {

std::string content_security_policy(const ApiBaseUrl& api) {
    return fmt::format("default-src 'self'; connect-src 'self' {} {} {}; style-src 'self' 'unsafe-inline'; "
                       "font-src 'self'; img-src 'self' data:",
                       api.origin, B2_S3_SOURCE, R2_S3_SOURCE);
}

} // namespace hoardline
