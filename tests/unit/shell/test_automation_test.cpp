#include "shell/test_automation.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

// The switch and WebKit's inspector server asked for, as a local user could set them before starting the program.
class AutomationSwitch : public testing::Test {
protected:
    void SetUp() override {
        ::setenv(std::string(TEST_ONLY_AUTOMATION_ENV).c_str(), "1", 1);
        ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222", 1);
    }
    void TearDown() override {
        ::unsetenv(std::string(TEST_ONLY_AUTOMATION_ENV).c_str());
        ::unsetenv("WEBKIT_INSPECTOR_SERVER");
    }
};

TEST_F(AutomationSwitch, IsIgnoredOutsideATestBuildAndTheInspectorServerStaysClosed) {
    EXPECT_FALSE(take_test_automation_setting(false));
    EXPECT_EQ(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
}

TEST_F(AutomationSwitch, OpensOnlyInATestBuild) {
    EXPECT_TRUE(take_test_automation_setting(true));
    EXPECT_NE(std::getenv("WEBKIT_INSPECTOR_SERVER"), nullptr);
}

} // namespace
} // namespace hoardline
