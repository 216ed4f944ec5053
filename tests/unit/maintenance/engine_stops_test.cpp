#include "operations/sign_out.hpp"
#include "runtime/engine_lock.hpp"
#include "unit/maintenance/engine_commands_fixture.hpp"

#include <csignal>
#include <gtest/gtest.h>
#include <ostream>
#include <signal.h>

namespace hoardline {
namespace {

using test_support::EngineTest;
using test_support::eventually;

// Engine work that is no backup, stuck in a Kopia run that never ends by itself.
struct HungWorkCase {
    const char* name;
    const char* command;
    const char* args;
    nlohmann::json faults;
    const char* hung_run;
    const char* answer;
    // A deletion stopped while the repository does not hold its snapshot (this repository holds none) is done: the
    // look after the stop finds it gone, and the catalogue follows.
    bool done = false;
    friend void PrintTo(const HungWorkCase& c, std::ostream* os) { *os << c.name; }
};

class HungEngineWork : public EngineTest, public ::testing::WithParamInterface<HungWorkCase> {
protected:
    // The process of the last started run of these command words, once it is seen.
    std::optional<int> started_pid(std::string_view words) const {
        std::optional<int> pid;
        for (const auto& record : test_support::invocation_log_records(log_file())) {
            auto args = record["args"].get<std::vector<std::string>>();
            if (record["event"] == "start" && args.size() >= 4 && args[2] + " " + args[3] == words) {
                pid = record["pid"].get<int>();
            }
        }
        return pid;
    }
};

TEST_P(HungEngineWork, IsStoppedBySignOutWhichThenSucceeds) {
    set_kopia_fault(GetParam().faults);
    test_support::AnswerSlot work;
    Dispatcher(registry_, app_).invoke(GetParam().command, GetParam().args, work.reply());
    std::optional<int> pid;
    ASSERT_TRUE(eventually([&] { return (pid = started_pid(GetParam().hung_run)).has_value(); }));

    auto preparation = prepare_logout(*app_.engine->operations);
    ASSERT_TRUE(preparation) << preparation.error().message();
    EXPECT_TRUE(preparation->active_backups.empty()) << "no backup is listed";
    auto signed_out = logout(*app_.state, *app_.engine, preparation->token);
    if (!signed_out) {
        // Not stopped: end the run here so that the suite can go on.
        ::kill(*pid, SIGKILL);
    }
    ASSERT_TRUE(signed_out) << signed_out.error().message();
    EXPECT_EQ(signed_out->cancelled_backups, 0U);
    EXPECT_FALSE(app_.state->lock()->email.has_value());

    CommandAnswer answer = work.wait();
    EXPECT_EQ(answer.ok, GetParam().done);
    EXPECT_EQ(answer.body, GetParam().answer);
    EXPECT_TRUE(app_.engine->lock->try_exclusive().has_value());
    EXPECT_EQ(::kill(*pid, 0), -1) << "Kopia was killed";
}

const char* const KILLED = "BACKUP_CANCELLED: Kopia backup stopped (process status: signal: 9 (SIGKILL))";

INSTANTIATE_TEST_SUITE_P(
    Cases, HungEngineWork,
    ::testing::Values(
        HungWorkCase{"Maintenance", "cmd_kopia_maintenance", "{}",
                     nlohmann::json::array({{{"cmd", "maintenance run"}, {"hang", true}, {"stderr", "ready\n"}}}),
                     "maintenance run", KILLED},
        HungWorkCase{"Deletion", "cmd_delete_backup", R"({"key":"k123"})",
                     nlohmann::json::array({{{"cmd", "snapshot delete"}, {"hang", true}, {"stderr", "ready\n"}}}),
                     "snapshot delete", "null", true},
        HungWorkCase{
            "ListingAfterAFailedDeletion", "cmd_delete_backup", R"({"key":"k123"})",
            nlohmann::json::array({{{"cmd", "snapshot delete"}, {"exit", 1}, {"stderr", "ERROR storage offline\n"}},
                                   {{"cmd", "snapshot list"}, {"hang", true}, {"stderr", "ready\n"}}}),
            "snapshot list", "Kopia snapshot delete failed: ERROR storage offline"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
