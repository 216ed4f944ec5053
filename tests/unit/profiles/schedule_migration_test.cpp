/*
 * Checks a one-time migration that takes a stored next_run, whose digits are a local wall-clock
 * reading labelled as UTC, and turns it into the real UTC instant. Each test gets its own
 * temporary database, stores one profile through add(), runs migrate() with a fixed clock and the
 * Berlin zone, then reads the result back through next_run(). The parameter table covers when a
 * value is converted, computed afresh or left alone. The two flag tests cover the metadata entry
 * that stops a second pass, and what remains in the database when an update fails.
 */
#include "common/time.hpp"
#include "db/app_metadata.hpp"
#include "db/backup_profiles.hpp"
#include "db/open_database.hpp"
#include "profiles/local_zone.hpp"
#include "profiles/schedule_migration.hpp"
#include "support/testing/temp_folder.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

// In Berlin's summer time 09:00 is 07:00 UTC. NOW is 08:00 there, so that day's run is still an
// hour ahead and a fresh computation gives 2026-07-10T07:00:00+00:00.
constexpr const char* NINE = R"({"times":["09:00"],"intervalDays":1})";
constexpr const char* NOW = "2026-07-10T06:00:00Z"; // 08:00 in Berlin

// One stored profile and the next_run it should hold afterwards; an empty optional stands for a
// value that is absent from the row.
struct MigrationCase {
    const char* name;
    std::optional<std::string> schedule;
    bool enabled;
    std::optional<std::string> next_run;
    std::optional<std::string> last_run;
    std::string created_at;
    std::optional<std::string> expected;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the same
// namespace as MigrationCase; a failure then names the case instead of dumping the object's bytes.
void PrintTo(const MigrationCase& c, std::ostream* os) {
    *os << c.name;
}

class ScheduleMigration : public testing::TestWithParam<MigrationCase> {
protected:
    // A fatal assertion here makes GoogleTest skip the test body, so the bodies may dereference
    // db_ without checking it.
    void SetUp() override {
        auto opened = open_database(temp_.path() / "Hoardline");
        ASSERT_TRUE(opened) << opened.error().full_text();
        db_.emplace(std::move(*opened));
    }

    // The ASSERT inside this helper returns from the helper alone; after a failed insert the
    // calling test carries on, already marked as failed.
    void add(const MigrationCase& c) {
        BackupProfile profile{.id = "p1",
                              .owner_account = "ann@example.com::service:1",
                              .name = "Docs",
                              .source_path = "/docs",
                              .plan = {.schedule = c.schedule,
                                       .folder = "/",
                                       .enabled = c.enabled,
                                       .last_run = c.last_run,
                                       .next_run = c.next_run,
                                       .schedule_state = "scheduled"},
                              .created_at = c.created_at};
        ASSERT_TRUE(insert_backup_profile(*db_, profile));
    }

    // The clock and the zone are passed in, so results depend neither on the machine's own zone
    // nor on the day the tests run.
    Status migrate() {
        return migrate_schedule_times_to_local(*db_, *parse_rfc3339(NOW), *find_time_zone("Europe/Berlin"));
    }

    // Expects exactly one stored profile. If the list can't be read or is empty, the expectation
    // fails and an empty optional is returned, so front() is not called on an empty list.
    std::optional<std::string> next_run() {
        auto profiles = list_all_backup_profiles(*db_);
        EXPECT_TRUE(profiles && profiles->size() == 1);
        return profiles && !profiles->empty() ? profiles->front().plan.next_run : std::nullopt;
    }

    // Declared before db_, because members are destroyed in reverse order: the connection closes
    // before its folder goes away.
    test_support::TempFolder temp_;
    std::optional<Connection> db_;
};

TEST_P(ScheduleMigration, ConvertsOrRecomputesTheStoredNextRun) {
    add(GetParam());
    ASSERT_TRUE(migrate());
    EXPECT_EQ(next_run(), GetParam().expected);
    // The read yields a result wrapped around an optional; value_or flattens both a failed read
    // and a missing entry to nullopt, and neither equals "done".
    EXPECT_EQ(get_app_metadata(*db_, SCHEDULE_TIMES_LOCAL_KEY).value_or(std::nullopt), "done");
}

// A converted instant is kept if it is later than the last run or, with no last run, the creation
// time, even when already past: 9 July 09:00 becomes 07:00 UTC and stays. An unconfigured time of
// day, or 02:30 on 29 March, which Berlin's clocks skip, is computed afresh from NOW; the next
// 02:30 is on 11 July, 00:30 UTC. "daily" means local midnight, hence 22:00 UTC on 10 July.
// Disabled, blank and zero-interval schedules keep their stored text.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleMigration,
    testing::Values(
        MigrationCase{"SameWallClockInTheMachineZone", NINE, true, "2026-07-10T09:00:00+00:00",
                      "2026-07-09T07:00:00+00:00", "2026-01-01T00:00:00Z", "2026-07-10T07:00:00+00:00"},
        MigrationCase{"NotAfterTheLastRunIsComputedAfresh", NINE, true, "2026-07-08T09:00:00+00:00",
                      "2026-07-09T07:00:00+00:00", "2026-01-01T00:00:00Z", "2026-07-10T07:00:00+00:00"},
        MigrationCase{"ConvertedPastInstantIsKeptWhenAfterTheReference", NINE, true, "2026-07-09T09:00:00+00:00",
                      std::nullopt, "2026-07-01T00:00:00Z", "2026-07-09T07:00:00+00:00"},
        MigrationCase{"UnreadableCreationTakesTheConvertedInstant", NINE, true, "2026-07-09T09:00:00+00:00",
                      std::nullopt, "yesterday", "2026-07-09T07:00:00+00:00"},
        MigrationCase{"TimeOfDayNotConfigured", NINE, true, "2026-07-09T10:00:00+00:00", std::nullopt,
                      "2026-07-01T00:00:00Z", "2026-07-10T07:00:00+00:00"},
        MigrationCase{"SkippedLocalHourIsComputedAfresh", std::string(R"({"times":["02:30"],"intervalDays":1})"), true,
                      "2026-03-29T02:30:00+00:00", std::nullopt, "2026-01-01T00:00:00Z", "2026-07-11T00:30:00+00:00"},
        MigrationCase{"PresetGetsItsNextRun", std::string("daily"), true, std::nullopt, std::nullopt,
                      "2026-01-01T00:00:00Z", "2026-07-10T22:00:00+00:00"},
        MigrationCase{"DisabledIsLeftAlone", NINE, false, "2026-07-10T09:00:00+00:00", std::nullopt,
                      "2026-01-01T00:00:00Z", "2026-07-10T09:00:00+00:00"},
        MigrationCase{"BlankScheduleIsLeftAlone", std::string("  "), true, "2026-07-10T09:00:00+00:00", std::nullopt,
                      "2026-01-01T00:00:00Z", "2026-07-10T09:00:00+00:00"},
        MigrationCase{"IntervalZeroIsLeftAlone", std::string(R"({"times":["09:00"],"intervalDays":0})"), true,
                      "2026-07-10T09:00:00+00:00", std::nullopt, "2026-01-01T00:00:00Z", "2026-07-10T09:00:00+00:00"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reuses the database setup for tests that take no parameter; GetParam() must not be called in
// them.
class ScheduleMigrationFlag : public ScheduleMigration {};

TEST_F(ScheduleMigrationFlag, RunsOnceAndOnlyAnExactDoneCounts) {
    const MigrationCase c{"", NINE, true, "2026-07-10T09:00:00+00:00", std::nullopt, "2026-01-01T00:00:00Z", {}};
    add(c);
    // Differs from the real marker in letter case and by a trailing space, so the migration below
    // must still convert the row.
    ASSERT_TRUE(set_app_metadata(*db_, SCHEDULE_TIMES_LOCAL_KEY, "DONE "));
    ASSERT_TRUE(migrate());
    EXPECT_EQ(next_run(), "2026-07-10T07:00:00+00:00");
    // Marked done: a stored value left as UTC reading stays so.
    ASSERT_TRUE(db_->run("UPDATE backup_profiles SET next_run = '2026-07-10T09:00:00+00:00'", {}));
    ASSERT_TRUE(migrate());
    EXPECT_EQ(next_run(), "2026-07-10T09:00:00+00:00");
}

TEST_F(ScheduleMigrationFlag, AFailingRowUpdateChangesNothing) {
    const MigrationCase c{"", NINE, true, "2026-07-10T09:00:00+00:00", std::nullopt, "2026-01-01T00:00:00Z", {}};
    add(c);
    // RAISE(ABORT) undoes just the failing statement and leaves an open transaction open, so
    // anything written earlier in the migration disappears only if the migration itself rolls
    // back.
    ASSERT_TRUE(
        db_->run("CREATE TRIGGER refuse BEFORE UPDATE ON backup_profiles BEGIN SELECT RAISE(ABORT, 'no'); END", {}));
    EXPECT_FALSE(migrate());
    ASSERT_TRUE(db_->run("DROP TRIGGER refuse", {}));
    EXPECT_EQ(next_run(), "2026-07-10T09:00:00+00:00");
    // The marker must be absent as well; if it outlived the failure, the next run would skip a row
    // that still holds the unconverted reading.
    EXPECT_EQ(get_app_metadata(*db_, SCHEDULE_TIMES_LOCAL_KEY).value_or(std::nullopt), std::nullopt);
}

} // namespace
} // namespace hoardline
