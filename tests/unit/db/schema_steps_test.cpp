/*
 * These tests build old stores with raw SQL, run them through open_database, and check the
 * resulting layout, rows and version number. A plain Connection::open sets up or inspects a file
 * without running the schema steps, while open_database runs them, so each test chooses between
 * the two with care. The upgrade tests compare each earlier layout with a fresh store; the fault
 * and failure tests interrupt the open and check which version was left behind. The last tests
 * cover a version above the program's own, and the step that open_database leaves to
 * finish_schema_steps.
 */
#include "db/open_database.hpp"
#include "db/schema_steps.hpp"
#include "unit/db/store_fixture.hpp"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace hoardline {
namespace {

using test_support::TempFolder;

// open_database stops one version short of SCHEDULE_TIMES_STEP, because that step's body is passed
// in by the caller of finish_schema_steps.
constexpr std::uint32_t OPEN_REACHES = SCHEDULE_TIMES_STEP - 1;

// The first store with profiles: no profile column in the history, no folders, owners, retries or vaults.
constexpr const char* FIRST_LAYOUT =
    "CREATE TABLE backup_history (id TEXT PRIMARY KEY, filename TEXT NOT NULL, remote_key TEXT NOT NULL,"
    " size INTEGER NOT NULL DEFAULT 0, encrypted_size INTEGER NOT NULL DEFAULT 0, started_at TEXT NOT NULL,"
    " completed_at TEXT, status TEXT NOT NULL DEFAULT 'pending');"
    "CREATE TABLE backup_profiles (id TEXT PRIMARY KEY, name TEXT NOT NULL, source_path TEXT NOT NULL,"
    " schedule TEXT, retention INTEGER DEFAULT 0, enabled INTEGER DEFAULT 1, last_run TEXT, next_run TEXT,"
    " created_at TEXT NOT NULL);"
    "CREATE TABLE app_metadata (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
    "INSERT INTO backup_history (id, filename, remote_key, started_at) VALUES ('h1', 'a.zip', 'k/a', 's');"
    "INSERT INTO backup_profiles (id, name, source_path, schedule, created_at)"
    " VALUES ('old', 'Photos', '/home/a/Photos', 'daily', '2021-05-01T10:00:00Z');"
    "INSERT INTO backup_profiles (id, name, source_path, enabled, next_run, created_at)"
    " VALUES ('off', 'Mail', '/home/a/Mail', 0, '2021-06-01T10:00:00Z', '2021-05-01T10:00:00Z');"
    "INSERT INTO app_metadata (key, value) VALUES ('installation_id', '8d7f0c2e-0000-4000-8000-000000000001');";

// What each later version of the program added to the layout before it, oldest first.
const std::vector<std::string> LAYOUT_CHANGES = {
    "ALTER TABLE backup_history ADD COLUMN profile_id TEXT;",
    "ALTER TABLE backup_profiles ADD COLUMN folder TEXT NOT NULL DEFAULT '/';",
    "ALTER TABLE backup_profiles ADD COLUMN owner_account TEXT;",
    "CREATE INDEX idx_backup_profiles_owner_account\nON backup_profiles(owner_account);",
    "ALTER TABLE backup_profiles ADD COLUMN retry_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE backup_profiles ADD COLUMN retry_at TEXT;"
    "ALTER TABLE backup_profiles ADD COLUMN last_error TEXT;"
    "ALTER TABLE backup_profiles ADD COLUMN last_error_code TEXT;"
    "ALTER TABLE backup_profiles ADD COLUMN schedule_state TEXT NOT NULL DEFAULT 'scheduled';",
    "ALTER TABLE backup_profiles ADD COLUMN vault_id TEXT;",
};

// Runs a query and renders the first column of its first row as text. No row and a NULL value both
// give "NULL", so a query that must tell them apart has to do so in its SQL. The column has to be
// INTEGER, TEXT or NULL.
std::string text_of(Connection& db, std::string_view sql) {
    auto st = db.prepare(sql);
    EXPECT_TRUE(st) << sql;
    // A failed prepare has already been recorded by the EXPECT, which doesn't stop the function,
    // so this guard keeps st from being dereferenced.
    if (!st || st->step() != Step::Row || st->storage_class(0) == StorageClass::Null) {
        return "NULL";
    }
    return st->storage_class(0) == StorageClass::Integer ? std::to_string(*st->int64(0)) : *st->text(0);
}

// Reads the version through a bare connection. Using open_database here would run the steps and
// raise the very number being checked.
std::uint32_t version_of(const std::filesystem::path& dir) {
    auto db = Connection::open(dir / DATABASE_FILE_NAME);
    EXPECT_TRUE(db);
    auto version = schema_version(*db);
    EXPECT_TRUE(version) << version.error().full_text();
    // 9999 is no version these tests expect, so an unreadable version also fails the caller's
    // comparison.
    return version.value_or(9999);
}

// Each table's columns (by name, with type, constraints and default), the indexes, and the rows.
std::string shape(Connection& db) {
    std::string out;
    std::vector<std::string> tables;
    {
        // The sqlite_ names are excluded because SQLite creates those tables itself.
        auto st = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                             "ORDER BY name");
        while (st && st->step() == Step::Row) {
            tables.push_back(*st->text(0));
        }
    }
    for (const std::string& table : tables) {
        // Columns are sorted by name because ALTER TABLE appends them, so an upgraded table can
        // hold the same columns as a fresh one in another order. The coalesce is needed because
        // joining a NULL default would turn the column's whole entry into NULL, which group_concat
        // skips. The vault_id column, for example, becomes "vault_id:TEXT:0:-:0": nullable, no
        // default, not in the primary key.
        out += table + ": " +
               text_of(db, fmt::format("SELECT group_concat(c, ' ') FROM (SELECT name || ':' || type || ':' || "
                                       "\"notnull\" || ':' || coalesce(dflt_value, '-') || ':' || pk AS c "
                                       "FROM pragma_table_info('{}') ORDER BY name)",
                                       table)) +
               "\n";
    }
    // Indexes are compared by name and table only, not by SQL text, so differences in spacing or
    // line breaks don't matter. The sqlite_ filter leaves out the automatic indexes behind primary
    // keys.
    out += text_of(db, "SELECT group_concat(name || ' ON ' || tbl_name, ', ') FROM "
                       "(SELECT * FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%' ORDER BY name)");
    return out + "\n";
}

// Gives one entry per profile, ordered by id and separated by '|'. Each nullable column is wrapped
// in coalesce, since a single NULL would make the whole entry NULL and drop that profile from the
// result.
constexpr const char* ROWS =
    "SELECT group_concat(id || ' ' || folder || ' ' || coalesce(owner_account, 'NULL') || ' ' || "
    "coalesce(next_run, 'NULL') || ' ' || retry_count || ' ' || schedule_state || ' ' || "
    "coalesce(vault_id, 'NULL') || ' ' || name, '|') FROM (SELECT * FROM backup_profiles ORDER BY id)";

// A store as an earlier program left it: FIRST_LAYOUT plus the first `changes` entries of
// LAYOUT_CHANGES.
struct EarlierLayout {
    const char* name;
    std::size_t changes; // how many of LAYOUT_CHANGES the store had
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// type. Without it, a failing case would be shown as raw bytes.
void PrintTo(const EarlierLayout& layout, std::ostream* os) {
    *os << layout.name;
}

// Holds the temporary folder for one layout and builds the old store in it on request, leaving the
// test free to open a fresh store first.
class SchemaStepsUpgrade : public ::testing::TestWithParam<EarlierLayout> {
protected:
    std::filesystem::path dir() const { return temp_.path() / "Hoardline"; }

    // Returns void because the ASSERT macros leave the function with a plain return. The
    // connection goes out of scope at the end, before the test opens the store again.
    void make_layout() {
        // Connection::open is given a file inside this subfolder, so the folder is created first.
        std::filesystem::create_directories(dir());
        auto db = Connection::open(dir() / DATABASE_FILE_NAME);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec(FIRST_LAYOUT));
        // Applies a prefix of the list, in order, since later entries rely on earlier ones: the
        // index in the fourth entry needs the owner_account column from the third.
        for (std::size_t i = 0; i < GetParam().changes; ++i) {
            ASSERT_TRUE(db->exec(LAYOUT_CHANGES[i])) << LAYOUT_CHANGES[i];
        }
    }

    TempFolder temp_;
};

// Every earlier layout opens to today's tables, columns and indexes, with its rows kept and given the defaults of
// the columns it lacked, at the version the open reaches; a second open changes nothing.
TEST_P(SchemaStepsUpgrade, OpensToTodaysSchemaWithItsRows) {
    TempFolder fresh_folder;
    auto fresh = open_database(fresh_folder.path() / "Hoardline");
    // The reference store starts from a folder that doesn't exist yet, so this also requires
    // open_database to create it.
    ASSERT_TRUE(fresh) << fresh.error().full_text();

    make_layout();
    // Every layout starts at version 0, even one that already has all six changes. The steps
    // therefore run over columns and indexes that may be present, and must accept them instead of
    // adding them twice.
    ASSERT_EQ(version_of(dir()), 0u);
    auto db = open_database(dir());
    ASSERT_TRUE(db) << db.error().full_text();
    EXPECT_EQ(shape(*db), shape(*fresh));
    // The disabled profile 'off' was stored with a next_run, and the open must clear it and set
    // schedule_state to 'disabled'. In the layouts that already have the retry columns, its state
    // starts as the default 'scheduled', so a column default alone can't give this result.
    EXPECT_EQ(text_of(*db, ROWS), "off / NULL NULL 0 disabled NULL Mail|old / NULL NULL 0 scheduled NULL Photos");
    EXPECT_EQ(text_of(*db, "SELECT id || coalesce(profile_id, 'NULL') FROM backup_history"), "h1NULL");
    EXPECT_EQ(text_of(*db, "SELECT value FROM app_metadata WHERE key = 'installation_id'"),
              "8d7f0c2e-0000-4000-8000-000000000001");
    EXPECT_EQ(*schema_version(*db), OPEN_REACHES);

    // Unlike shape, this keeps the full SQL text of each entry. The store is compared with itself
    // here, so even a table rebuilt with the same columns but different text would show up.
    // Automatic indexes have NULL as their SQL, hence the coalesce.
    const std::string master = text_of(*db, "SELECT group_concat(name || ':' || coalesce(sql, ''), '|') FROM "
                                            "(SELECT * FROM sqlite_master ORDER BY name)");
    auto again = open_database(dir());
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_EQ(text_of(*again, "SELECT group_concat(name || ':' || coalesce(sql, ''), '|') FROM "
                              "(SELECT * FROM sqlite_master ORDER BY name)"),
              master);
    EXPECT_EQ(*schema_version(*again), OPEN_REACHES);
}

// The counts run from 0 to 6, the full length of LAYOUT_CHANGES, so a new entry there needs a new
// case here. GoogleTest accepts only letters, digits and underscores in the generated names.
INSTANTIATE_TEST_SUITE_P(Layouts, SchemaStepsUpgrade,
                         ::testing::Values(EarlierLayout{"FirstProfiles", 0}, EarlierLayout{"HistoryByProfile", 1},
                                           EarlierLayout{"ProfileFolders", 2}, EarlierLayout{"ProfileOwners", 3},
                                           EarlierLayout{"OwnersIndexed", 4}, EarlierLayout{"ProfileRetries", 5},
                                           EarlierLayout{"CustomerVaults", 6}),
                         [](const auto& info) { return std::string(info.param.name); });

// What a store of each version has; the version must never claim more than the store holds.
const std::vector<std::pair<std::uint32_t, std::string>> STEP_CHECKS = {
    {1, "SELECT profile_id FROM backup_history"},
    {2, "SELECT folder FROM backup_profiles"},
    {3, "SELECT owner_account FROM backup_profiles"},
    {4, "SELECT id FROM backup_profiles INDEXED BY idx_backup_profiles_owner_account WHERE owner_account = 'a'"},
    {5, "SELECT retry_count, retry_at, last_error, last_error_code, schedule_state FROM backup_profiles"},
    {6, "SELECT vault_id FROM backup_profiles"},
    {7, "SELECT id FROM database_profiles INDEXED BY idx_database_profiles_owner_account WHERE owner_account = 'a'"},
};

// Fails each statement operation of the open of the first layout in turn: the version written never claims a step
// the store lacks, it moves up one step at a time, and the next open completes the store.
TEST(SchemaStepsFaults, AFailedStepLeavesTheVersionOfTheStepBefore) {
    std::set<std::uint32_t> versions;
    // The loop has no fixed bound: n rises until an open finishes in fewer than n operations, so
    // it adapts when steps are added. Each round builds a new store, so every fault meets the same
    // starting layout.
    for (std::uint64_t n = 1;; ++n) {
        TempFolder temp;
        const auto dir = temp.path() / "Hoardline";
        std::filesystem::create_directories(dir);
        {
            auto db = Connection::open(dir / DATABASE_FILE_NAME);
            ASSERT_TRUE(db && db->exec(FIRST_LAYOUT));
        }
        // The hook is given to the open alone, so the statements that built the store don't count
        // towards n.
        auto hook = std::make_shared<FaultHook>(n);
        auto db = open_database(dir, hook);
        // The fault was never reached, so this was a complete open and every earlier operation has
        // had its turn.
        if (!hook->fired()) {
            ASSERT_TRUE(db) << db.error().full_text();
            EXPECT_EQ(version_of(dir), OPEN_REACHES);
            break;
        }
        // No operation's failure may be swallowed: if the fault fired, the open has to report it.
        ASSERT_FALSE(db) << "operation " << n;
        // The version is read before the store is opened again, since that second open completes
        // it.
        const std::uint32_t version = version_of(dir);
        versions.insert(version);
        auto plain = Connection::open(dir / DATABASE_FILE_NAME);
        ASSERT_TRUE(plain);
        for (const auto& [step, check] : STEP_CHECKS) {
            // With version 4, for example, checks 1 to 4 must succeed and the later ones are
            // skipped: work present beyond the recorded version is allowed, missing work below it
            // is not. The checks with INDEXED BY fail to prepare if the index is absent.
            if (step <= version) {
                EXPECT_TRUE(plain->run(check)) << "operation " << n << " version " << version << ": " << check;
            }
        }
        auto again = open_database(dir);
        ASSERT_TRUE(again) << again.error().full_text();
        EXPECT_EQ(*schema_version(*again), OPEN_REACHES);
    }
    // A step that wrote its number together with the next one's would leave a gap in this set, so
    // each version from 0 to 7 must have been seen on its own. A failed open that left a higher
    // number would add an extra entry.
    EXPECT_EQ(versions, (std::set<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
}

// A store with a chosen layout and version, the SQL that makes its next step impossible, and the
// error message the open should give.
struct FailingStep {
    const char* name;
    std::size_t changes; // of LAYOUT_CHANGES, before the store's version is set to `version`
    std::uint32_t version;
    const char* breakage;
    std::string expected;
};

void PrintTo(const FailingStep& step, std::ostream* os) {
    *os << step.name;
}

class SchemaStepsFailure : public ::testing::TestWithParam<FailingStep> {};

// A step that fails for a reason of the store's own keeps the version the store had.
TEST_P(SchemaStepsFailure, KeepsTheStoresVersion) {
    TempFolder temp;
    const auto dir = temp.path() / "Hoardline";
    std::filesystem::create_directories(dir);
    {
        auto db = Connection::open(dir / DATABASE_FILE_NAME);
        ASSERT_TRUE(db && db->exec(FIRST_LAYOUT));
        // The changes come before the breakage, because the breakage replaces tables that they
        // alter.
        for (std::size_t i = 0; i < GetParam().changes; ++i) {
            ASSERT_TRUE(db->exec(LAYOUT_CHANGES[i]));
        }
        ASSERT_TRUE(db->exec(fmt::format("PRAGMA user_version = {};", GetParam().version)));
        ASSERT_TRUE(db->exec(GetParam().breakage));
    }
    auto db = open_database(dir);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(), GetParam().expected);
    EXPECT_EQ(version_of(dir), GetParam().version);
}

// Each case puts a view where a step needs a table, since SQLite can neither add a column to a
// view nor index one. The second keeps the profile rows and columns readable through the view, so
// only the missing retry columns stand in the way. In the third, database_profiles can be created
// as a view because none of the six changes creates that table.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchemaStepsFailure,
    ::testing::Values(
        FailingStep{"HistoryIsAView", 0, 0, "DROP TABLE backup_history; CREATE VIEW backup_history AS SELECT 1 AS id;",
                    "Failed to migrate DB schema"},
        FailingStep{"RetryColumnsOnAStoreOfVersionFour", 4, 4,
                    "CREATE TABLE keep AS SELECT * FROM backup_profiles; DROP TABLE backup_profiles;"
                    " CREATE VIEW backup_profiles AS SELECT * FROM keep;",
                    "Failed to migrate DB schema"},
        FailingStep{"DatabaseProfilesAreAView", 6, 6,
                    "CREATE TABLE keep (owner_account TEXT); CREATE VIEW database_profiles AS SELECT * FROM keep;",
                    "Failed to index database profile ownership"}),
    [](const auto& info) { return std::string(info.param.name); });

// A store written by a later program keeps its number; the steps it had are not run again, the every-open work is.
TEST(SchemaStepsVersions, ALaterStoresNumberIsKept) {
    TempFolder temp;
    const auto dir = temp.path() / "Hoardline";
    {
        auto db = open_database(dir);
        ASSERT_TRUE(db);
        // The row is written directly, with enabled at 0 but a next_run set and schedule_state
        // left at its default, a combination that the work done on every open has to correct.
        ASSERT_TRUE(db->exec("PRAGMA user_version = 40;"
                             "INSERT INTO backup_profiles (id, name, source_path, enabled, next_run, created_at)"
                             " VALUES ('off', 'n', '/', 0, 'next', 'c');"));
    }
    auto db = open_database(dir);
    ASSERT_TRUE(db) << db.error().full_text();
    EXPECT_EQ(*schema_version(*db), 40u);
    // This row was added after the first open, so only work that doesn't depend on the version
    // number can have changed it.
    EXPECT_EQ(text_of(*db, "SELECT coalesce(next_run, 'NULL') || schedule_state FROM backup_profiles"), "NULLdisabled");
}

// The steps of higher modules run when finished with their bodies, once, and are numbered like the others.
TEST(SchemaStepsInstalled, RunOnceWhenFinishedAndAFailureKeepsTheVersion) {
    TempFolder temp;
    auto db = open_database(temp.path() / "Hoardline");
    ASSERT_TRUE(db);
    int runs = 0;
    bool refuse = true;
    // The lambda captures by reference, so changing refuse later alters what the same installed
    // step does, and runs counts its calls across all three finishes.
    const InstalledSchemaSteps installed{.schedule_times_to_local = [&](Connection& c) -> Status {
        ++runs;
        if (refuse) {
            return fail("refused");
        }
        return c.exec("INSERT INTO app_metadata (key, value) VALUES ('ran', 'yes');");
    }};
    auto failed = finish_schema_steps(*db, installed);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().full_text(), "refused");
    // The refused step leaves the number where the open put it, which is what makes the step due
    // again on the next call.
    EXPECT_EQ(*schema_version(*db), OPEN_REACHES);
    refuse = false;
    ASSERT_TRUE(finish_schema_steps(*db, installed));
    ASSERT_TRUE(finish_schema_steps(*db, installed));
    // One refused run and one successful run make 2; the third call finds the version already
    // reached. A further run would also fail on its own, because 'ran' would repeat a primary key.
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(*schema_version(*db), SCHEMA_VERSION);
    EXPECT_EQ(text_of(*db, "SELECT value FROM app_metadata WHERE key = 'ran'"), "yes");
}

} // namespace
} // namespace hoardline
