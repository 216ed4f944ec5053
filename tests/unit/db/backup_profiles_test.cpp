/*
 * Checks how backup profiles are stored, listed, changed, deleted and moved between owners. Most
 * tests start from the fixture's profile p1, owned by ANN, and compare whole records through
 * fields() or single columns through SQL. Two rules run through them: a profile is reached only
 * with its matching owner, and a change that fails leaves the rows as they were. For the deletion
 * and the owner migration, a fault is injected at one operation after another until a run gets
 * through without one.
 */
#include "db/backup_profiles.hpp"
#include "unit/db/store_fixture.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <tuple>

namespace hoardline {
namespace {

using test_support::StoreTest;

constexpr const char* ANN = "ann@example.com::service:42";
// One text covers both an unknown id and a profile of another owner, so a caller cannot tell from
// it whether the id exists.
constexpr const char* MISSING_PROFILE = "Profile is not available for the signed-in account";

// The tuple holds references, so the record has to outlive it; a temporary sample() lasts to the
// end of the comparison it is used in. A field left out here would go unchecked in each comparison
// of records.
auto fields(const BackupProfile& p) {
    return std::tie(p.id, p.owner_account, p.name, p.source_path, p.plan.schedule, p.plan.retention, p.plan.folder,
                    p.plan.enabled, p.plan.last_run, p.plan.next_run, p.plan.retry_count, p.plan.retry_at,
                    p.plan.last_error, p.plan.last_error_code, p.plan.schedule_state, p.vault_id, p.created_at);
}

// Every optional field of the plan is set and the texts differ from each other, so two swapped
// columns show up. The retry count is the largest unsigned 32-bit value, which a signed 32-bit
// read could not hold.
BackupProfile sample(std::string id, std::optional<std::string> owner, std::string created_at) {
    return BackupProfile{.id = std::move(id),
                         .owner_account = std::move(owner),
                         .name = "Documents",
                         .source_path = "/home/ann/Documents",
                         .plan = {.schedule = R"({"times":["08:00"],"intervalDays":1})",
                                  .retention = 7,
                                  .folder = "/work",
                                  .enabled = true,
                                  .last_run = "2024-05-01T08:00:00Z",
                                  .next_run = "2024-05-02T08:00:00Z",
                                  .retry_count = 4294967295u,
                                  .retry_at = "2024-05-01T08:05:00Z",
                                  .last_error = "disk full",
                                  .last_error_code = "storage_limit_reached",
                                  .schedule_state = "retrying"},
                         .vault_id = "vault-1",
                         .created_at = std::move(created_at)};
}

class BackupProfiles : public StoreTest {
public:
    // The base class goes first because the insert already needs its database.
    void SetUp() override {
        StoreTest::SetUp();
        ASSERT_TRUE(insert_backup_profile(db(), sample("p1", ANN, "2024-01-01T00:00:00Z")));
    }

    // A failed listing is recorded as a test failure and then counts as an empty list, so the loop
    // does not touch a missing value.
    std::vector<std::string> ids(const Result<std::vector<BackupProfile>>& listed) {
        EXPECT_TRUE(listed) << listed.error().full_text();
        std::vector<std::string> out;
        for (const auto& p : listed.value_or(std::vector<BackupProfile>{})) {
            out.push_back(p.id);
        }
        return out;
    }
};

TEST_F(BackupProfiles, InsertAndLoadKeepEveryFieldInItsColumn) {
    auto loaded = load_backup_profile(db(), "p1", ANN);
    ASSERT_TRUE(loaded) << loaded.error().full_text();
    EXPECT_EQ(fields(*loaded), fields(sample("p1", ANN, "2024-01-01T00:00:00Z")));
    // The table stores created_at before vault_id; the record holds them the other way round.
    EXPECT_EQ(scalar("SELECT created_at || '|' || vault_id FROM backup_profiles"), "2024-01-01T00:00:00Z|vault-1");

    // Leaves out the owner and the other optional fields, so they have to come back empty and not
    // as empty text.
    BackupProfile bare{.id = "p2",
                       .name = "n",
                       .source_path = "/",
                       .plan = {.folder = "/", .schedule_state = "scheduled"},
                       .created_at = "c"};
    ASSERT_TRUE(insert_backup_profile(db(), bare));
    // The load asks for an owner and this profile went in without one, so SQL supplies it.
    exec("UPDATE backup_profiles SET owner_account = 'o' WHERE id = 'p2';");
    auto loaded_bare = load_backup_profile(db(), "p2", "o");
    ASSERT_TRUE(loaded_bare);
    bare.owner_account = "o";
    EXPECT_EQ(fields(*loaded_bare), fields(bare));
}

TEST_F(BackupProfiles, InsertOfAnExistingIdFails) {
    // The id is unique across owners, and the insert does not overwrite: another owner cannot take
    // over p1 this way.
    auto st = insert_backup_profile(db(), sample("p1", "other", "x"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "Failed to create backup profile");
    EXPECT_EQ(st.error().cause()->message(), "UNIQUE constraint failed: backup_profiles.id");
}

TEST_F(BackupProfiles, ListingsAreNewestFirstAndKeptPerOwner) {
    ASSERT_TRUE(insert_backup_profile(db(), sample("p2", ANN, "2024-03-01T00:00:00Z")));
    ASSERT_TRUE(insert_backup_profile(db(), sample("p3", "bob@example.com::service:1", "2024-02-01T00:00:00Z")));
    ASSERT_TRUE(insert_backup_profile(db(), sample("legacy", std::nullopt, "2023-01-01T00:00:00Z")));
    EXPECT_EQ(ids(list_backup_profiles(db(), ANN)), (std::vector<std::string>{"p2", "p1"}));
    // Owners are compared with case, so the same address in capitals finds nothing. An owner
    // without profiles gets an empty list and no error.
    EXPECT_EQ(ids(list_backup_profiles(db(), "ANN@example.com::service:42")), std::vector<std::string>{});
    EXPECT_EQ(ids(list_backup_profiles(db(), "nobody")), std::vector<std::string>{});
    // This listing crosses owners and includes the profile that has none.
    EXPECT_EQ(ids(list_all_backup_profiles(db())), (std::vector<std::string>{"p2", "p3", "p1", "legacy"}));
}

TEST_F(BackupProfiles, LoadForAnotherOwnerOrUnknownIdIsNotAvailable) {
    for (auto [id, owner] : {std::pair{"p1", "bob@example.com::service:42"}, std::pair{"nope", ANN}}) {
        auto loaded = load_backup_profile(db(), id, owner);
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error().message(), MISSING_PROFILE);
    }
}

// The assignment is pasted into an UPDATE of p1, and cause is the text expected from reading that
// row back.
struct BadRowCase {
    const char* name;
    const char* assignment;
    std::string cause;
};

class BackupProfileBadRow : public BackupProfiles, public ::testing::WithParamInterface<BadRowCase> {};

// An unreadable row fails every listing that meets it and its own load; nothing is skipped or repaired.
TEST_P(BackupProfileBadRow, FailsListingsAndLoad) {
    // p2 is newer and readable, so the listings meet a good row first and still fail on p1. The
    // last check shows that p2 can be loaded on its own.
    ASSERT_TRUE(insert_backup_profile(db(), sample("p2", ANN, "2024-03-01T00:00:00Z")));
    exec(fmt::format("UPDATE backup_profiles SET {} WHERE id = 'p1';", GetParam().assignment));
    auto listed = list_backup_profiles(db(), ANN);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message(), "Failed to read account profile rows");
    EXPECT_EQ(listed.error().cause()->message(), GetParam().cause);
    auto all = list_all_backup_profiles(db());
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().message(), "Failed to read profile row");
    auto loaded = load_backup_profile(db(), "p1", ANN);
    ASSERT_FALSE(loaded);
    // The load reports the column error directly, while each listing wraps it in a text of its
    // own.
    EXPECT_EQ(loaded.error().message(), GetParam().cause);
    EXPECT_TRUE(load_backup_profile(db(), "p2", ANN));
}

// Column numbers count from 0 in the order read: id is 0, name 2, retention 5. Numbers are
// range-checked and not cut down: 4294967296 is 2 to the power of 32, and its low 32 bits are 0,
// which would read as a disabled profile.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupProfileBadRow,
    ::testing::Values(
        BadRowCase{"NullRetention", "retention = NULL", "column 5 (retention) holds NULL, expected INTEGER"},
        BadRowCase{"TextRetention", "retention = 'many'", "column 5 (retention) holds TEXT, expected INTEGER"},
        BadRowCase{"NullEnabled", "enabled = NULL", "column 7 (enabled) holds NULL, expected INTEGER"},
        BadRowCase{"EnabledOutside32Bits", "enabled = 4294967296",
                   "column 7 (enabled) value 4294967296 is outside the signed 32-bit range"},
        BadRowCase{"NegativeRetryCount", "retry_count = -1",
                   "column 10 (retry_count) value -1 is outside the unsigned 32-bit range"},
        BadRowCase{"BlobName", "name = x'00'", "column 2 (name) holds BLOB, expected TEXT"},
        BadRowCase{"BlobInOptionalText", "last_error = x'01'",
                   "column 12 (last_error) holds BLOB, expected TEXT or NULL"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupProfiles, UpdateRewritesAllButIdOwnerAndCreation) {
    // The changed creation time goes into the update only to show that it is ignored; the original
    // is put back before the comparison.
    BackupProfile changed = sample("p1", ANN, "changed-created-at");
    changed.name = "Renamed";
    // An empty optional clears the stored value; it does not mean "leave as is".
    changed.plan.schedule = std::nullopt;
    changed.vault_id = std::nullopt;
    changed.plan.enabled = false;
    changed.plan.retry_count = 0;
    ASSERT_TRUE(update_backup_profile(db(), changed));
    auto loaded = load_backup_profile(db(), "p1", ANN);
    ASSERT_TRUE(loaded);
    changed.created_at = "2024-01-01T00:00:00Z";
    EXPECT_EQ(fields(*loaded), fields(changed));

    // The owner is part of the match and not a field to write, so a different owner matches no
    // row, and that is reported as an error.
    BackupProfile stranger = changed;
    stranger.owner_account = "bob@example.com::service:42";
    stranger.name = "Hijacked";
    auto st = update_backup_profile(db(), stranger);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), MISSING_PROFILE);
    EXPECT_EQ(scalar("SELECT name FROM backup_profiles WHERE id = 'p1'"), "Renamed");
}

TEST_F(BackupProfiles, LegacyProfileMatchesARecordWithoutOwnerUntilClaimed) {
    // A record without an owner matches only a row whose owner is NULL. Once the claim has given
    // the row to ANN, the same record finds nothing.
    BackupProfile legacy = sample("old", std::nullopt, "2020-01-01T00:00:00Z");
    ASSERT_TRUE(insert_backup_profile(db(), legacy));
    legacy.name = "Still mine";
    ASSERT_TRUE(update_backup_profile(db(), legacy));
    EXPECT_EQ(count_legacy_profiles(db()), 1u);
    EXPECT_EQ(claim_legacy_profiles(db(), ANN), 1u);
    EXPECT_EQ(count_legacy_profiles(db()), 0u);
    // A second claim finds no ownerless row left and succeeds with 0.
    EXPECT_EQ(claim_legacy_profiles(db(), ANN), 0u);
    auto st = update_backup_profile(db(), legacy);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), MISSING_PROFILE);
    EXPECT_EQ(ids(list_backup_profiles(db(), ANN)), (std::vector<std::string>{"p1", "old"}));
}

class BackupProfileDelete : public BackupProfiles {
public:
    // Two snapshots belong to p1 and one to another profile id, so a deletion that takes too much
    // shows as well as one that takes too little.
    void SetUp() override {
        BackupProfiles::SetUp();
        exec("INSERT INTO file_snapshots (profile_id, file_path, file_hash, file_size, modified_at, backup_id) VALUES"
             " ('p1', '/a', 'h', 1, 'm', 'b'), ('p1', '/b', 'h', 1, 'm', 'b'), ('other', '/a', 'h', 1, 'm', 'b');");
    }
    // Profiles and snapshots as one text: "1/3" before the deletion, "0/1" after it.
    std::string state() {
        return scalar("SELECT (SELECT COUNT(*) FROM backup_profiles) || '/' || (SELECT COUNT(*) FROM file_snapshots)");
    }
};

TEST_F(BackupProfileDelete, UnknownIdOrOtherOwnerChangesNothing) {
    for (auto [id, owner] : {std::pair{"nope", ANN}, std::pair{"p1", "bob"}}) {
        auto st = delete_backup_profile(db(), id, owner);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().message(), MISSING_PROFILE);
        EXPECT_EQ(state(), "1/3");
        // A refused deletion must not leave a transaction open, or later work on this connection
        // would fall into it.
        EXPECT_FALSE(db().in_transaction());
    }
}

// Each statement of the deletion fails in turn: nothing is removed until the whole deletion succeeds.
TEST_F(BackupProfileDelete, RemovesProfileAndItsSnapshotsOrNothing) {
    std::vector<std::string> seen;
    // Each pass starts from the same rows because the failed one before it changed nothing, so one
    // set-up serves all passes.
    for (std::uint64_t n = 1;; ++n) {
        auto hook = std::make_shared<FaultHook>(n);
        db().set_fault_hook(hook);
        auto st = delete_backup_profile(db(), "p1", ANN);
        db().set_fault_hook(nullptr);
        if (!hook->fired()) {
            ASSERT_TRUE(st) << st.error().full_text();
            break;
        }
        ASSERT_FALSE(st);
        // Several operations in a row can share one text, so only a change of text is noted.
        if (seen.empty() || seen.back() != st.error().message()) {
            seen.push_back(st.error().message());
        }
        EXPECT_EQ(state(), "1/3") << "operation " << n;
        EXPECT_FALSE(db().in_transaction());
    }
    EXPECT_EQ(state(), "0/1");
    // Eight operations give six texts. Numbers 3 to 6 fall into the two deletes and carry their
    // context; 1, 2, 7 and 8 lie around them and show the bare fault.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "injected fault at statement operation 1", "injected fault at statement operation 2",
                        "Failed to delete backup profile", "Failed to delete file snapshots for profile",
                        "injected fault at statement operation 7", "injected fault at statement operation 8"}));
}

// One function that changes the schedule state, called through apply, with its error text and the
// columns it should leave behind.
struct ScheduleCase {
    const char* name;
    std::function<Status(Connection&, std::string_view id, std::string_view owner)> apply;
    std::string context;
    std::string row; // next_run retry_count retry_at last_error_code last_error schedule_state last_run
};

class BackupProfileSchedule : public BackupProfiles, public ::testing::WithParamInterface<ScheduleCase> {
public:
    std::string row() { return schedule_columns("backup_profiles", "p1"); }
};

// The two calls that must fail come first, and the row is compared with its first state after
// both. Only the last call may change it, so the order of the three matters.
TEST_P(BackupProfileSchedule, SetsTheStateOfTheOwnersProfileOnly) {
    const std::string before = row();
    auto other = GetParam().apply(db(), "p1", "bob@example.com::service:42");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().message(), MISSING_PROFILE);

    db().set_fault_hook(std::make_shared<FaultHook>(1));
    auto faulted = GetParam().apply(db(), "p1", ANN);
    db().set_fault_hook(nullptr);
    ASSERT_FALSE(faulted);
    EXPECT_EQ(faulted.error().message(), GetParam().context);
    EXPECT_EQ(row(), before);

    auto st = GetParam().apply(db(), "p1", ANN);
    ASSERT_TRUE(st) << st.error().full_text();
    EXPECT_EQ(row(), GetParam().row);
}

// Each expected row starts from sample(). Beginning an attempt resets the retry but keeps the last
// error, and a finished run clears the error too. A run without a next time stores NULL there and
// does not keep the old one. A cancelled run moves the schedule on but leaves last_run alone,
// since no run was completed.
INSTANTIATE_TEST_SUITE_P(
    Cases, BackupProfileSchedule,
    ::testing::Values(
        ScheduleCase{"BeginAttempt", [](auto& db, auto id, auto owner) { return begin_profile_attempt(db, id, owner); },
                     "Failed to begin profile attempt",
                     "2024-05-02T08:00:00Z 0 NULL storage_limit_reached disk full scheduled 2024-05-01T08:00:00Z"},
        ScheduleCase{"RunWithNextRun",
                     [](auto& db, auto id, auto owner) { return record_profile_run(db, id, owner, "L", "N"); },
                     "Failed to update profile run times", "N 0 NULL NULL NULL scheduled L"},
        ScheduleCase{"RunWithoutNextRun",
                     [](auto& db, auto id, auto owner) { return record_profile_run(db, id, owner, "L", std::nullopt); },
                     "Failed to update profile run times", "NULL 0 NULL NULL NULL scheduled L"},
        ScheduleCase{"Retry",
                     [](auto& db, auto id, auto owner) {
                         // The count, retry time, code and text go into their columns; next_run
                         // and last_run stay as they were.
                         return record_profile_retry(db, id, owner, 3, "R", "source_missing", "gone");
                     },
                     "Failed to persist profile retry",
                     "2024-05-02T08:00:00Z 3 R source_missing gone retrying 2024-05-01T08:00:00Z"},
        ScheduleCase{"NeedsAttention",
                     [](auto& db, auto id, auto owner) {
                         // The empty next run takes the profile off its schedule, and the pending
                         // retry time is cleared as well; the count of 5 stays for the user to
                         // see.
                         return mark_profile_needs_attention(db, id, owner, std::nullopt, 5, "c", "t");
                     },
                     "Failed to mark profile as needing attention",
                     "NULL 5 NULL c t needs_attention 2024-05-01T08:00:00Z"},
        ScheduleCase{
            "AdvanceCancelled",
            [](auto& db, auto id, auto owner) { return advance_cancelled_profile_schedule(db, id, owner, "N"); },
            "Failed to advance cancelled profile schedule", "N 0 NULL NULL NULL scheduled 2024-05-01T08:00:00Z"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupProfiles, CountAndClaimFailuresHaveTheirTexts) {
    // A new hook has its own count, so the 2 below means the second operation of the claim and not
    // of the test.
    db().set_fault_hook(std::make_shared<FaultHook>(1));
    auto counted = count_legacy_profiles(db());
    ASSERT_FALSE(counted);
    EXPECT_EQ(counted.error().message(), "Failed to count legacy profiles");
    db().set_fault_hook(std::make_shared<FaultHook>(2));
    auto claimed = claim_legacy_profiles(db(), ANN);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().message(), "Failed to claim legacy profiles");
}

class OwnerMigration : public StoreTest {
public:
    void SetUp() override {
        StoreTest::SetUp();
        // b1, b2 and d1 are one address in different ASCII case. b3 ends in a space, b4 starts
        // with a non-ASCII letter and b5 has no owner, so these must stay. The literal is split
        // after \x96 because the "a" that follows is a hex digit and would become part of the
        // escape.
        exec("INSERT INTO backup_profiles (id, owner_account, name, source_path, created_at) VALUES"
             " ('b1', 'Ann@Example.com', 'n', '/', 'c'), ('b2', 'ann@example.com', 'n', '/', 'c'),"
             " ('b3', 'ann@example.com ', 'n', '/', 'c'), ('b4', '\xC3\x96"
             "ann@example.com', 'n', '/', 'c'),"
             " ('b5', NULL, 'n', '/', 'c');"
             "INSERT INTO database_profiles (id, owner_account, name, connection_url, dump_executable,"
             " client_executable, selection_mode, created_at) VALUES"
             " ('d1', 'ANN@EXAMPLE.COM', 'n', 'u', 'd', 'c', 'all', 'c'), ('d2', 'bob@example.com', 'n', 'u', 'd', "
             "'c', 'all', 'c');");
    }
    // Puts both tables into one text ordered by id. The coalesce keeps b5 in it: joining text with
    // NULL gives NULL, which group_concat leaves out.
    std::string owners() {
        return scalar("SELECT group_concat(id || '=' || coalesce(owner_account, 'NULL'), ' ') FROM "
                      "(SELECT id, owner_account FROM backup_profiles UNION ALL "
                      "SELECT id, owner_account FROM database_profiles ORDER BY id)");
    }
};

TEST_F(OwnerMigration, MovesRowsThatDifferOnlyInAsciiCaseInBothTables) {
    const std::string before = owners();
    for (std::uint64_t n = 1;; ++n) {
        auto hook = std::make_shared<FaultHook>(n);
        db().set_fault_hook(hook);
        // This spelling matches no stored row exactly, so case has to be ignored on both sides.
        auto moved = migrate_owner_account(db(), "aNN@example.COM", ANN);
        db().set_fault_hook(nullptr);
        if (!hook->fired()) {
            ASSERT_TRUE(moved) << moved.error().full_text();
            // The count covers both tables: b1, b2 and d1.
            EXPECT_EQ(*moved, 3u);
            break;
        }
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().message(), fmt::format("injected fault at statement operation {}", n));
        // A fault after the first table has been changed has to undo that change too.
        EXPECT_EQ(owners(), before);
        EXPECT_FALSE(db().in_transaction());
    }
    // The two spaces after b3 are its own trailing space, kept as stored, and the separator.
    EXPECT_EQ(owners(), fmt::format("b1={0} b2={0} b3=ann@example.com  b4=\xC3\x96"
                                    "ann@example.com b5=NULL d1={0} d2=bob@example.com",
                                    ANN));
}

} // namespace
} // namespace hoardline
