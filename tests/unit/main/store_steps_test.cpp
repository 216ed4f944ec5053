#include "common/time.hpp"
#include "db/app_metadata.hpp"
#include "db/open_database.hpp"
#include "db/schema_steps.hpp"
#include "main/backend.hpp"
#include "profiles/local_zone.hpp"
#include "profiles/schedule_migration.hpp"
#include "support/testing/temp_folder.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace hoardline {
namespace {

constexpr const char* NOW = "2026-07-10T06:00:00Z"; // 08:00 in Berlin

// A store from before the numbering, of today's layout, whose nine o'clock run was stored reading its time as UTC.
class StoreStepsAtStartup : public ::testing::Test {
protected:
    void SetUp() override {
        {
            auto db = open_database(dir());
            ASSERT_TRUE(db) << db.error().full_text();
            ASSERT_TRUE(db->exec(
                "PRAGMA user_version = 0;"
                "INSERT INTO backup_profiles (id, owner_account, name, source_path, schedule, enabled, next_run,"
                " created_at) VALUES ('p1', 'ann@example.com::service:1', 'Docs', '/docs',"
                " '{\"times\":[\"09:00\"],\"intervalDays\":1}', 1, '2026-07-10T09:00:00+00:00',"
                " '2026-01-01T00:00:00Z');"));
        }
        auto db = open_database(dir());
        ASSERT_TRUE(db) << db.error().full_text();
        db_.emplace(std::move(*db));
    }

    std::filesystem::path dir() const { return temp_.path() / "Hoardline"; }

    Status finish() { return finish_store_steps(*db_, *parse_rfc3339(NOW), *find_time_zone("Europe/Berlin")); }

    std::string state() {
        auto st = db_->prepare("SELECT next_run FROM backup_profiles WHERE id = 'p1'");
        EXPECT_TRUE(st && st->step());
        auto flag = get_app_metadata(*db_, SCHEDULE_TIMES_LOCAL_KEY);
        return *st->text(0) + " " + flag.value_or(std::nullopt).value_or("-") + " " +
               std::to_string(schema_version(*db_).value_or(9999));
    }

    test_support::TempFolder temp_;
    std::optional<Connection> db_;
};

TEST_F(StoreStepsAtStartup, TheOpenLeavesTheScheduleStepAndStartUpRunsItOnce) {
    EXPECT_EQ(state(), "2026-07-10T09:00:00+00:00 - 7");
    ASSERT_TRUE(finish());
    EXPECT_EQ(state(), "2026-07-10T07:00:00+00:00 done 8");
    // Numbered and marked: a later start leaves a time stored since as it is.
    ASSERT_TRUE(db_->exec("UPDATE backup_profiles SET next_run = '2026-07-11T09:00:00+00:00';"));
    ASSERT_TRUE(finish());
    EXPECT_EQ(state(), "2026-07-11T09:00:00+00:00 done 8");
}

// The marker an earlier program wrote still counts: its store is numbered without its times moved again.
TEST_F(StoreStepsAtStartup, AStoreMarkedByAnEarlierProgramIsOnlyNumbered) {
    ASSERT_TRUE(set_app_metadata(*db_, SCHEDULE_TIMES_LOCAL_KEY, "done"));
    ASSERT_TRUE(finish());
    EXPECT_EQ(state(), "2026-07-10T09:00:00+00:00 done 8");
}

// Fails each statement operation of the step in turn: the error is the store's own (start-up names it) and the
// version stays. A failure within the step leaves the store as it was; one in the version's own write comes after
// the step committed with its marker. The next start completes the step either way.
TEST_F(StoreStepsAtStartup, AFailedScheduleStepKeepsTheVersion) {
    std::vector<std::string> after_failure;
    for (std::uint64_t n = 1;; ++n) {
        ASSERT_TRUE(db_->exec("UPDATE backup_profiles SET next_run = '2026-07-10T09:00:00+00:00';"
                              "DELETE FROM app_metadata; PRAGMA user_version = 7;"));
        auto hook = std::make_shared<FaultHook>(n);
        db_->set_fault_hook(hook);
        Status finished = finish();
        db_->set_fault_hook(nullptr);
        if (!hook->fired()) {
            ASSERT_TRUE(finished) << finished.error().full_text();
            break;
        }
        ASSERT_FALSE(finished) << "operation " << n;
        EXPECT_EQ(finished.error().chain().back(), fmt::format("injected fault at statement operation {}", n));
        after_failure.push_back(state());
        ASSERT_TRUE(finish());
        EXPECT_EQ(state(), "2026-07-10T07:00:00+00:00 done 8") << "operation " << n;
    }
    const std::string unchanged = "2026-07-10T09:00:00+00:00 - 7";
    const auto written = std::ranges::find(after_failure, "2026-07-10T07:00:00+00:00 done 7");
    ASSERT_NE(written, after_failure.end());
    EXPECT_GT(written - after_failure.begin(), 2);
    EXPECT_TRUE(std::all_of(after_failure.begin(), written, [&](const std::string& s) { return s == unchanged; }));
    EXPECT_TRUE(std::all_of(written, after_failure.end(), [&](const std::string& s) { return s == *written; }));
}

} // namespace
} // namespace hoardline
