#pragma once

#include <string_view>

namespace hoardline {

// The test-only setting that lets WebKit's WebDriver drive the window. Its name says what it is: nothing a
// user sets, and without it no automation session can reach the program.
inline constexpr std::string_view TEST_ONLY_AUTOMATION_ENV = "HOARDLINE_TEST_ONLY_ALLOW_WEBDRIVER";

// WebKit opens its remote-inspector server (the channel WebDriver talks over) for these variables alone.
inline constexpr std::string_view INSPECTOR_SERVER_ENVS[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// True when the test-only setting is exactly "1". Otherwise the inspector-server variables are removed from
// the environment, so WebKit listens on no port. Call before WebKit starts.
bool take_test_automation_setting();

} // namespace hoardline
