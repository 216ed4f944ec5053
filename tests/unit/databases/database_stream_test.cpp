/*
 * Follows a database dump as it is piped into a Kopia snapshot, and a snapshot's SQL as it is
 * piped back into a client. A backup joins two processes and reports both exit codes; a restore
 * first looks up the SQL file in the snapshot's root and then streams that object. One test makes
 * the round trip with real MariaDB tools, while the others use shell scripts and injected Kopia
 * faults to make either side fail, hang or stop early. Every fixture test begins with a fresh
 * repository, whose creation is the first recorded Kopia run.
 */
#include "databases/database_stream.hpp"
#include "kopia/database_snapshot_args.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/process_gone.hpp"
#include "unit/byos/byos_standin_fixture.hpp"

#include <atomic>
#include <csignal>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <ostream>
#include <set>
#include <stop_token>
#include <thread>

namespace hoardline {
namespace {

using nlohmann::json;
using test_support::ACCOUNT_KEY;
using test_support::ByosStandinFixture;
using test_support::process_gone;
using Args = std::vector<std::string>;

// The name under which the stream appears in the snapshot; a restore finds the file by its ending.
constexpr const char* SQL_NAME = "shop-database.sql";

// Tests also compare recorded command lines with this result, so the defaults must match those of
// `back_up`.
Args snapshot_args(std::string_view profile_id = "db-1") {
    return database_snapshot_args(SQL_NAME, profile_id, "manual", "Shop", "run-1");
}

// A stand-in tool: a shell script, for what a real server cannot show (failures, hangs).
DatabaseToolCommand script(const std::string& body) {
    // The empty last member means that the tool gets no password.
    return DatabaseToolCommand{"/bin/sh", {"-c", body}, {}};
}

class DatabaseStream : public ByosStandinFixture {
public:
    void SetUp() override {
        vault_ = drive_vault();
        // A snapshot needs an existing repository. This run is logged too, so tests that count
        // starts have to include it.
        auto create = run_kopia(host(), {"repository", "create", "filesystem", "--path=" + *vault_.local_path},
                                ACCOUNT_KEY, vault_);
        ASSERT_TRUE(create && create->exit_code == 0);
    }

    Result<DatabaseSnapshotOutput> back_up(const DatabaseToolCommand& dump, const std::optional<json>& fault = {},
                                           std::string_view profile_id = "db-1") {
        return database_snapshot_task(host(fault), snapshot_args(profile_id), ACCOUNT_KEY, vault_,
                                      KopiaRunControl{never_.get_token(), {}}, dump);
    }

    // A database snapshot of `sql`; answers its root object id.
    std::string stored(const std::string& sql) {
        // `%s` keeps percent signs and backslashes as they are and adds no newline, so the stored
        // size equals `sql.size()`. The text must not contain a single quote, which would end the
        // shell's quoting.
        auto out = back_up(script("printf '%s' '" + sql + "'"));
        // A fatal assertion cannot be used in a function that returns a value; if the backup
        // failed, `value()` on the next line throws and ends the test.
        EXPECT_TRUE(out && out->kopia_exit_code == 0) << (out ? out->kopia_stderr : out.error().full_text());
        return json::parse(out.value().kopia_stdout)["rootEntry"]["obj"].get<std::string>();
    }

    // The root object is a directory listing. Taking its first entry is enough because these
    // snapshots hold a single file.
    std::string sql_object(const std::string& root) {
        auto listing = run_kopia(host(), {"content", "show", "--json", root}, ACCOUNT_KEY, vault_);
        return json::parse(listing.value().stdout_bytes)["entries"][0]["obj"].get<std::string>();
    }

    // No test requests a stop on this source; tests of stopping bring their own.
    std::stop_source never_;
    RepoSession vault_;
};

TEST_F(DatabaseStream, MariadbDumpToSnapshotAndBack) {
    auto server = test_support::MariadbServer::start();
    ASSERT_TRUE(server) << server.error().full_text();
    auto& db = **server;
    auto before = db.query("SELECT id, name, email FROM customers ORDER BY id; SELECT * FROM customer_totals");
    ASSERT_TRUE(before) << before.error().full_text();
    Args connection{"--protocol=TCP", "--host=" + db.host(), "--port=" + std::to_string(db.port()),
                    "--user=" + db.user()};
    const std::optional<std::string> secret = db.password();

    Args dump_args = connection;
    // Naming the database without `--databases` leaves it out of the SQL, which is why the client
    // below is told the database again.
    dump_args.insert(dump_args.end(), {"--single-transaction", "--skip-dump-date", db.database()});
    auto out = back_up({MARIADB_DUMP_BIN, dump_args, secret});
    ASSERT_TRUE(out) << out.error().full_text();
    ASSERT_EQ(out->export_exit_code, 0u) << out->export_stderr;
    ASSERT_EQ(out->kopia_exit_code, 0u) << out->kopia_stderr;
    auto snapshot = json::parse(out->kopia_stdout);
    // The size recorded by Kopia must equal the bytes counted on the way through; the lower bound
    // then rules out a dump that is almost empty.
    EXPECT_EQ(snapshot["rootEntry"]["summ"]["size"], out->streamed_bytes);
    EXPECT_GT(out->streamed_bytes, 1000u);

    // With the view and both tables gone, the same answers afterwards can only come from the
    // restored SQL.
    ASSERT_TRUE(db.query("DROP VIEW customer_totals; DROP TABLE orders; DROP TABLE customers"));
    Args client_args = connection;
    client_args.push_back(db.database());
    auto restored = database_restore_task(host(), ACCOUNT_KEY, snapshot["rootEntry"]["obj"].get<std::string>(), vault_,
                                          KopiaRunControl{}, {MARIADB_CLIENT_BIN, client_args, secret});
    ASSERT_TRUE(restored) << restored.error().full_text();
    EXPECT_EQ(*restored, out->streamed_bytes);
    EXPECT_EQ(db.query("SELECT id, name, email FROM customers ORDER BY id; SELECT * FROM customer_totals").value(),
              *before);

    auto runs = starts();
    ASSERT_EQ(runs.size(), 4u); // create, snapshot, lookup, stream
    EXPECT_EQ(command_of(runs[1]), snapshot_args());
    // The `--` keeps an object id from being read as an option.
    EXPECT_EQ(command_of(runs[2]), (Args{"content", "show", "--json", "--", snapshot["rootEntry"]["obj"]}));
    EXPECT_EQ(command_of(runs[3]).at(0), "show");
    for (const auto& run : runs) {
        // `dump()` here is the JSON text of the log record. The database password must not appear
        // anywhere in it, and the next line allows exactly three environment names, so nothing
        // else is handed down to Kopia.
        EXPECT_EQ(run.dump().find(db.password()), std::string::npos);
        EXPECT_EQ(run["env"], (json{"KOPIA_CACHE_DIRECTORY", "KOPIA_LOG_DIR", "KOPIA_PASSWORD"}));
    }
}

TEST_F(DatabaseStream, FailedDumpStopsTheWaitingKopiaAndReturnsBothCodes) {
    // A hanging Kopia would not end by itself, so the test can finish only if the failed dump gets
    // it killed.
    json hang{{"cmd", "snapshot create"}, {"hang", true}};
    auto out = back_up(script("printf 'CREATE TABLE'; echo 'access denied' >&2; exit 2"), hang);
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(out->export_exit_code, 2u);
    // Death by signal is reported in the shell's manner, 128 plus the signal number: 137 for
    // SIGKILL.
    EXPECT_EQ(out->kopia_exit_code, 128u + SIGKILL);
    EXPECT_EQ(out->export_stderr, "access denied\n");
    // The flag tells callers that Kopia's exit code is a consequence and that the dump holds the
    // real reason.
    EXPECT_TRUE(out->kopia_stopped_by_export);
}

TEST_F(DatabaseStream, FailedKopiaStopsTheRunningDumpAndIsNotCountedAsStoppedByIt) {
    json fails{{"cmd", "snapshot create"}, {"exit", 1}, {"stderr", "ERROR unable to write pack: no space left\n"}};
    // `exec` replaces the shell, so the sleeping process is the tool itself. Its exit code below
    // shows that it was killed and did not sleep to the end.
    auto out = back_up(script("printf 'CREATE TABLE'; exec sleep 30"), fails);
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(out->kopia_exit_code, 1u);
    EXPECT_EQ(out->export_exit_code, 128u + SIGKILL);
    EXPECT_FALSE(out->kopia_stopped_by_export);
}

TEST_F(DatabaseStream, DumpThatSucceedsIntoAKopiaThatStoppedReadingIsAnInterruptedStream) {
    json quits{{"cmd", "snapshot create"}, {"exit", 0}};
    // Ignoring SIGPIPE lets the script outlive the closed pipe and exit with 0. Four million bytes
    // are far more than a pipe buffers, so the writer must run into the missing reader. Both sides
    // then report success although data was lost, and exit codes alone would pass this off as a
    // good backup.
    auto out = back_up(script("trap '' PIPE; head -c 4000000 /dev/zero 2>/dev/null; exit 0"), quits);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "Database export stream was interrupted");
}

TEST_F(DatabaseStream, StartFailuresNameTheSide) {
    auto no_tool = back_up({"/nonexistent/mariadb-dump", {}, {}});
    ASSERT_FALSE(no_tool);
    EXPECT_EQ(no_tool.error().message(), "Failed to start database export tool at /nonexistent/mariadb-dump");

    // The dump tool can start here and would sleep for 30 seconds; the error has to name the Kopia
    // side.
    KopiaHost missing = host();
    missing.kopia_bin_variable = "/nonexistent/kopia";
    auto no_kopia = database_snapshot_task(missing, snapshot_args(), ACCOUNT_KEY, vault_,
                                           KopiaRunControl{never_.get_token(), {}}, script("exec sleep 30"));
    ASSERT_FALSE(no_kopia);
    EXPECT_EQ(no_kopia.error().message(), "Failed to start the encrypted database snapshot");
}

// A dump tool that leaves a child behind when it ends (a wrapper that starts "sleep 60 &"): the child, which
// holds the dump's output open, goes with the tool's group, and the snapshot completes.
TEST_F(DatabaseStream, ADumpsLeftoverChildDoesNotHoldTheStreamOpen) {
    auto pid_file = temp_.path() / "leftover.pid";
    std::atomic<bool> done = false;
    std::optional<Result<DatabaseSnapshotOutput>> out;
    // The backup runs in its own thread so that an open stream shows as a failed wait, not as a
    // test that hangs.
    std::thread task([&] {
        out = back_up(script("sleep 60 & echo $! > " + pid_file.string() + "; printf 'SELECT 1;'"));
        done = true;
    });
    EXPECT_TRUE(test_support::eventually([&] { return done.load(); })) << "the leftover child holds the stream open";
    pid_t leftover = 0;
    // The number stays 0 if the file could not be read. The check before the kill matters, because
    // signalling process 0 would hit the test's own process group.
    std::ifstream(pid_file) >> leftover;
    if (!done && leftover > 0) {
        ::kill(leftover, SIGKILL); // so that the old behaviour ends this test too
    }
    // `out` belongs to the other thread until this join.
    task.join();
    ASSERT_TRUE(out && *out) << (out ? out->error().full_text() : "");
    EXPECT_EQ((*out)->export_exit_code, 0u);
    EXPECT_EQ((*out)->kopia_exit_code, 0u) << (*out)->kopia_stderr;
    ASSERT_GT(leftover, 0);
    // The process may take a moment to vanish after the signal, hence the repeated check.
    EXPECT_TRUE(test_support::eventually([&] { return process_gone(leftover); }));
}

TEST_F(DatabaseStream, SignOutKillsBothProcessGroups) {
    auto pid_file = temp_.path() / "sleeper.pid";
    std::stop_source stop;
    std::string stop_message;
    std::optional<Result<DatabaseSnapshotOutput>> out;
    std::thread task([&] {
        // The script puts a child in the background, notes its process id, sends some bytes and
        // then waits, so a stop meets a half-written stream and a tool with a child of its own.
        out = database_snapshot_task(
            host(), snapshot_args(), ACCOUNT_KEY, vault_,
            KopiaRunControl{stop.get_token(), [&](std::string m) { stop_message = std::move(m); }},
            script("sleep 30 & echo $! > " + pid_file.string() + "; printf 'partial'; wait"));
    });
    // Creating the repository was the first start, so the second is the snapshot. Together with
    // the file this shows that both sides are running before the stop.
    EXPECT_TRUE(test_support::eventually([&] { return starts().size() >= 2 && std::filesystem::exists(pid_file); }));
    stop.request_stop();
    task.join();
    ASSERT_TRUE(out && !*out);
    EXPECT_EQ(out->error().message(), "BACKUP_CANCELLED: Backup stopped because the user signed out");
    // The reason for the stop is returned as the error; the callback must not have been given a
    // message.
    EXPECT_TRUE(stop_message.empty());
    pid_t sleeper = 0;
    std::ifstream(pid_file) >> sleeper;
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(test_support::eventually([&] { return process_gone(sleeper); }))
        << "the dump tool's own child dies with its group";
    // An "end" record for the snapshot command would mean that Kopia had completed and could have
    // kept a truncated dump as a valid backup.
    for (const auto& record : log_records()) {
        EXPECT_FALSE(record["event"] == "end" && command_of(record) == snapshot_args())
            << "Kopia is killed before it can finish a snapshot of the partial stream";
    }
}

// One restore with a chosen Kopia fault and client script, and the outcome they must lead to.
struct RestoreCase {
    const char* name;
    // Faults for Kopia, given the snapshot's root and SQL object ids.
    std::function<std::optional<json>(const std::string& root, const std::string& sql)> fault;
    // A shell script in which the word SINK stands for the file that collects the received SQL.
    const char* client;
    std::optional<std::string> expected; // nothing: the SQL arrives whole
    // Lets a failing case be reported by its name instead of its raw bytes.
    friend void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }
};

class DatabaseRestore : public DatabaseStream, public ::testing::WithParamInterface<RestoreCase> {};

// Has no single quote, as `stored` requires, and no newline at its end.
const std::string SQL = "INSERT INTO t VALUES (1);";

TEST_P(DatabaseRestore, StreamsOrFailsWithTheSidesText) {
    const auto& c = GetParam();
    // The snapshot is made and looked up without a fault. The object ids exist only from here on,
    // which is why a case holds a function and not a finished fault.
    std::string root = stored(SQL);
    std::string sql = sql_object(root);
    auto sink = temp_.path() / "received.sql";
    std::string client = c.client;
    // The search starts from the beginning each time, so it ends only because the path put in does
    // not itself contain SINK.
    for (auto at = client.find("SINK"); at != std::string::npos; at = client.find("SINK")) {
        client.replace(at, 4, sink.string());
    }
    auto restored =
        database_restore_task(host(c.fault(root, sql)), ACCOUNT_KEY, root, vault_, KopiaRunControl{}, script(client));
    // The count and the file are both compared, so a client that reads only part of the stream
    // would show.
    if (!c.expected) {
        ASSERT_TRUE(restored) << restored.error().full_text();
        EXPECT_EQ(*restored, SQL.size());
        EXPECT_EQ(test_support::read_bytes(sink), SQL);
        return;
    }
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().message(), *c.expected);
}

std::optional<json> no_fault(const std::string&, const std::string&) {
    return std::nullopt;
}
// Replaces the answer of the lookup alone: the fault applies to "content show" with `--json`, so
// the later "show" still streams the real object.
json listing_fault(const json& entries) {
    return json{{"cmd", "content show"}, {"arg", "--json"}, {"exit", 0}, {"stdout", json{{"entries", entries}}.dump()}};
}

// The client's failure text is its last line that is not blank, trimmed: "Access denied for user"
// and not "ERROR 1045". A client that fails without a word gets a fixed text, unless Kopia failed
// as well, in which case Kopia's reason is used. Faults in the lookup are reported before any
// stream is involved.
INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseRestore,
    ::testing::Values(
        RestoreCase{"Streams", no_fault, "cat > SINK", std::nullopt},
        RestoreCase{"SqlFileSecondAfterOtherEntries",
                    [](const std::string&, const std::string& sql) -> std::optional<json> {
                        // The first entry has the wrong name and the second the right ending but
                        // is a directory, so the third must be chosen. It carries the real object
                        // id, and its name need only end like a database file.
                        return listing_fault(json::array({{{"name", "notes.txt"}, {"type", "f"}, {"obj", "x1"}},
                                                          {{"name", "old-database.sql"}, {"type", "d"}, {"obj", "x2"}},
                                                          {{"name", "a-database.sql"}, {"type", "f"}, {"obj", sql}}}));
                    },
                    "cat > SINK", std::nullopt},
        RestoreCase{"NoSqlFile",
                    [](const std::string&, const std::string&) -> std::optional<json> {
                        return listing_fault(json::array({{{"name", "database.sq"}, {"type", "f"}, {"obj", "x1"}}}));
                    },
                    "cat > SINK", "Database SQL stream is missing from this snapshot"},
        RestoreCase{"SqlFileWithoutTextObject",
                    [](const std::string&, const std::string&) -> std::optional<json> {
                        // The object id is a number instead of text; such an entry counts as no
                        // SQL file at all.
                        return listing_fault(json::array({{{"name", "database.sql"}, {"type", "f"}, {"obj", 7}}}));
                    },
                    "cat > SINK", "Database SQL stream is missing from this snapshot"},
        RestoreCase{"ListingNotJson",
                    [](const std::string&, const std::string&) -> std::optional<json> {
                        // A successful exit with broken JSON has its own message, apart from a
                        // missing file.
                        return json{{"cmd", "content show"}, {"arg", "--json"}, {"exit", 0}, {"stdout", "{"}};
                    },
                    "cat > SINK", "Database snapshot directory metadata is invalid"},
        RestoreCase{
            "LookupFails",
            [](const std::string&, const std::string&) -> std::optional<json> {
                return json{{"cmd", "content show"}, {"arg", "--json"}, {"exit", 1}, {"stderr", "ERROR gone\n"}};
            },
            "cat > SINK", "Kopia database snapshot lookup failed: ERROR gone"},
        RestoreCase{"ClientFailsWithTwoLines", no_fault,
                    "cat > /dev/null; printf 'ERROR 1045\\n  Access denied for user  \\n\\n' >&2; exit 1",
                    "DATABASE_RESTORE_FAILED: Access denied for user"},
        RestoreCase{"ClientQuitsSilently", no_fault, "cat > /dev/null; exit 3",
                    "DATABASE_RESTORE_FAILED: The database restore tool exited before accepting the SQL stream"},
        RestoreCase{"BothFailTheClientSilently",
                    [](const std::string&, const std::string& sql) -> std::optional<json> {
                        // Matching on the SQL object's id aims the fault at the stream and leaves
                        // the lookup working.
                        return json{{"cmd", "show"}, {"arg", sql}, {"exit", 1}, {"stderr", "ERROR blob lost\n"}};
                    },
                    "cat > /dev/null; exit 1", "Kopia database snapshot stream failed: ERROR blob lost"}),
    [](const auto& info) { return std::string(info.param.name); });

// A dump larger than one of Kopia's chunks is stored as an indirect object ("I…"), which "content show" refuses;
// the restore streams it with "show", whole and in order.
TEST_F(DatabaseStream, DumpOfMoreThanFourChunksRestoresByteForByte) {
    auto dump = temp_.path() / "dump.sql";
    {
        // The inner block closes the file, and so flushes it, before it is read back.
        std::ofstream out(dump, std::ios::binary);
        // Writes past four full chunks by at least 4321 bytes, so that the last chunk is normally
        // a partial one.
        for (std::size_t row = 0; out.tellp() < std::streamoff(4 * kopia_standin::layout::OBJECT_CHUNK_SIZE + 4321);
             ++row) {
            // The row number makes every line different, so a lost, repeated or misplaced chunk
            // cannot go unnoticed.
            out << "INSERT INTO orders VALUES (" << row << ", 'item-" << (row * 7919) % 1000003 << "');\n";
        }
    }
    const std::string sql = test_support::read_bytes(dump);
    auto out = back_up(script("cat " + dump.string()));
    ASSERT_TRUE(out && out->kopia_exit_code == 0) << (out ? out->kopia_stderr : out.error().full_text());
    EXPECT_EQ(out->streamed_bytes, sql.size());
    std::string root = json::parse(out->kopia_stdout)["rootEntry"]["obj"].get<std::string>();
    // Confirms that the dump really became an indirect object; otherwise the restore would not
    // exercise this case.
    EXPECT_EQ(sql_object(root).front(), 'I');

    auto sink = temp_.path() / "received.sql";
    auto restored =
        database_restore_task(host(), ACCOUNT_KEY, root, vault_, KopiaRunControl{}, script("cat > " + sink.string()));
    ASSERT_TRUE(restored) << restored.error().full_text();
    EXPECT_EQ(*restored, sql.size());
    // Compares inside EXPECT_TRUE so that a mismatch does not print two complete dumps.
    EXPECT_TRUE(test_support::read_bytes(sink) == sql);
}

// Every database profile's snapshots are filed under a source of their own, not Kopia's "<working folder>/-"
// shared by every stream, so listing and retention per source keep the profiles apart.
TEST_F(DatabaseStream, EachProfileHasItsOwnSource) {
    // The last id is full of characters with a meaning in a source or a path. They must come out
    // escaped, `@` as %40, `:` as %3A, `/` as %2F and `.` as %2E; left as they are, `/../` would
    // lead out of the profile's own folder.
    for (std::string_view profile : {"db-1", "db-2", "a@b:c/../d"}) {
        auto out = back_up(script("printf 'SELECT 1;'"), std::nullopt, profile);
        ASSERT_TRUE(out && out->kopia_exit_code == 0) << (out ? out->kopia_stderr : out.error().full_text());
        EXPECT_EQ(json::parse(out->kopia_stdout)["source"]["path"], database_snapshot_source(profile));
    }
    // `--all` lists snapshots of every source. Three profiles must give three distinct paths, and
    // a shared source would make the set smaller.
    auto listed = run_kopia(host(), {"snapshot", "list", "--all", "--json"}, ACCOUNT_KEY, vault_);
    ASSERT_TRUE(listed && listed->exit_code == 0);
    std::set<std::string> sources;
    for (const auto& snapshot : json::parse(listed->stdout_bytes)) {
        sources.insert(snapshot["source"]["path"].get<std::string>());
    }
    EXPECT_EQ(sources, (std::set<std::string>{"/hoardline-database/db-1", "/hoardline-database/db-2",
                                              "/hoardline-database/a%40b%3Ac%2F%2E%2E%2Fd"}));
}

// Fixes the whole command line, since the tags, the source and the name of the stream are what
// later identifies a snapshot. The closing `-` makes Kopia read from standard input.
TEST(DatabaseSnapshotArgs, StreamTheProfilesSnapshotUnderItsOwnSource) {
    EXPECT_EQ(
        database_snapshot_args("hoardline-database/42/database.sql", "42", "database_manual", "Shop DB", "run-7"),
        (Args{"snapshot", "create", "--stdin-file=hoardline-database/42/database.sql",
              "--override-source=/hoardline-database/42", "--tags=backup-kind:database", "--tags=database-profile:42",
              "--tags=hoardline-profile:42", "--tags=hoardline-trigger:database_manual", "--tags=hoardline-run:run-7",
              "--description=Hoardline database backup: Shop DB", "--json", "--no-progress", "--no-auto-maintenance",
              "-"}));
}

// Kopia stops part way and the client complains about the statement it was left with. Which end the stream
// sees first varies from run to run, so the case runs several times; the user reads Kopia's reason every time.
TEST_F(DatabaseStream, KopiaFailingFirstIsTheRestoresReasonNotTheClientsCutOffInput) {
    std::string root = stored(SQL);
    // Kopia sends 12 of the 25 bytes, "INSERT INTO ", and then fails. The client is left with half
    // a statement, and its syntax error is only a result of that.
    const json fault{{"cmd", "show"},
                     {"arg", sql_object(root)},
                     {"partialStdout", 12},
                     {"exit", 1},
                     {"stderr", "ERROR blob lost\n"}};
    // Shell built-ins only, so that the complaint follows the end of the input at once.
    const std::string client = "while read -r line; do :; done; printf 'ERROR 1064 (42000) at line 1: You have an "
                               "error in your SQL syntax\\n' >&2; exit 1";
    for (int run = 0; run < 20; ++run) {
        auto restored =
            database_restore_task(host(fault), ACCOUNT_KEY, root, vault_, KopiaRunControl{}, script(client));
        ASSERT_FALSE(restored);
        // A fatal assertion stops at the first run that names the wrong side, and the run number
        // shows how often it went well before.
        ASSERT_EQ(restored.error().message(), "Kopia database snapshot stream failed: ERROR blob lost")
            << "run " << run;
    }
}

// The restore's stop ends it wherever it is: before its lookup starts Kopia, or while Kopia streams into a client.
TEST_F(DatabaseStream, TheRestoresStopEndsItsLookupAndItsStream) {
    std::string root = stored(SQL);
    std::stop_source stopped;
    // The stop is requested before the restore begins, so the token is already set at its very
    // first step.
    stopped.request_stop();
    // Taken after `stored`, whose Kopia runs are logged too; the number must not grow during the
    // cancelled restore.
    const std::size_t runs = log_records().size();
    auto before = database_restore_task(host(), ACCOUNT_KEY, root, vault_, KopiaRunControl{stopped.get_token(), {}},
                                        script("exec sleep 30"));
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().message(), "Restore cancelled");
    EXPECT_EQ(log_records().size(), runs) << "a stopped restore started Kopia";

    std::stop_source stop;
    const std::filesystem::path started = temp_.path() / "client-started";
    // The client creates its marker and then sleeps without reading, so the restore cannot finish
    // by itself and only the stop ends it soon.
    auto streaming = std::async(std::launch::async, [&] {
        return database_restore_task(host(), ACCOUNT_KEY, root, vault_, KopiaRunControl{stop.get_token(), {}},
                                     script("touch " + started.string() + "; exec sleep 30"));
    });
    ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(started); })) << "the client started";
    stop.request_stop();
    auto during = streaming.get();
    ASSERT_FALSE(during);
    // A stop during the stream gives the same message as one before the lookup, although the
    // killed client and Kopia could each look like a failure of their own.
    EXPECT_EQ(during.error().message(), "Restore cancelled");
    EXPECT_EQ(during.error().kind(), ErrorKind::RestoreCancelled);
}

} // namespace
} // namespace hoardline
