#pragma once

#include "shell_harness.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace hoardline::test_support {

// One shell per test, with the test page and the test commands; skips where no display can be made.
class ShellWindow : public ::testing::Test {
protected:
    void SetUp() override {
        static const bool display = gtk_init_check(nullptr, nullptr);
        if (!display) {
            GTEST_SKIP() << "no display could be created";
        }
    }

    // Starts the shell, checks setup went through and the page loaded.
    std::unique_ptr<GtkShell> start(std::vector<std::string> args = {"hoardline"}, StartupSteps steps = {},
                                    const std::string& api = "https://api.example.com") {
        auto started = start_shell(&invoker, std::move(args), std::move(steps), api);
        EXPECT_TRUE(started.setup) << started.setup.error().full_text();
        if (started.shell) {
            EXPECT_TRUE(wait_for_page(*started.shell)) << "the page did not load";
        }
        return std::move(started.shell);
    }

    nlohmann::json page(GtkShell& shell, const std::string& body) {
        auto text = run_js(shell.web_view(), body);
        EXPECT_TRUE(text) << text.error().message();
        return text ? nlohmann::json::parse(*text) : nlohmann::json();
    }

    TestInvoker invoker;
};

} // namespace hoardline::test_support
