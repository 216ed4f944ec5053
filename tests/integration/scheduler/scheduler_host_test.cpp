#include "fake_service/fake_service.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/signed_in_host.hpp"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
using Json = test_support::HostJson;

constexpr const char* EMAIL = "clock@example.com";
constexpr const char* PASSWORD = "time and again";
// One minute before the 08:01 of the first two profiles, so advancing 60 s makes exactly those
// due.
constexpr const char* START = "2026-06-01T08:00:00+00:00";
constexpr std::chrono::seconds STANDIN_RUN_LIMIT{120};

// The host on its hand clock in UTC, signed in against the fake service in this process, with the Kopia
// stand-in failing every snapshot of the "Bad" source and hanging on every one of the "Slow" source.
class SchedulerThroughHost : public test_support::SignedInHostTest {
protected:
    SchedulerThroughHost() : SignedInHostTest(EMAIL, PASSWORD) {}

    // The order matters: the fault rules contain the source paths, so the sources exist before the
    // host starts, and signing in needs both service and host. The ASSERT_NO_FATAL_FAILURE
    // wrappers are needed because an ASSERT inside a helper returns from that helper only.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(start_service(standin_buckets()));
        good_ = make_source("Good");
        bad_ = make_source("Bad");
        slow_ = make_source("Slow");
        // A rule matches on the command and on the source path among its arguments. "Good" has no
        // rule, so its snapshots go through.
        const Json faults = Json::array(
            {{{"cmd", "snapshot create"},
              {"arg", bad_.string()},
              {"exit", 1},
              {"stderr", "ERROR upload: connection reset\n"}},
             {{"cmd", "snapshot create"}, {"arg", slow_.string()}, {"hang", true}, {"stderr", "hanging\n"}}});
        ASSERT_NO_FATAL_FAILURE(start_host({.faults = faults.dump(), .time_zone = "UTC", .manual_clock = START}));
        sign_in();
    }

    // Signs in, and unlocks the vault when the sign-in left it locked.
    void sign_in() {
        // Qualified because this method hides the inherited one of the same name; an unqualified
        // call would recurse without end.
        ASSERT_NO_FATAL_FAILURE(SignedInHost::sign_in());
        if (signed_in_.ready["vaultState"] != "ready") {
            auto unlocked = invoke_ok("cmd_unlock_vault",
                                      {{"method", "password"}, {"secret", PASSWORD}, {"accountPassword", PASSWORD}});
            ASSERT_TRUE(unlocked) << unlocked.error().full_text();
        }
    }

    fs::path make_source(const std::string& name) const {
        const fs::path root = folder_.path() / "sources" / name;
        fs::create_directories(root / "sub");
        std::ofstream(root / "a.txt", std::ios::binary) << "alpha of " << name;
        std::ofstream(root / "sub" / "b.txt", std::ios::binary) << "beta";
        return root;
    }

    // The schedule travels as JSON text inside a string, not as a nested object: "08:01" becomes
    // {"times":["08:01"],"intervalDays":1}. A failed creation is recorded and gives an empty id.
    std::string create_profile(const std::string& name, const fs::path& source, const std::string& time) {
        auto made = invoke_ok("cmd_create_profile", {{"name", name},
                                                     {"sourcePath", source.string()},
                                                     {"schedule", R"({"times":[")" + time + R"("],"intervalDays":1})"},
                                                     {"retention", 0},
                                                     {"folder", nullptr},
                                                     {"vaultId", nullptr}});
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? (*made)["id"].get<std::string>() : "";
    }

    // Moves the host's clock; answers once the tick that follows has booked its runs.
    std::string advance(std::int64_t seconds) const {
        // With 0 seconds this just reads the host's present time, which the retry loop relies on.
        auto now = test_support::advance_host_clock(*host_, seconds);
        EXPECT_TRUE(now) << now.error().full_text();
        return now.value_or("");
    }

    Json profile(const std::string& id) const {
        auto listed = test_support::listed_profile(*host_, id);
        EXPECT_TRUE(listed) << listed.error().full_text();
        return listed.value_or(Json());
    }

    // Flattens each notification into one "profile type: details" line, so the test can compare
    // the whole list at once, order included. A missing field becomes empty text.
    std::vector<std::string> notices() const {
        std::vector<std::string> out;
        for (const auto& record : fake_->notifications()) {
            out.push_back(record.body.value("profileName", "") + " " + record.body.value("type", "") + ": " +
                          record.body.value("details", ""));
        }
        return out;
    }

    bool slow_snapshot_started() const {
        std::ifstream in(standin_log());
        for (std::string line; std::getline(in, line);) {
            // Parsing without exceptions turns a half-written last line into a discarded value,
            // which is_object() rejects; the next poll sees it complete.
            Json run = Json::parse(line, nullptr, false);
            if (run.is_object() && run["event"] == "start" &&
                std::ranges::find(run["args"], Json(slow_.string())) != run["args"].end()) {
                return true;
            }
        }
        return false;
    }

    fs::path standin_log() const { return test_support::standin_log_path(folder_.path()); }

    fs::path good_;
    fs::path bad_;
    fs::path slow_;
};

TEST_F(SchedulerThroughHost, RunsRetriesAndCancelledRunsOnTheHandClock) {
    const std::string good = create_profile("Good", good_, "08:01");
    const std::string bad = create_profile("Bad", bad_, "08:01");
    // Noon keeps the hanging profile out of the way until the retries are done, as its run would
    // block the tick that starts it.
    const std::string slow = create_profile("Slow", slow_, "12:00");

    // Due in one minute: both run at the tick after the clock reaches 08:01.
    EXPECT_EQ(advance(60), "2026-06-01T08:01:00+00:00");
    const Json ran = profile(good);
    EXPECT_EQ(ran["last_run"], "2026-06-01T08:01:00+00:00");
    EXPECT_EQ(ran["next_run"], "2026-06-02T08:01:00+00:00");
    EXPECT_EQ(ran["schedule_state"], "scheduled");
    const Json catalogue = fake_->manifest(account_.service_id);
    // Two profiles ran but only one entry exists: the failed snapshot of "Bad" added nothing to
    // the catalogue.
    ASSERT_EQ(catalogue.size(), 1u) << catalogue;
    EXPECT_EQ(catalogue[0]["folder"], "/Good");
    EXPECT_EQ(catalogue[0]["profileId"], good);

    // The failing profile's retries come at their jittered delays, each booked from the previous failure.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const Json retrying = profile(bad);
        ASSERT_EQ(retrying["schedule_state"], "retrying") << attempt;
        ASSERT_EQ(retrying["retry_count"], attempt);
        EXPECT_EQ(retrying["last_error_code"], "temporary_operation_failure");
        const std::string now = advance(0);
        // Waiting one second short of the retry time runs nothing; reaching it runs the retry.
        const auto remaining = [&] {
            // get_time stops before the UTC offset, which stays unread. The host runs in UTC, so
            // timegm on both values gives the true difference.
            std::tm due{};
            std::istringstream(retrying["retry_at"].get<std::string>()) >> std::get_time(&due, "%Y-%m-%dT%H:%M:%S");
            std::tm at{};
            std::istringstream(now) >> std::get_time(&at, "%Y-%m-%dT%H:%M:%S");
            return static_cast<std::int64_t>(timegm(&due) - timegm(&at));
        }();
        // Guards the next step: with 0 left, advance(remaining - 1) would ask for a step of -1.
        ASSERT_GT(remaining, 0);
        // If the retry were 40 s away, this would move 39 s and leave the count alone, and the
        // last second would then start it.
        advance(remaining - 1);
        EXPECT_EQ(profile(bad)["retry_count"], attempt);
        advance(1);
    }
    const Json attention = profile(bad);
    EXPECT_EQ(attention["schedule_state"], "needs_attention");
    // The regular run and three retries make four failures, yet the count ends at 3 because it
    // counts retries.
    EXPECT_EQ(attention["retry_count"], 3);
    EXPECT_TRUE(attention["retry_at"].is_null());
    EXPECT_EQ(attention["next_run"], "2026-06-02T08:01:00+00:00");

    // The slow profile's run is cut off by a sign-out and moves to its next regular time.
    std::future<std::string> ticking =
        std::async(std::launch::async, [this] { return advance(std::int64_t{4} * 3600); });
    // Signing out before the snapshot has started could find no run to cancel, and
    // cancelledBackups would not be 1.
    ASSERT_TRUE(test_support::eventually([this] { return slow_snapshot_started(); }, STANDIN_RUN_LIMIT));
    auto preparation = invoke_ok("cmd_prepare_logout", Json::object());
    ASSERT_TRUE(preparation) << preparation.error().full_text();
    auto logout = invoke_ok("cmd_logout", {{"logoutToken", (*preparation)["token"]}});
    ASSERT_TRUE(logout) << logout.error().full_text();
    EXPECT_EQ(*logout, Json({{"cancelledBackups", 1}}));
    // advance() gives empty text on failure, so a non-empty time shows that the host answered the
    // blocked call.
    EXPECT_FALSE(ticking.get().empty()) << "the tick ended once its run was cancelled";

    sign_in();
    const Json cancelled = profile(slow);
    EXPECT_EQ(cancelled["schedule_state"], "scheduled");
    EXPECT_EQ(cancelled["next_run"], "2026-06-02T12:00:00+00:00");
    // A cancelled run counts neither as a run nor as a failure: no last_run, no error and no
    // retry, just the next day's noon.
    EXPECT_TRUE(cancelled["last_run"].is_null());
    EXPECT_TRUE(cancelled["last_error"].is_null());
    EXPECT_EQ(cancelled["retry_count"], 0);

    // The exact list also proves what is absent: the first two failed retries and the cancelled
    // run send no notice.
    EXPECT_EQ(notices(),
              (std::vector<std::string>{
                  "Good backup_success: Scheduled backup completed. ID: " + catalogue[0]["id"].get<std::string>(),
                  "Bad backup_failure: Scheduled backup failed (temporary_operation_failure). Automatic "
                  "retry 1 of 3 is queued.",
                  "Bad backup_failure: Scheduled backup still failed after 3 automatic retries "
                  "(temporary_operation_failure). It needs attention and will try again at the next regular "
                  "time."}));

    // The list as it stood while the first retry waited was published by several ticks and listings within
    // 900 s, and reached the service once; later waits are longer than 900 s and may send their list again.
    const auto reports = fake_->schedule_reports();
    ASSERT_FALSE(reports.empty());
    std::size_t first_wait_reports = 0;
    for (const auto& report : reports) {
        for (const auto& item : report.body["schedules"]) {
            // Counts over all reports together, so the same list sent twice would give 2 and fail
            // the check below.
            first_wait_reports += item["profileId"] == bad && item["retryCount"] == 1 ? 1 : 0;
        }
    }
    EXPECT_EQ(first_wait_reports, 1u);
    bool reported_good = false;
    for (const auto& report : reports) {
        for (const auto& item : report.body["schedules"]) {
            reported_good = reported_good || (item["profileId"] == good && item["profileKind"] == "file");
        }
    }
    EXPECT_TRUE(reported_good);
}

} // namespace
} // namespace hoardline
