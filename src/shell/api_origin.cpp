#include "shell/api_origin.hpp"

#include <cstdlib>

namespace hoardline {

Result<ApiBaseUrl> configured_api_base_url() {
    const char* env = std::getenv("HOARDLINE_API_BASE_URL");
    const std::string_view chosen = (env != nullptr && env[0] != '\0') ? env : HOARDLINE_DEFAULT_API_BASE_URL;
    return with_context(parse_api_base_url(chosen), "Invalid service base URL (HOARDLINE_API_BASE_URL)");
}

} // namespace hoardline
