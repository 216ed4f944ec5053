#include "shell/program.hpp"

#include "common/log.hpp"
#include "platform/single_instance.hpp"
#include "shell/api_origin.hpp"
#include "shell/app_config.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/shell_context.hpp"
#include "shell/startup_trace.hpp"
#include "shell/test_automation.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <optional>
#include <pthread.h>

namespace hoardline {
namespace {

constexpr std::size_t CONTEXT_STACK_BYTES = 8u << 20;

int stop(const Error& error) {
    log_message("shell", "error while running {}: {}", AppConfig::PRODUCT_NAME, error.full_text());
    return EXIT_FAILURE;
}

// Once the shell exists the back end may be at work on its own threads: the process ends here, as a kill
// would end it, rather than unwinding objects that work still uses. The single-instance lock, held by the
// shell, goes with the process, so no second primary starts while this one lives.
[[noreturn]] void end_process(int code) {
    std::fflush(nullptr);
    std::_Exit(code);
}

// The context is built on a thread of its own with an 8 MiB stack, whatever the main thread was given.
Result<ShellContext> build_context_on_large_stack(AssetTable assets, const AppSettings& settings) {
    struct Job {
        AssetTable assets;
        const AppSettings& settings;
        std::optional<Result<ShellContext>> result;
    } job{assets, settings, std::nullopt};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, CONTEXT_STACK_BYTES);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* j = static_cast<Job*>(data);
            j->result = build_shell_context(j->assets, j->settings);
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attr);
    if (started != 0) {
        return failf("Cannot start the start-up thread: {}", std::strerror(started));
    }
    pthread_join(thread, nullptr);
    return std::move(*job.result);
}

} // namespace

int run_program(int argc, char** argv, ProgramParts parts) {
    startup_mark("entry");
    std::vector<std::string> args(argv, argv + argc);

    // Settings that could not be read have a base URL that is not acceptable, the one thing they check.
    if (!parts.settings) {
        return stop(parts.settings.error().context(std::string(INVALID_API_BASE_URL)));
    }
    auto context = build_context_on_large_stack(parts.assets, *parts.settings);
    if (!context) {
        return stop(context.error());
    }
    startup_mark("context");

    auto folder = instance_runtime_dir(context->app_id);
    if (!folder) {
        return stop(folder.error());
    }
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    auto instance = SingleInstance::claim(*folder, HandOver{args, cwd.string()});
    if (!instance) {
        return stop(instance.error());
    }
    if (!instance->is_primary()) {
        return EXIT_SUCCESS;
    }
    startup_mark("single-instance");

    const bool allow_automation = take_test_automation_setting();
    if (!gtk_init_check(&argc, &argv)) {
        return stop(Error("cannot open a display"));
    }
    startup_mark("gtk-init");
    auto shell = GtkShell::create(*context, parts.invoker, args, std::move(*instance), allow_automation);
    if (!shell) {
        return stop(shell.error());
    }
    startup_mark("window");
    if (auto s = setup_app(**shell, args, parts.steps); !s) {
        log_line("shell", s.error().full_text());
        end_process(EXIT_FAILURE);
    }
    startup_mark("setup");
    end_process((*shell)->run());
}

} // namespace hoardline
