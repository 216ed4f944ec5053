#pragma once

#include "shell/api_origin.hpp"

#include <string>
#include <string_view>

namespace hoardline {

// The S3 endpoint domains Backblaze B2 and Cloudflare R2 publish; buckets live on their subdomains.
inline constexpr std::string_view B2_S3_SOURCE = "https://*.backblazeb2.com";
inline constexpr std::string_view R2_S3_SOURCE = "https://*.r2.cloudflarestorage.com";

// The page's policy, sent as a response header with every embedded file. The bridge is a user script,
// which the policy does not govern, so it needs no hash here.
std::string content_security_policy(const ApiBaseUrl& api);

} // namespace hoardline
