/*
 * Checks what a progress guard sends when it goes out of scope: one error event while armed,
 * nothing once disarmed. The sink is shared with the guard, so its events can still be read after
 * the inner block has destroyed it.
 */
#include "operations/progress_guard.hpp"
#include "support/testing/dispatch_fixture.hpp"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace hoardline {
namespace {

using test_support::RecordingSink;

// The restore flag picks both the stream and the wording. The payload is compared as exact text,
// so key order and the form "0.0" count.
struct GuardCase {
    const char* name;
    bool restore;
    const char* stream;
    const char* payload;
};

class ProgressGuardDrop : public ::testing::TestWithParam<GuardCase> {};

TEST_P(ProgressGuardDrop, ArmedReleaseSendsOneDefaultErrorEvent) {
    auto sink = std::make_shared<RecordingSink>();
    {
        ProgressGuard guard("run-1", sink, GetParam().restore);
        ProgressGuard moved = std::move(guard); // the moved-from guard sends nothing
    }
    const auto events = sink->events();
    // Both guards were destroyed in the block, so a single event shows that the move handed over
    // the duty to send.
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].first, GetParam().stream);
    EXPECT_EQ(events[0].second, GetParam().payload);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ProgressGuardDrop,
    ::testing::Values(
        GuardCase{
            "backup", false, "backup-progress",
            R"({"id":"run-1","stage":"error","progress":0.0,"message":"Backup failed. Check the error message and try again."})"},
        GuardCase{
            "restore", true, "restore-progress",
            R"({"id":"run-1","stage":"error","progress":0.0,"message":"Restore failed. Check the error message and try again."})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressGuard, DisarmedReleaseSendsNothing) {
    auto sink = std::make_shared<RecordingSink>();
    {
        ProgressGuard guard("run-1", sink, false);
        guard.disarm();
        EXPECT_FALSE(guard.armed());
    }
    EXPECT_TRUE(sink->events().empty());
}

} // namespace
} // namespace hoardline
