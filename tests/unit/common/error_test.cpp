#include "common/error.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

Result<int> failing_step() {
    return fail("disk I/O error");
}

TEST(Error, ContextBecomesMessageAndKeepsCause) {
    Result<int> r = with_context(failing_step(), "Failed to update backup profile");
    ASSERT_FALSE(r);
    EXPECT_EQ(command_error_text(r.error()), "Failed to update backup profile");
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{"Failed to update backup profile", "disk I/O error"}));
    EXPECT_EQ(r.error().full_text(), "Failed to update backup profile: disk I/O error");
}

TEST(Error, SuccessPassesThroughContext) {
    Result<int> r = with_context(Result<int>(7), "unused");
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 7);
}

TEST(Error, FormattedPlainErrorHasNoCause) {
    auto e = failf("Snapshot not found: {}", "k123").error();
    EXPECT_EQ(e.message(), "Snapshot not found: k123");
    EXPECT_EQ(e.cause(), nullptr);
}

} // namespace
} // namespace hoardline
