/*
 * Lets a test act as the shell's main loop: a test starts a shell, then waits by iterating the
 * default GLib context itself, so replies, events and window changes arrive only during such a
 * wait. pump_until is the base of the other waits; run_js starts a script and pumps until its
 * callback has filled in the result, and wait_for_page calls run_js from within a pump, so loops
 * nest. start_shell passes back the first error of its start-up chain with a null shell.
 */
#include "shell_harness.hpp"

#include "platform/single_instance.hpp"
#include "shell/api_origin.hpp"
#include "shell/app_config.hpp"
#include "shell/content_policy.hpp"

#include <filesystem>

namespace hoardline::test_support {

// A condition that already holds returns true without running the loop. One that turns true in the
// last iteration still counts, since it is read after the iteration and before the clock.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A ticking source, so a blocking iteration wakes up to look at the condition and the clock.
    const unsigned tick = g_timeout_add(
        5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    bool held = done();
    while (!held && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        held = done();
    }
    g_source_remove(tick);
    return held;
}

Result<std::string> run_js(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        Result<std::string> value = fail("not run");
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), static_cast<gssize>(body.size()), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            // A script that throws or whose promise rejects gives a null value and sets the error;
            // both the value and its text are ours to release.
            if (value == nullptr) {
                out->value = fail(error != nullptr ? error->message : "no value");
                g_clear_error(&error);
            } else {
                char* text = jsc_value_to_string(value);
                out->value = std::string(text);
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &outcome);
    if (!pump_until([&] { return outcome.done; })) {
        return fail("the page did not answer");
    }
    return outcome.value;
}

TestInvoker::~TestInvoker() {
    // test_echo replies from these threads, and destroying a std::thread that is still joinable
    // ends the process.
    for (auto& worker : workers_) {
        worker.join();
    }
}

void TestInvoker::invoke(std::string cmd, std::string args_json, Reply reply) {
    ++invocations_;
    if (cmd == "test_echo") {
        std::lock_guard lock(mutex_);
        workers_.emplace_back([reply = std::move(reply), args = std::move(args_json)] { reply(true, args); });
    } else if (cmd == "test_fail") {
        reply(false, "BACKUP_CANCELLED: The backup was cancelled because you signed out");
    } else {
        reply(false, "Command " + cmd + " not found");
    }
}

// A null shell means the start stopped early; a shell that is there may still carry a failed
// setup, so callers look at both.
ShellUnderTest start_shell(CommandInvoker* invoker, std::vector<std::string> args, StartupSteps steps,
                           const std::string& api_base_url, AssetTable assets) {
    auto api = parse_api_base_url(api_base_url);
    if (!api) {
        return {nullptr, fail(api.error())};
    }
    const ShellContext context{assets, content_security_policy(*api), std::string(AppConfig::APP_ID)};
    auto folder = instance_runtime_dir(context.app_id);
    if (!folder) {
        return {nullptr, fail(folder.error())};
    }
    auto instance = SingleInstance::claim(*folder, HandOver{args, "/"});
    if (!instance) {
        return {nullptr, fail(instance.error())};
    }
    auto shell = GtkShell::create(context, invoker, args, std::move(*instance));
    if (!shell) {
        return {nullptr, fail(shell.error())};
    }
    Status setup = setup_app(**shell, args, steps);
    return {std::move(*shell), std::move(setup)};
}

bool wait_for_page(GtkShell& shell) {
    return pump_until([&] {
        if (webkit_web_view_is_loading(shell.web_view())) {
            return false;
        }
        // An unset flag compares as false, and a script that fails counts as not ready and is
        // tried again.
        auto ready = run_js(shell.web_view(), "return JSON.stringify(window.pageReady === true);");
        return ready && *ready == "true";
    });
}

} // namespace hoardline::test_support
