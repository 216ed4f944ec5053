#pragma once

#include <string_view>

namespace hoardline {

// The test-only setting that lets WebKit's WebDriver drive the window. Its name says what it is: nothing a
// user sets, and without it no automation session can reach the program.
inline constexpr std::string_view TEST_ONLY_AUTOMATION_ENV = "HOARDLINE_TEST_ONLY_ALLOW_WEBDRIVER";

// WebKit opens its remote-inspector server (the channel WebDriver talks over) for these variables alone.
inline constexpr std::string_view INSPECTOR_SERVER_ENVS[] = {"WEBKIT_INSPECTOR_SERVER", "WEBKIT_INSPECTOR_HTTP_SERVER"};

// Whether this program was built for tests (the CMake option HOARDLINE_TEST_BUILD, which the test presets set
// and a build with the release key refuses). A user's build has no automation switch at all.
inline constexpr bool TEST_BUILD = HOARDLINE_TEST_BUILD != 0;

// True when `test_build` and the test-only setting is exactly "1". Otherwise the inspector-server variables are
// removed from the environment, so WebKit listens on no port. Call before WebKit starts.
bool take_test_automation_setting(bool test_build = TEST_BUILD);

} // namespace hoardline
