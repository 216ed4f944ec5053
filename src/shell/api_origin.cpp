/*
 * Parses the configured base URL, adding INVALID_API_BASE_URL as context to a failure.
 */
#include "shell/api_origin.hpp"

namespace hoardline {

Result<ApiBaseUrl> configured_api_base_url(const AppSettings& settings) {
    return with_context(parse_api_base_url(settings.api_base_url), std::string(INVALID_API_BASE_URL));
}

} // namespace hoardline
