#pragma once

#include "common/api_base_url.hpp"
#include "common/error.hpp"
#include "state/app_settings.hpp"

namespace hoardline {

inline constexpr std::string_view INVALID_API_BASE_URL = "Invalid service base URL (HOARDLINE_API_BASE_URL)";

// The service base URL of the settings read at program entry (the build's default, or HOARDLINE_API_BASE_URL).
Result<ApiBaseUrl> configured_api_base_url(const AppSettings& settings);

} // namespace hoardline
