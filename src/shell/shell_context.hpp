#pragma once

#include "common/error.hpp"
#include "shell/embedded_asset.hpp"
#include "state/app_settings.hpp"

#include <string>

namespace hoardline {

// Everything the shell needs to open its window and serve its page, built once at program entry.
struct ShellContext {
    AssetTable assets;
    std::string content_policy;
    std::string app_id;
};

// The context for the service base URL of the settings read at program entry.
Result<ShellContext> build_shell_context(AssetTable assets, const AppSettings& settings);

} // namespace hoardline
