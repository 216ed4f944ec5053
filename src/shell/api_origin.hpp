#pragma once

#include "common/api_base_url.hpp"
#include "common/error.hpp"

namespace hoardline {

// The build's default, or HOARDLINE_API_BASE_URL from the environment when it is set and not empty.
Result<ApiBaseUrl> configured_api_base_url();

} // namespace hoardline
