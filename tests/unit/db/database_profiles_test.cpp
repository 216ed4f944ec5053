/*
 * Runs the stored form of database profiles through inserting, listing, loading, updating and
 * schedule changes, against a real SQLite store supplied by the fixture. A common set-up inserts
 * the sample profile d1, and the tests then change the row either through the functions under test
 * or with raw SQL that those functions would not write. Results are checked by loading the profile
 * back and comparing its fields as one tuple, or by reading columns directly. The calls name an
 * owner or carry one in the profile, and a mismatch must look the same as a missing profile.
 */
#include "db/database_profiles.hpp"
#include "unit/db/store_fixture.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <tuple>

namespace hoardline {
namespace {

using test_support::StoreTest;

// Owner of the sample profiles. The other owner used below differs in the mail part alone, so a
// match on the service part is not enough.
constexpr const char* OWNER = "ann@example.com::service:42";
// Expected both for an id that does not exist and for one that belongs to another owner, so a
// caller cannot tell the two apart.
constexpr const char* NOT_AVAILABLE = "Database profile is not available for the signed-in account";

// Gathers the compared fields so that one EXPECT_EQ covers a whole profile. The tuple holds
// references into p, so p must outlive it. A field left out of this list goes unchecked in the
// tests that compare this way.
auto database_fields(const DatabaseProfile& p) {
    return std::tie(p.id, p.owner_account, p.name, p.connection_url, p.dump_executable, p.client_executable,
                    p.selection_mode, p.databases, p.tables, p.include_new_databases, p.include_create_statements,
                    p.include_users_and_grants, p.plan.schedule, p.plan.retention, p.plan.folder, p.plan.enabled,
                    p.plan.last_run, p.plan.next_run, p.plan.retry_count, p.plan.retry_at, p.plan.last_error,
                    p.plan.last_error_code, p.plan.schedule_state, p.created_at, p.has_credentials);
}

// Builds a profile in the middle of a retry: two attempts counted, a retry time, an error and its
// code. Because these values differ from a fresh plan, a write that clears or keeps them shows in
// the result. It leaves has_credentials unset, so tests that compare with a loaded profile set it
// themselves.
DatabaseProfile database_sample(std::string id, std::string created_at) {
    return DatabaseProfile{.id = std::move(id),
                           .owner_account = OWNER,
                           .name = "Shop",
                           .connection_url = "mysql://root@127.0.0.1:3306",
                           .dump_executable = "/usr/bin/mariadb-dump",
                           .client_executable = "/usr/bin/mariadb",
                           .selection_mode = "databases",
                           .databases = {"shop", "crm"},
                           .tables = {},
                           .include_new_databases = true,
                           .include_create_statements = false,
                           .include_users_and_grants = true,
                           .plan = {.schedule = R"({"times":["02:00"],"intervalDays":7})",
                                    .retention = -1,
                                    .folder = "/db",
                                    .enabled = true,
                                    .last_run = "2024-05-01T02:00:00Z",
                                    .next_run = std::nullopt,
                                    .retry_count = 2,
                                    .retry_at = "2024-05-01T02:10:00Z",
                                    .last_error = "timeout",
                                    .last_error_code = "temporary_operation_failure",
                                    .schedule_state = "retrying"},
                           .created_at = std::move(created_at)};
}

// Gives its tests a store that already holds d1, owned by OWNER. Statements without a WHERE clause
// therefore touch just that row until a test inserts more.
class DatabaseProfiles : public StoreTest {
public:
    // The base set-up has to run first, since the insert needs its connection. A fatal failure
    // here makes GoogleTest skip the test body, so the tests can rely on d1 being there.
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(insert_database_profile(db(), database_sample("d1", "2024-01-01T00:00:00Z")));
    }
};

TEST_F(DatabaseProfiles, ListsAreStoredAsCompactJsonAndReadBack) {
    // Compact means no space after the comma, and an empty list is stored as [] rather than NULL.
    // A NULL in either column would turn the whole concatenation into NULL.
    EXPECT_EQ(scalar("SELECT databases_json || ' ' || tables_json FROM database_profiles"), R"(["shop","crm"] [])");
    auto loaded = load_database_profile(db(), "d1", OWNER);
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    DatabaseProfile expected = database_sample("d1", "2024-01-01T00:00:00Z");
    // Loading reports credentials for this profile although the sample did not set the flag.
    expected.has_credentials = true;
    EXPECT_EQ(database_fields(*loaded), database_fields(expected));

    DatabaseProfile odd = database_sample("d2", "c");
    odd.tables = {"a\"b", "c\\d", "\xC3\xA9t\xC3\xA9"};
    ASSERT_TRUE(insert_database_profile(db(), odd));
    EXPECT_EQ(scalar("SELECT tables_json FROM database_profiles WHERE id = 'd2'"),
              "[\"a\\\"b\",\"c\\\\d\",\"\xC3\xA9t\xC3\xA9\"]");
    auto loaded_odd = load_database_profile(db(), "d2", OWNER);
    ASSERT_TRUE(loaded_odd);
    EXPECT_EQ(loaded_odd->tables, odd.tables);
}

// One text placed in the list columns and the names it should read as. The name becomes the suffix
// of the test's name.
struct ListTextCase {
    const char* name;
    const char* stored;
    std::vector<std::string> expected;
};

class DatabaseProfileListText : public DatabaseProfiles, public ::testing::WithParamInterface<ListTextCase> {};

// Only a JSON array of strings gives names; anything else reads as an empty list, without error.
TEST_P(DatabaseProfileListText, ReadsAsNamesOrEmpty) {
    // The text goes between single quotes in the SQL, so a case must not contain a single quote
    // itself.
    exec(fmt::format("UPDATE database_profiles SET tables_json = '{}', databases_json = '{}';", GetParam().stored,
                     GetParam().stored));
    auto listed = list_database_profiles(db(), OWNER);
    ASSERT_TRUE(listed) << listed.error().full_text();
    // The row must still be listed: an unreadable list does not drop the profile.
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().tables, GetParam().expected);
    EXPECT_EQ(listed->front().databases, GetParam().expected);
}

// In MixedElements the valid "a" is dropped along with the number, so a list is taken whole or not
// at all. The same goes for TextAfterTheArray, where a good array is followed by more text.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseProfileListText,
    ::testing::Values(ListTextCase{"WhiteSpaceAroundTokens", " [ \"a\" ,\n\"b\" ] ", {"a", "b"}},
                      ListTextCase{"NotJson", "shop,crm", {}}, ListTextCase{"Numbers", "[1,2]", {}},
                      ListTextCase{"MixedElements", "[\"a\",1]", {}}, ListTextCase{"Object", "{\"a\":\"b\"}", {}},
                      ListTextCase{"Null", "null", {}}, ListTextCase{"TextAfterTheArray", "[\"a\"] x", {}},
                      ListTextCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Loading gives an empty list for the garbage text, and the full update writes that list back. A
// load followed by a save thus replaces the unreadable text for good.
TEST_F(DatabaseProfiles, SavingAfterAnUnreadableListStoresAnEmptyOne) {
    exec("UPDATE database_profiles SET tables_json = 'garbage';");
    auto loaded = load_database_profile(db(), "d1", OWNER);
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(update_database_profile(db(), *loaded));
    EXPECT_EQ(scalar("SELECT tables_json FROM database_profiles"), "[]");
}

// An SQL assignment that puts an unacceptable value into the row, and the exact message it must
// cause.
struct DbBadRowCase {
    const char* name;
    const char* assignment;
    std::string cause;
};

class DatabaseProfileBadRow : public DatabaseProfiles, public ::testing::WithParamInterface<DbBadRowCase> {};

// One bad row fails the whole listing instead of being left out. The listing wraps the column's
// message in its own text, while the load returns the column's message at the top level.
TEST_P(DatabaseProfileBadRow, FailsTheListingAndTheLoad) {
    exec(fmt::format("UPDATE database_profiles SET {};", GetParam().assignment));
    auto listed = list_database_profiles(db(), OWNER);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "Failed to read database profiles");
    EXPECT_EQ(listed.error().cause()->message(), GetParam().cause);
    auto loaded = load_database_profile(db(), "d1", OWNER);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), GetParam().cause);
}

// SQLite lets a column hold values of another type, which is how these rows can exist. The two
// number cases sit one past a limit: 2147483648 follows the signed maximum 2147483647, and
// 4294967296 follows the unsigned maximum 4294967295. Both fit SQLite's 64-bit integers, so they
// are stored whole and rejected on reading.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseProfileBadRow,
    ::testing::Values(
        DbBadRowCase{"BlobList", "databases_json = x'5b5d'", "column 7 (databases_json) holds BLOB, expected TEXT"},
        // The lists are read first, so their failure is the one reported.
        DbBadRowCase{"ListsBeforeOtherColumns", "name = x'00', tables_json = x'00'",
                     "column 8 (tables_json) holds BLOB, expected TEXT"},
        DbBadRowCase{"BlobConnectionUrl", "connection_url = x'00'",
                     "column 3 (connection_url) holds BLOB, expected TEXT"},
        DbBadRowCase{"TextRetention", "retention = 'all'", "column 13 (retention) holds TEXT, expected INTEGER"},
        DbBadRowCase{"FlagOutside32Bits", "include_users_and_grants = 2147483648",
                     "column 11 (include_users_and_grants) value 2147483648 is outside the signed 32-bit range"},
        DbBadRowCase{"RetryCountTooLarge", "retry_count = 4294967296",
                     "column 18 (retry_count) value 4294967296 is outside the unsigned 32-bit range"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseProfiles, OwnerIsolation) {
    ASSERT_TRUE(insert_database_profile(db(), database_sample("d2", "2024-02-01T00:00:00Z")));
    auto listed = list_database_profiles(db(), OWNER);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 2u);
    // The profile created in February is expected ahead of d1 from January.
    EXPECT_EQ((*listed)[0].id, "d2");
    auto other = list_database_profiles(db(), "bob@example.com::service:42");
    ASSERT_TRUE(other);
    // An owner without profiles gets an empty list, not an error.
    EXPECT_TRUE(other->empty());

    auto loaded = load_database_profile(db(), "d1", "bob@example.com::service:42");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message(), NOT_AVAILABLE);

    // Uses the id of an existing profile with another owner, so the refusal can come from the
    // owner alone.
    DatabaseProfile stranger = database_sample("d1", "c");
    stranger.owner_account = "bob@example.com::service:42";
    stranger.name = "Hijacked";
    auto st = update_database_profile(db(), stranger);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), NOT_AVAILABLE);
    // Besides the error, the row itself must be unchanged.
    EXPECT_EQ(scalar("SELECT name FROM database_profiles WHERE id = 'd1'"), "Shop");
}

// The id and owner select the row, and created_at is ignored: the value passed in is not stored,
// so the expected profile gets the original time back before the comparison.
TEST_F(DatabaseProfiles, UpdateRewritesAllButIdOwnerAndCreation) {
    DatabaseProfile changed = database_sample("d1", "other-created-at");
    changed.databases = {};
    changed.tables = {"shop.orders"};
    changed.selection_mode = "tables";
    // Clearing an optional field and emptying a list must be written too, not taken as "leave as
    // it was".
    changed.plan.schedule = std::nullopt;
    changed.plan.enabled = false;
    ASSERT_TRUE(update_database_profile(db(), changed));
    auto loaded = load_database_profile(db(), "d1", OWNER);
    ASSERT_TRUE(loaded);
    changed.created_at = "2024-01-01T00:00:00Z";
    changed.has_credentials = true;
    EXPECT_EQ(database_fields(*loaded), database_fields(changed));
}

// Unlike the full update, this one ignores the retention and last run it is given. The rest of the
// plan is written, including next run and retry state.
TEST_F(DatabaseProfiles, SettingsUpdateKeepsLastRunAndRetention) {
    DatabaseProfile changed = database_sample("d1", "other-created-at");
    changed.name = "Shop renamed";
    changed.selection_mode = "tables";
    changed.tables = {"shop.orders"};
    // The retry time and error fields are not named here and take their defaults, so the
    // comparison below also proves that the sample's retry time and timeout error are replaced.
    changed.plan = {.schedule = std::nullopt,
                    .retention = 9,
                    .folder = "/db moved",
                    .enabled = false,
                    .last_run = "2030-01-01T00:00:00Z",
                    .next_run = "2024-05-08T02:00:00Z",
                    .retry_count = 0,
                    .schedule_state = "disabled"};
    ASSERT_TRUE(update_database_profile_settings(db(), changed));
    auto loaded = load_database_profile(db(), "d1", OWNER);
    ASSERT_TRUE(loaded);
    changed.created_at = "2024-01-01T00:00:00Z";
    changed.has_credentials = true;
    // Puts back the two values the store must have kept: -1 instead of 9, and the 2024 run instead
    // of the 2030 one.
    changed.plan.retention = -1;
    changed.plan.last_run = "2024-05-01T02:00:00Z";
    EXPECT_EQ(database_fields(*loaded), database_fields(changed));

    DatabaseProfile stranger = changed;
    stranger.owner_account = "bob@example.com::service:42";
    auto refused = update_database_profile_settings(db(), stranger);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), NOT_AVAILABLE);
}

TEST_F(DatabaseProfiles, WriteFailuresHaveTheirTexts) {
    // The id d1 is already taken by the set-up.
    auto duplicate = insert_database_profile(db(), database_sample("d1", "c"));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message(), "Failed to create database profile");

    // A name that is not valid UTF-8 cannot be written as JSON: nothing runs.
    DatabaseProfile bad = database_sample("d2", "c");
    // The byte 0xFF cannot occur anywhere in valid UTF-8.
    bad.databases = {"\xFF"};
    auto inserted = insert_database_profile(db(), bad);
    ASSERT_FALSE(inserted);
    EXPECT_NE(inserted.error().message().find("invalid UTF-8 byte"), std::string::npos) << inserted.error().message();
    // Points the update at the existing row, so that a missing profile cannot be the reason it
    // fails.
    bad.id = "d1";
    auto updated = update_database_profile(db(), bad);
    ASSERT_FALSE(updated);
    EXPECT_NE(updated.error().message().find("invalid UTF-8 byte"), std::string::npos);
    // The leading 1 is the row count, which shows that d2 was not inserted. The list after it
    // shows that d1 kept its databases.
    EXPECT_EQ(scalar("SELECT COUNT(*) || databases_json FROM database_profiles"), R"(1["shop","crm"])");
}

// One schedule change and the row it should leave. The owner is a parameter of the call so that
// the same change can be tried for a stranger.
struct DbScheduleCase {
    const char* name;
    std::function<Status(Connection&, std::string_view id, std::string_view owner)> apply;
    std::string row; // next_run retry_count retry_at last_error_code last_error schedule_state last_run
};

class DatabaseProfileSchedule : public DatabaseProfiles, public ::testing::WithParamInterface<DbScheduleCase> {
public:
    std::string row() { return schedule_columns("database_profiles", "d1"); }
};

// A deleted profile or another owner's is not available; store failures carry SQLite's own message.
TEST_P(DatabaseProfileSchedule, SetsTheStateOfTheOwnersProfileOnly) {
    auto other = GetParam().apply(db(), "d1", "bob@example.com::service:42");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), NOT_AVAILABLE);

    // Makes the second statement operation of the next call fail. The hook must come off again
    // before the calls that are expected to work.
    db().set_fault_hook(std::make_shared<FaultHook>(2));
    auto faulted = GetParam().apply(db(), "d1", OWNER);
    db().set_fault_hook(nullptr);
    ASSERT_FALSE(faulted);
    EXPECT_EQ(faulted.error().message(), "injected fault at statement operation 2");

    // The same change now goes through, so the earlier refusal and fault have not blocked it.
    auto st = GetParam().apply(db(), "d1", OWNER);
    ASSERT_TRUE(st) << st.error().full_text();
    EXPECT_EQ(row(), GetParam().row);

    exec("DELETE FROM database_profiles WHERE id = 'd1';");
    auto gone = GetParam().apply(db(), "d1", OWNER);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), NOT_AVAILABLE);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseProfileSchedule,
    ::testing::Values(DbScheduleCase{"BeginAttempt",
                                     [](auto& db, auto id, auto owner) {
                                         // Starting an attempt resets the count from 2 to 0 and
                                         // drops the retry time, but keeps the last error until
                                         // the outcome is known.
                                         return begin_database_profile_attempt(db, id, owner);
                                     },
                                     "NULL 0 NULL temporary_operation_failure timeout scheduled 2024-05-01T02:00:00Z"},
                      DbScheduleCase{"Run",
                                     [](auto& db, auto id, auto owner) {
                                         // A recorded run clears the error and its code as well,
                                         // and stores the given time L as last run.
                                         return record_database_profile_run(db, id, owner, "L", std::nullopt);
                                     },
                                     "NULL 0 NULL NULL NULL scheduled L"},
                      DbScheduleCase{"Retry",
                                     [](auto& db, auto id, auto owner) {
                                         // The given count 3 replaces the sample's 2; it is not
                                         // added to it. The last run stays, since no run was
                                         // completed.
                                         return record_database_profile_retry(db, id, owner, 3, "R", "source_missing",
                                                                              "gone");
                                     },
                                     "NULL 3 R source_missing gone retrying 2024-05-01T02:00:00Z"},
                      DbScheduleCase{"NeedsAttention",
                                     [](auto& db, auto id, auto owner) {
                                         // Takes a next run time but leaves no retry time, so the
                                         // sample's pending retry is cleared.
                                         return mark_database_profile_needs_attention(db, id, owner, "N", 4, "c", "t");
                                     },
                                     "N 4 NULL c t needs_attention 2024-05-01T02:00:00Z"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
