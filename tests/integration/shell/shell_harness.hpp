#pragma once

#include "shell/command_invoker.hpp"
#include "shell/embedded_assets.hpp"
#include "shell/gtk_shell.hpp"
#include "shell/setup_app.hpp"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hoardline::test_support {

using namespace std::chrono_literals;

// Runs the GTK main loop until `done` holds or the limit passes; returns whether it held.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s);

// Runs `body` as an async function in the page and returns the text it resolves to (bodies end with
// `return JSON.stringify(...)`), or the rejection.
Result<std::string> run_js(WebKitWebView* view, const std::string& body);

// Commands for the bridge tests: test_echo answers its arguments from another thread, test_fail answers
// an error at once, anything else is unknown.
class TestInvoker final : public CommandInvoker {
public:
    ~TestInvoker() override;
    void invoke(std::string cmd, std::string args_json, Reply reply) override;
    int invocations() const { return invocations_; }

private:
    std::atomic<int> invocations_{0};
    std::mutex mutex_;
    std::vector<std::thread> workers_;
};

// A shell as the program starts it, with the test page, a chosen service URL, and the given steps.
struct ShellUnderTest {
    std::unique_ptr<GtkShell> shell;
    Status setup;
};
ShellUnderTest start_shell(CommandInvoker* invoker, std::vector<std::string> args, StartupSteps steps = {},
                           const std::string& api_base_url = "https://api.example.com",
                           AssetTable assets = embedded_assets());

// Waits until the page has loaded and run its own script.
bool wait_for_page(GtkShell& shell);

} // namespace hoardline::test_support
