/*
 * Obtains the service base URL first, because the content policy is built from it; a failure there
 * is returned before any context exists.
 */
#include "shell/shell_context.hpp"

#include "shell/api_origin.hpp"
#include "shell/app_config.hpp"
#include "shell/content_policy.hpp"

namespace hoardline {

Result<ShellContext> build_shell_context(AssetTable assets, const AppSettings& settings) {
    auto api = configured_api_base_url(settings);
    if (!api) {
        return fail(api.error());
    }
    return ShellContext{assets, content_security_policy(*api), std::string(AppConfig::APP_ID)};
}

} // namespace hoardline
