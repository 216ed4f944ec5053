#include "kopia/session_caches.hpp"
#include "runtime/engine_lock.hpp"
#include "unit/maintenance/engine_commands_fixture.hpp"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace hoardline {
namespace {

using testing_support::EngineTest;
using testing_support::eventually;

// A text member, or "" when absent or not a text (reports write absent values as null).
std::string text_of(const fake::Json& body, const char* key) {
    auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

class EngineMaintenance : public EngineTest {
protected:
    // True once someone waits for the exclusive permit: shared permits are refused from then on.
    bool writer_waiting() const { return !app_.engine->lock->try_shared().has_value(); }

    // Starts cmd_kopia_maintenance while the caller holds a shared permit, and waits until it queues.
    void start_maintenance_behind_running_work(testing_support::AnswerSlot& slot) {
        Dispatcher(registry_, app_).invoke("cmd_kopia_maintenance", "{}", slot.reply());
        ASSERT_TRUE(eventually([this] { return writer_waiting(); }));
    }

    std::vector<fake::Json> maintenance_reports() const {
        std::vector<fake::Json> reports;
        for (const auto& posted : fake_->job_reports()) {
            if (text_of(posted.body, "kind") == "maintenance") {
                reports.push_back(posted.body);
            }
        }
        return reports;
    }
    // Waits (bounded) for the job's final report: reports go out in the background and may arrive in any
    // order, so it is the one whose status is not "running", wherever it landed.
    fake::Json final_report() const {
        fake::Json last;
        eventually([&] {
            for (const fake::Json& report : maintenance_reports()) {
                if (text_of(report, "status") != "running") {
                    last = report;
                    return true;
                }
            }
            return false;
        });
        return last;
    }
};

TEST_F(EngineMaintenance, RunsFullMaintenanceAndReportsAnAutomaticJob) {
    auto answer = call("cmd_kopia_maintenance");
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, "null");
    EXPECT_EQ(kopia_runs_of("maintenance run"), 1U);

    fake::Json last = final_report();
    EXPECT_EQ(text_of(last, "status"), "succeeded");
    EXPECT_EQ(text_of(last, "stage"), "completed");
    EXPECT_EQ(text_of(last, "trigger"), "automatic");
    std::vector<std::string> phases;
    for (const auto& report : maintenance_reports()) {
        phases.push_back(text_of(report, "stage"));
    }
    EXPECT_NE(std::find(phases.begin(), phases.end(), "repository_connect"), phases.end());
    EXPECT_NE(std::find(phases.begin(), phases.end(), "maintenance_run"), phases.end());
    EXPECT_TRUE(app_.engine->lock->try_exclusive().has_value()); // released
}

TEST_F(EngineMaintenance, WaitsForRunningWorkAndRefusesNewSharedWorkMeanwhile) {
    auto backup = app_.engine->lock->try_shared();
    ASSERT_TRUE(backup);
    testing_support::AnswerSlot maintenance;
    start_maintenance_behind_running_work(maintenance);

    for (auto [name, args] :
         {std::pair{"cmd_warm_repository", "{}"}, std::pair{"cmd_kopia_set_retention", R"({"keepLatest":3})"}}) {
        auto refused = call(name, args);
        EXPECT_FALSE(refused.ok) << name;
        EXPECT_EQ(refused.body, texts::ENGINE_BUSY) << name;
    }
    EXPECT_FALSE(maintenance.answered());
    EXPECT_EQ(kopia_runs_of("maintenance run"), 0U);

    backup.reset();
    auto done = maintenance.wait();
    EXPECT_TRUE(done.ok) << done.body;
    EXPECT_EQ(kopia_runs_of("maintenance run"), 1U);
}

TEST_F(EngineMaintenance, FailedConnectionReportsTheJobFailedAndFreesTheEngine) {
    fake_->script_route("POST", "/repo/session", fake::RouteScript{.status = 503, .body = "down"});
    auto answer = call("cmd_kopia_maintenance");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, "Repo session failed: 503 Service Unavailable \u2014 down");
    EXPECT_EQ(text_of(final_report(), "errorCode"), "operation_failed");
    EXPECT_TRUE(app_.engine->lock->try_exclusive().has_value());
}

TEST_F(EngineMaintenance, AccountChangedWhileWaitingFailsAndReportsNoJob) {
    auto backup = app_.engine->lock->try_shared();
    ASSERT_TRUE(backup);
    testing_support::AnswerSlot maintenance;
    start_maintenance_behind_running_work(maintenance);
    sign_in(); // a new session meanwhile

    backup.reset();
    auto answer = maintenance.wait();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, texts::ACCOUNT_CHANGED);
    EXPECT_TRUE(maintenance_reports().empty());
    EXPECT_EQ(session_requests(), 0U);
}

using SetRetention = EngineMaintenance;

TEST_F(SetRetention, PassesTheCountToKopiaAndSkipsARepeat) {
    auto applied = call("cmd_kopia_set_retention", R"({"keepLatest":4294967295})");
    ASSERT_TRUE(applied.ok) << applied.body;
    EXPECT_EQ(applied.body, "null");
    // The first "policy set" is the connect's reliability policy; the retention run is the last one.
    EXPECT_EQ(kopia_runs_of("policy set"), 2U);

    ASSERT_TRUE(call("cmd_kopia_set_retention", R"({"keepLatest":4294967295})").ok);
    EXPECT_EQ(kopia_runs_of("policy set"), 2U);
    EXPECT_EQ(session_requests(), 1U);

    ASSERT_TRUE(call("cmd_kopia_set_retention", R"({"keepLatest":0})").ok);
    EXPECT_EQ(kopia_runs_of("policy set"), 3U);

    clear_session_caches(*app_.engine->session_caches); // a workspace switch
    sign_in();
    ASSERT_TRUE(call("cmd_kopia_set_retention", R"({"keepLatest":0})").ok);
    EXPECT_EQ(kopia_runs_of("policy set"), 5U); // a new connect's policy, then the count again
}

TEST_F(SetRetention, KeepLatestReachesKopiaWithAllItsDigits) {
    ASSERT_TRUE(call("cmd_kopia_set_retention", R"({"keepLatest":4294967295})").ok);
    std::ifstream in(log_file());
    std::vector<std::string> last;
    for (std::string line; std::getline(in, line);) {
        auto record = nlohmann::json::parse(line);
        if (record["event"] == "start") {
            last = record["args"].get<std::vector<std::string>>();
        }
    }
    EXPECT_NE(std::find(last.begin(), last.end(), "--keep-latest=4294967295"), last.end());
}

TEST_F(SetRetention, AFailedChangeIsTriedAgainNextTime) {
    set_kopia_fault({{"cmd", "policy set"}, {"arg", "--keep-latest=7"}, {"exit", 1}, {"stderr", "ERROR nope\n"}});
    auto failed = call("cmd_kopia_set_retention", R"({"keepLatest":7})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.body, "Kopia policy set failed: ERROR nope");
    ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());

    const std::size_t before = kopia_runs_of("policy set");
    ASSERT_TRUE(call("cmd_kopia_set_retention", R"({"keepLatest":7})").ok);
    EXPECT_EQ(kopia_runs_of("policy set"), before + 1);
}

TEST_F(SetRetention, InvalidCountsAreRefusedBeforeAnythingRuns) {
    for (const char* value : {"-1", "1.5", "4294967296", "\"3\"", "null"}) {
        auto refused = call("cmd_kopia_set_retention", std::string(R"({"keepLatest":)") + value + "}");
        EXPECT_FALSE(refused.ok) << value;
        EXPECT_TRUE(refused.body.starts_with("invalid args `keepLatest` for command `cmd_kopia_set_retention`"))
            << refused.body;
    }
    EXPECT_EQ(session_requests(), 0U);
    EXPECT_TRUE(kopia_runs().empty());
}

} // namespace
} // namespace hoardline
