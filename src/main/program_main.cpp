#include "platform/autostart.hpp"
#include "shell/app_config.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/program.hpp"

namespace {

hoardline::Status enable_start_at_login() {
    auto program = hoardline::running_program_path();
    if (!program) {
        return hoardline::fail(program.error());
    }
    return hoardline::enable_autostart(hoardline::AppConfig::APP_ID, hoardline::AppConfig::PRODUCT_NAME, *program);
}

} // namespace

int main(int argc, char** argv) {
    hoardline::ProgramParts parts;
    parts.assets = hoardline::embedded_assets();
    // Start-up steps of modules this build has; the others are added as their modules arrive.
    parts.steps.enable_autostart = enable_start_at_login;
    return hoardline::run_program(argc, argv, std::move(parts));
}
