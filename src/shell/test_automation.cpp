/*
 * Decides from the build and one environment variable whether automation is allowed, and changes
 * the process environment when it is not.
 */
#include "shell/test_automation.hpp"

#include <cstdlib>
#include <string>

namespace hoardline {

bool take_test_automation_setting(bool test_build) {
    const char* value = std::getenv(std::string(TEST_ONLY_AUTOMATION_ENV).c_str());
    // In a test build, "true" or an empty value still leads to the removal below.
    if (test_build && value != nullptr && std::string_view(value) == "1") {
        return true;
    }
    for (std::string_view name : INSPECTOR_SERVER_ENVS) {
        unsetenv(std::string(name).c_str());
    }
    return false;
}

} // namespace hoardline
