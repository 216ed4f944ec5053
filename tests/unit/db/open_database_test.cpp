/*
 * Checks that opening the database creates the data folder and schema, upgrades an early layout in
 * place, restricts file permissions and tidies the schedules of disabled profiles. Most tests look
 * at the store through the fixture's connection and open it again to see what a later start does.
 * Others prepare a folder that cannot work and check the error text and its cause. The last group
 * injects a fault at each statement operation in turn, which pins the order of the opening steps
 * and shows that an interrupted open can be completed by the next one.
 */
#include "db/open_database.hpp"
#include "unit/db/store_fixture.hpp"

#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace hoardline {
namespace {

using test_support::StoreTest;
using test_support::TempFolder;

// Every row of sqlite_master and of the tables that hold data, as one text.
std::string dump(StoreTest& t) {
    // The rows are joined into text so that two states can be compared with one EXPECT_EQ. Missing
    // SQL text and next run times are replaced because concatenating NULL gives NULL, and
    // group_concat would then silently skip that row. The schema is sorted by name to give it a
    // fixed order.
    std::string out;
    for (const char* sql :
         {"SELECT group_concat(type || ':' || name || ':' || coalesce(sql, ''), '|') FROM "
          "(SELECT * FROM sqlite_master ORDER BY name)",
          "SELECT group_concat(id || enabled || coalesce(next_run, '-') || schedule_state || folder, '|') FROM "
          "backup_profiles",
          "SELECT group_concat(key || value, '|') FROM app_metadata"}) {
        out += t.scalar(sql) + "\n";
    }
    return out;
}

// Lists the schema objects of one type in name order. Names starting with sqlite_ are left out
// because SQLite makes those itself, such as the automatic index behind a text primary key.
std::vector<std::string> names(StoreTest& t, const char* type) {
    auto st =
        t.db().prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%' ORDER BY name");
    EXPECT_TRUE(st && st->bind(1, std::string_view(type)));
    std::vector<std::string> out;
    while (st->step() == Step::Row) {
        out.push_back(*st->text(0));
    }
    return out;
}

// Joins the column names in table order, so the expected texts fix the order of the columns as
// well as their names.
std::string columns(StoreTest& t, const char* table) {
    return t.scalar(fmt::format("SELECT group_concat(name, ',') FROM pragma_table_info('{}')", table));
}

class OpenDatabase : public StoreTest {};

TEST_F(OpenDatabase, NewStoreHasTheWholeSchema) {
    // Eight tables here and three indexes below make up the 11 objects that the fault test counts.
    EXPECT_EQ(names(*this, "table"), (std::vector<std::string>{"app_metadata", "backup_history", "backup_profiles",
                                                               "byos_vaults", "database_profiles", "file_snapshots",
                                                               "unfinished_backups", "unfinished_restores"}));
    EXPECT_EQ(names(*this, "index"),
              (std::vector<std::string>{"idx_backup_profiles_owner_account", "idx_byos_vaults_owner",
                                        "idx_database_profiles_owner_account"}));
    EXPECT_EQ(columns(*this, "backup_history"),
              "id,filename,remote_key,size,encrypted_size,started_at,completed_at,status,profile_id");
    EXPECT_EQ(columns(*this, "backup_profiles"),
              "id,owner_account,name,source_path,schedule,retention,folder,enabled,last_run,next_run,retry_count,"
              "retry_at,last_error,last_error_code,schedule_state,vault_id,created_at");
    EXPECT_EQ(columns(*this, "unfinished_backups"), "run_id,owner_account,sources,started_at,abandoned");
    // WAL mode is recorded in the database file, but foreign key enforcement belongs to a
    // connection and is off by default in SQLite, so each open has to switch it on.
    EXPECT_EQ(scalar("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(scalar("PRAGMA foreign_keys"), "1");
    EXPECT_TRUE(std::filesystem::is_regular_file(data_dir() / "hoardline.db"));
    struct stat st {};
    ASSERT_EQ(::stat(data_dir().c_str(), &st), 0);
    // The mask removes the file type bits, leaving the permissions alone to compare.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// If stat fails, the zeroed structure gives mode 0, which matches none of the modes expected here,
// and the path is printed.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

// Sets the process's file-creation mask for one test.
class ScopedUmask {
public:
    // umask returns the mask it replaces, so setting the new one and remembering the old one is a
    // single call.
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    // A copy would restore the mask a second time, at the end of its own life.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

// With mask 022, a file created as 0666 ends up as 0644, readable by others. The 0600 seen below
// must therefore come from the open itself and not from a strict mask in the test environment.
TEST(OpenDatabasePrivacy, ANewStoreAndItsJournalsAreTheOwnersOnly) {
    const ScopedUmask lax(022);
    TempFolder temp;
    const auto dir = temp.path() / "Hoardline";
    auto db = open_database(dir);
    ASSERT_TRUE(db) << db.error().full_text();
    // Writes through the open connection so that the WAL and shared-memory files are in use.
    // SQLite normally removes both when the last connection closes, so db has to stay open during
    // the checks.
    ASSERT_TRUE(db->exec("INSERT INTO app_metadata (key, value) VALUES ('k', 'v');"));
    for (const char* name : {"hoardline.db", "hoardline.db-wal", "hoardline.db-shm"}) {
        ASSERT_TRUE(std::filesystem::exists(dir / name)) << name;
        EXPECT_EQ(mode_of(dir / name), 0600u) << name;
    }
}

// The fixture's connection stays open throughout, which keeps the two journal files in place to be
// loosened and then tightened.
TEST_F(OpenDatabase, AnExistingLooseFolderAndStoreAreTightened) {
    exec("INSERT INTO app_metadata (key, value) VALUES ('k', 'v');");
    const std::vector<std::string> files = {"hoardline.db", "hoardline.db-wal", "hoardline.db-shm"};
    // Loosens the folder and the files separately, because the open must correct each of them and
    // not just the folder.
    std::filesystem::permissions(data_dir(), std::filesystem::perms(0755));
    for (const std::string& name : files) {
        std::filesystem::permissions(data_dir() / name, std::filesystem::perms(0644));
    }
    // A second open while the first keeps its journal files, as a start after an earlier version would.
    auto again = open_database(data_dir());
    ASSERT_TRUE(again) << again.error().full_text();
    EXPECT_EQ(mode_of(data_dir()), 0700u);
    for (const std::string& name : files) {
        EXPECT_EQ(mode_of(data_dir() / name), 0600u) << name;
    }
}

// The profile is enabled and has a next run, so the clean-up of disabled profiles must pass it by.
// The dump covers the schema too, which catches an upgrade step that alters a store that is
// already current.
TEST_F(OpenDatabase, ReopeningACurrentStoreChangesNothing) {
    exec("INSERT INTO backup_profiles (id, owner_account, name, source_path, enabled, next_run, created_at) "
         "VALUES ('p1', 'a::service:1', 'Docs', '/home/a', 1, '2030-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
         "INSERT INTO app_metadata (key, value) VALUES ('k', 'v');");
    std::string before = dump(*this);
    reopen();
    EXPECT_EQ(dump(*this), before);
}

// The enabled flag takes the values 0, 1 and NULL. A flag of 0 alone triggers the clean-up: the
// row with NULL must keep its schedule just like the enabled one.
TEST_F(OpenDatabase, DisabledProfilesAreNormalisedOnEveryOpen) {
    exec("INSERT INTO backup_profiles (id, name, source_path, enabled, next_run, retry_count, retry_at, last_error,"
         " last_error_code, schedule_state, created_at) VALUES"
         " ('off', 'n', '/', 0, 'next', 3, 'retry', 'boom', 'source_missing', 'retrying', 'c'),"
         " ('on', 'n', '/', 1, 'next', 3, 'retry', 'boom', 'source_missing', 'retrying', 'c'),"
         " ('unset', 'n', '/', NULL, 'next', 3, 'retry', 'boom', 'source_missing', 'retrying', 'c');"
         "INSERT INTO database_profiles (id, owner_account, name, connection_url, dump_executable,"
         " client_executable, selection_mode, enabled, next_run, retry_count, retry_at, last_error, last_error_code,"
         " schedule_state, created_at) VALUES"
         " ('dboff', 'o', 'n', 'u', 'd', 'c', 'all', 0, 'next', 2, 'retry', 'boom', 'x', 'needs_attention', 'c');");
    // The rows were written after the fixture's first open, so this second open is what has to
    // normalise them.
    reopen();
    // Reads as next run, retry count, retry time, error code, error, state and last run. The final
    // NULL is no result of the clean-up, since the insert set no last run.
    EXPECT_EQ(schedule_columns("backup_profiles", "off"), "NULL 0 NULL NULL NULL disabled NULL");
    EXPECT_EQ(schedule_columns("database_profiles", "dboff"), "NULL 0 NULL NULL NULL disabled NULL");
    for (const char* untouched : {"on", "unset"}) {
        EXPECT_EQ(schedule_columns("backup_profiles", untouched), "next 3 retry source_missing boom retrying NULL");
    }
}

// A store written before accounts, folders, retries and customer vaults existed.
void make_early_layout(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    // Opens a plain connection instead of going through open_database, which would create the
    // current schema. The connection closes when the function returns, before the store is opened
    // for real.
    auto db = Connection::open(dir / DATABASE_FILE_NAME);
    // A failed assertion leaves this helper only; the calling test goes on.
    ASSERT_TRUE(db);
    // The row leaves the enabled flag and retention to their column defaults, and its name and
    // path must survive the upgrade.
    ASSERT_TRUE(db->exec("CREATE TABLE backup_history (id TEXT PRIMARY KEY, filename TEXT NOT NULL,"
                         " remote_key TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0,"
                         " encrypted_size INTEGER NOT NULL DEFAULT 0, started_at TEXT NOT NULL, completed_at TEXT,"
                         " status TEXT NOT NULL DEFAULT 'pending');"
                         "CREATE TABLE backup_profiles (id TEXT PRIMARY KEY, name TEXT NOT NULL,"
                         " source_path TEXT NOT NULL, schedule TEXT, retention INTEGER DEFAULT 0,"
                         " enabled INTEGER DEFAULT 1, last_run TEXT, next_run TEXT, created_at TEXT NOT NULL);"
                         "INSERT INTO backup_profiles (id, name, source_path, schedule, created_at)"
                         " VALUES ('old', 'Photos', '/home/a/Photos', 'daily', '2021-05-01T10:00:00Z');"));
}

// Columns that may stay NULL are wrapped in coalesce, since one NULL would blank the whole text.
// The retry count, folder and state are not wrapped, so the upgrade has to give old rows real
// values there.
const char* UPGRADED_ROW = "SELECT folder || ' ' || coalesce(owner_account, 'NULL') || ' ' || retry_count || ' ' || "
                           "schedule_state || ' ' || coalesce(vault_id, 'NULL') || ' ' || name "
                           "FROM backup_profiles WHERE id = 'old'";

TEST_F(OpenDatabase, EarlyLayoutIsUpgradedInPlace) {
    // Closes the fixture's connection before its folder is deleted and replaced by the early
    // layout.
    db_.reset();
    std::filesystem::remove_all(data_dir());
    make_early_layout(data_dir());
    reopen();
    // The old row gets folder "/", no owner, retry count 0, state scheduled and no vault, and
    // keeps its name.
    EXPECT_EQ(scalar(UPGRADED_ROW), "/ NULL 0 scheduled NULL Photos");
    // SQLite adds columns at the end, so the nine original columns come first and the eight added
    // ones follow. A new store has the same 17 columns in another order, so queries must not rely
    // on column positions.
    EXPECT_EQ(columns(*this, "backup_profiles"),
              "id,name,source_path,schedule,retention,enabled,last_run,next_run,created_at,folder,owner_account,"
              "retry_count,retry_at,last_error,last_error_code,schedule_state,vault_id");
    EXPECT_EQ(names(*this, "index").size(), 3u);
    EXPECT_EQ(names(*this, "table").size(), 8u);
}

// A way to make the open fail, with the message of the failing step and the end of its cause.
struct FailureCase {
    const char* name;
    std::function<std::filesystem::path(const std::filesystem::path& temp)> prepare; // returns the data folder
    std::string expected;                                                            // message; "{}" = db path
    // Only the end is compared, because the cause may begin with a temporary path that changes
    // from run to run.
    std::string cause_end;
};

// The temporary stream is closed at the end of the statement, so the text is on disk when the
// function returns.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

class OpenDatabaseFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(OpenDatabaseFailure, StopsWithTheStepsContext) {
    TempFolder temp;
    auto dir = GetParam().prepare(temp.path());
    auto db = open_database(dir);
    ASSERT_FALSE(db);
    // The expected text is known only at run time, hence fmt::runtime. Texts without a placeholder
    // simply ignore the path argument.
    EXPECT_EQ(db.error().message(),
              fmt::format(fmt::runtime(GetParam().expected), (dir / DATABASE_FILE_NAME).string()));
    // Stops the test here if there is no cause, as the next line dereferences it.
    ASSERT_NE(db.error().cause(), nullptr);
    EXPECT_TRUE(db.error().cause()->message().ends_with(GetParam().cause_end)) << db.error().cause()->message();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDatabaseFailure,
    ::testing::Values(FailureCase{"FileWhereTheFolderShouldBe",
                                  [](const auto& t) {
                                      write_file(t / "Hoardline", "x");
                                      return t / "Hoardline";
                                  },
                                  "Failed to create data directory", " exists and is not a folder"},
                      FailureCase{"FileWhereAParentShouldBe",
                                  [](const auto& t) {
                                      // The obstacle is the parent this time, so the data folder
                                      // cannot be created beneath it.
                                      write_file(t / "share", "x");
                                      return t / "share" / "Hoardline";
                                  },
                                  "Failed to create data directory", " exists and is not a folder"},
                      FailureCase{"FolderWhereTheFileShouldBe",
                                  [](const auto& t) {
                                      // A folder takes the place of the database file, so the data
                                      // folder is accepted and opening the file is what fails.
                                      std::filesystem::create_directories(t / "Hoardline" / DATABASE_FILE_NAME);
                                      return t / "Hoardline";
                                  },
                                  "Failed to open DB at {}", "unable to open database file"},
                      FailureCase{"NotAnSqliteFile",
                                  [](const auto& t) {
                                      std::filesystem::create_directories(t / "Hoardline");
                                      write_file(t / "Hoardline" / DATABASE_FILE_NAME, std::string(4096, 'z'));
                                      return t / "Hoardline";
                                  },
                                  "Failed to set PRAGMA", "file is not a database"},
                      // An added column that fails for another reason than already being there stops the open.
                      FailureCase{"ViewInPlaceOfTheHistoryTable",
                                  [](const auto& t) {
                                      std::filesystem::create_directories(t / "Hoardline");
                                      auto db = Connection::open(t / "Hoardline" / DATABASE_FILE_NAME);
                                      // The view takes the name of the history table. The schema
                                      // step gets past it, and adding a column then fails because
                                      // SQLite cannot alter a view that way.
                                      EXPECT_TRUE(db && db->exec("CREATE VIEW backup_history AS SELECT 1 AS id;"));
                                      return t / "Hoardline";
                                  },
                                  "Failed to migrate DB schema", "Cannot add a column to a view"}),
    [](const auto& info) { return std::string(info.param.name); });

// The cause of a folder failure names the path in the way.
TEST(OpenDatabaseFailureCause, NamesThePathInTheWay) {
    TempFolder temp;
    write_file(temp.path() / "share", "x");
    auto db = open_database(temp.path() / "share" / "Hoardline");
    ASSERT_FALSE(db);
    // The request was for share/Hoardline, but the message must name share, the file that is
    // actually in the way.
    EXPECT_EQ(db.error().cause()->message(), (temp.path() / "share").string() + " exists and is not a folder");
}

TEST(OpenDatabaseFailureText, ShowsBytesThatAreNotUtf8AsReplacementCharacters) {
    TempFolder temp;
    // A POSIX file name may hold a byte such as 0xFF that is not valid UTF-8. In the message it
    // must become U+FFFD, the three bytes EF BF BD.
    auto dir = temp.path() / "bad\xFFname";
    // Puts a folder where the database file belongs, which forces the failure whose message
    // contains the path.
    std::filesystem::create_directories(dir / DATABASE_FILE_NAME);
    auto db = open_database(dir);
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().message(),
              "Failed to open DB at " + temp.path().string() + "/bad\xEF\xBF\xBDname/" + DATABASE_FILE_NAME);
}

// One starting state of the store and the messages its open should produce as the fault moves
// forward.
struct FaultWalk {
    const char* name;
    bool early_layout;
    std::vector<std::string> steps; // the context texts met as the failing operation moves on
};

class OpenDatabaseFaults : public ::testing::TestWithParam<FaultWalk> {};

// Fails each statement operation of the open in turn: every failure carries its step's text,
// in step order, and the next open of the same folder completes the store.
TEST_P(OpenDatabaseFaults, EveryStepFailsWithItsTextAndTheNextOpenRecovers) {
    std::vector<std::string> seen;
    // There is no upper limit because the number of operations is not written down anywhere: the
    // loop ends at the first n that the open does not reach.
    for (std::uint64_t n = 1;; ++n) {
        // Each round starts from a fresh folder, so a fault never meets a store that an earlier
        // round completed.
        TempFolder temp;
        auto dir = temp.path() / "Hoardline";
        if (GetParam().early_layout) {
            make_early_layout(dir);
        }
        // The early layout is built before this without the hook, so n counts the operations of
        // the open alone.
        auto hook = std::make_shared<FaultHook>(n);
        auto db = open_database(dir, hook);
        // The open finished with fewer than n operations. It must have succeeded, and every
        // earlier operation has had its turn.
        if (!hook->fired()) {
            ASSERT_TRUE(db) << db.error().full_text();
            break;
        }
        ASSERT_FALSE(db) << "operation " << n;
        // The last entry of the chain is the innermost cause. It proves that the failure is the
        // injected one and not a side effect.
        EXPECT_EQ(db.error().chain().back(), fmt::format("injected fault at statement operation {}", n));
        // Neighbouring operations of one step share a message and are recorded once. A message
        // that returns after a different one is recorded again, which keeps the order of the steps
        // visible.
        if (seen.empty() || seen.back() != db.error().message()) {
            seen.push_back(db.error().message());
        }
        // Opens the half-finished store without a hook, as the next start of the program would.
        auto again = open_database(dir);
        ASSERT_TRUE(again) << again.error().full_text();
        auto st = again->prepare("SELECT count(*) FROM sqlite_master WHERE name NOT LIKE 'sqlite_%'");
        ASSERT_TRUE(st && st->step());
        // Eight tables and three indexes, the same for both starting states.
        EXPECT_EQ(st->int64(0), 11);
        // Preparing these queries fails if a column is missing, so they show that the interrupted
        // column additions were completed.
        ASSERT_TRUE(again->run("SELECT profile_id FROM backup_history"));
        ASSERT_TRUE(again->run("SELECT vault_id, schedule_state FROM backup_profiles"));
    }
    EXPECT_EQ(seen, GetParam().steps);
}

// For the early layout the migration message appears on both sides of the ownership index. The
// index needs the owner column, which that layout lacks, so some columns are added before it and
// others after it.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenDatabaseFaults,
    ::testing::Values(
        // On a new store only the history column is missing; the other additions already exist.
        FaultWalk{"NewStore",
                  false,
                  {"Failed to set PRAGMA", "Failed to run DB schema", "Failed to migrate DB schema",
                   "Failed to index profile ownership", "Failed to normalize disabled profile schedule state",
                   "Failed to index database profile ownership",
                   "Failed to normalize disabled database profile schedule state"}},
        FaultWalk{"EarlyLayout",
                  true,
                  {"Failed to set PRAGMA", "Failed to run DB schema", "Failed to migrate DB schema",
                   "Failed to index profile ownership", "Failed to migrate DB schema",
                   "Failed to normalize disabled profile schedule state", "Failed to index database profile ownership",
                   "Failed to normalize disabled database profile schedule state"}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
