#pragma once

#include "shell/embedded_asset.hpp"

#include <string>
#include <webkit2/webkit2.h>

namespace hoardline {

// Serves the embedded files on hoardline://localhost/ of the context, decompressed, each with the page's
// content security policy as a response header. The scheme is registered as secure, so the page is a
// secure context.
void register_asset_scheme(WebKitWebContext* context, AssetTable assets, std::string content_policy);

} // namespace hoardline
