#include "fake_service/fake_service.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/road_commands.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/signed_in_host.hpp"

#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <string>
#include <vector>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
using Json = test_support::HostJson;
using test_support::HostEvent;
using test_support::HostEventStream;
using test_support::MariadbServer;

constexpr const char* EMAIL = "dba@example.com";
constexpr const char* PASSWORD = "rows and columns";
// The hand clock starts here. The scheduled test derives its times from this value: one minute on
// is 08:01, the time its profile is due, so change them together.
constexpr const char* START = "2026-06-01T08:00:00+00:00";
// The profile whose snapshot the Kopia stand-in saves and then hangs on, as a Kopia stopped after its commit.
constexpr const char* STOPPED_AFTER_SAVE = "Cut short";

// The sample schema plus what a dump must carry besides tables and views: a trigger and text beyond ASCII.
constexpr const char* EXTRA_SCHEMA =
    "CREATE TABLE audit (id INT AUTO_INCREMENT PRIMARY KEY, note VARCHAR(200) NOT NULL)"
    " CHARACTER SET utf8mb4;"
    "CREATE TRIGGER orders_audit AFTER INSERT ON orders FOR EACH ROW"
    " INSERT INTO audit (note) VALUES (CONCAT('order ', NEW.id, ' – Zoë 東京 ✓'));"
    "INSERT INTO orders (customer_id, total, placed_at, note)"
    " VALUES (3, 7.25, '2024-05-01 09:00:00', 'naïve café 😀');";

// Tests share the database and must leave it usable: the one that drops it relies on its own
// restore to bring the tables back for whatever runs next.
class DatabasesThroughHost : public test_support::SignedInHostTest {
protected:
    DatabasesThroughHost() : SignedInHostTest(EMAIL, PASSWORD) {}

    static void SetUpTestSuite() {
        auto started = MariadbServer::start();
        ASSERT_TRUE(started) << started.error().full_text();
        server_ = std::move(*started);
        // The trigger is created before the row is inserted, so that insert fires it and leaves a
        // note with text beyond ASCII in audit. The restore test looks for that text.
        auto extra = server_->query(EXTRA_SCHEMA);
        ASSERT_TRUE(extra) << extra.error().full_text();
    }
    // Stops the server when the suite ends instead of leaving it to the destruction of statics at
    // program exit.
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        // Ends the test here if the suite could not start its server, since the helpers below
        // dereference the pointer.
        ASSERT_TRUE(server_);
        // A fatal assertion inside a helper only returns from that helper. The wrapper makes SetUp
        // stop too.
        ASSERT_NO_FATAL_FAILURE(start_service(standin_buckets()));
        // The fault is installed for every test but is tied to the snapshot description, which
        // ends in the profile name. A profile called "Shop" backs up normally; one named
        // STOPPED_AFTER_SAVE meets the hang.
        const Json faults =
            Json::array({{{"cmd", "snapshot create"},
                          {"arg", std::string("--description=Hoardline database backup: ") + STOPPED_AFTER_SAVE},
                          {"hangAfterSave", true}}});
        ASSERT_NO_FATAL_FAILURE(start_signed_in({.faults = faults.dump(), .time_zone = "UTC", .manual_clock = START}));
        ASSERT_EQ(signed_in_.login["vaultState"], "recovery_key_ack_required");
    }

    // Two layers of failure: the outer one means the host gave no answer and fails the test here,
    // the inner one is the command's own error and is handed back for the caller to judge. EXPECT
    // is used because ASSERT can't return from a function with a value.
    test_support::CommandOutcome invoke(std::string_view command, const Json& args) const {
        auto outcome = test_support::invoke_command(*host_, command, args);
        EXPECT_TRUE(outcome) << outcome.error().full_text();
        return outcome ? *outcome : test_support::CommandOutcome(std::unexpected(std::string("no answer")));
    }

    std::string connection_url() const { return test_support::connection_url(*server_); }

    // An executable script in the test folder.
    std::string script(const std::string& name, const std::string& body) const {
        const fs::path path = folder_.path() / name;
        // The unnamed stream closes at the end of this statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        fs::permissions(path, fs::perms::owner_all);
        return path.string();
    }

    // Returns the new profile's id, or an empty string after recording a failure, in which case
    // the test carries on. Without a schedule a JSON null is passed on.
    std::string create_profile(const std::string& name, const std::string& dump_tool, const std::string& client_tool,
                               const Json& schedule = nullptr) {
        auto made = invoke_ok("cmd_create_database_profile",
                              test_support::database_profile_args(name, *server_, dump_tool, client_tool, schedule));
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? (*made)["id"].get<std::string>() : "";
    }

    // Read from the fake service and not from the host, so it shows what was really published for
    // the account.
    Json catalogue() const { return fake_->manifest(account_.service_id); }

    fs::path standin_log() const { return test_support::standin_log_path(folder_.path()); }

    // Snapshot manifests the stand-in keeps in the account's bucket, whatever the catalogue says.
    std::size_t stored_snapshots() const {
        std::size_t count = 0;
        std::error_code error;
        // With an error code, a root that doesn't exist gives an empty walk and a count of 0
        // instead of an exception.
        for (const auto& entry :
             fs::recursive_directory_iterator(test_support::standin_s3_root(folder_.path()), error)) {
            // Only files lying directly in a folder named "snapshots" count: x/snapshots/a does,
            // x/snapshots/b/a does not.
            if (entry.is_regular_file() && entry.path().parent_path().filename() == "snapshots") {
                ++count;
            }
        }
        return count;
    }

    // One text that stands for the state of the database: row checksums, the result of
    // customer_totals, the audit notes in readable form and the trigger definitions. Comparing it
    // before and after a restore shows a loss in any of them. A failed query yields an empty
    // string but has already failed the test.
    std::string checksums() const {
        auto sums = server_->query("CHECKSUM TABLE customers, orders, audit; SELECT * FROM customer_totals;"
                                   "SELECT note FROM audit ORDER BY id;"
                                   "SELECT TRIGGER_NAME, EVENT_OBJECT_TABLE, ACTION_STATEMENT FROM "
                                   "information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()");
        EXPECT_TRUE(sums) << sums.error().full_text();
        return sums.value_or("");
    }

    static inline std::unique_ptr<MariadbServer> server_;
};

// Both name and stage must match on the same event. The name is tested first, so the stage is read
// only from events of that name.
bool has_stage(const std::vector<HostEvent>& events, std::string_view name, std::string_view stage) {
    return std::ranges::any_of(events,
                               [&](const HostEvent& e) { return e.name == name && e.payload["stage"] == stage; });
}

TEST_F(DatabasesThroughHost, ToolsAndConnectionAnswerFromTheRealServer) {
    auto tools = invoke_ok("cmd_discover_database_tools", Json::object());
    ASSERT_TRUE(tools) << tools.error().full_text();
    // The machine may have other tools installed, so the expected pair is picked out by its path
    // and not by position.
    const auto debian =
        std::ranges::find_if(*tools, [](const Json& t) { return t["dumpExecutable"] == MARIADB_DUMP_BIN; });
    ASSERT_NE(debian, tools->end()) << tools->dump();
    EXPECT_EQ((*debian)["clientExecutable"], MARIADB_CLIENT_BIN);
    EXPECT_EQ((*debian)["vendor"], "MariaDB");
    EXPECT_EQ((*debian)["supportsUserGrants"], true);

    // No profile exists yet in this test, so profileId is null and the connection is described in
    // full by the arguments.
    const Json test_args{{"connectionUrl", connection_url()},
                         {"password", server_->password()},
                         {"dumpExecutable", MARIADB_DUMP_BIN},
                         {"clientExecutable", MARIADB_CLIENT_BIN},
                         {"profileId", nullptr}};
    auto test = invoke_ok("cmd_test_database_connection", test_args);
    ASSERT_TRUE(test) << test.error().full_text();
    EXPECT_NE((*test)["serverVersion"].get<std::string>().find("MariaDB"), std::string::npos) << test->dump();
    EXPECT_EQ((*test)["databases"], Json::array({server_->database()}));
    EXPECT_EQ((*test)["port"], server_->port());

    // Each bad case changes a single field of arguments that just worked, so the error code can be
    // put down to that field alone.
    Json wrong = test_args;
    wrong["password"] = "not the password";
    EXPECT_TRUE(invoke("cmd_test_database_connection", wrong).error().starts_with("DATABASE_AUTHENTICATION_FAILED: "));
    Json closed = test_args;
    // Port 1 on the loopback address is expected to have no listener, so the connection fails
    // before any login.
    closed["connectionUrl"] = "mysql://" + server_->user() + "@127.0.0.1:1";
    EXPECT_TRUE(invoke("cmd_test_database_connection", closed).error().starts_with("DATABASE_UNREACHABLE: "));

    auto tables = invoke_ok("cmd_list_database_tables", {{"connectionUrl", connection_url()},
                                                         {"password", server_->password()},
                                                         {"clientExecutable", MARIADB_CLIENT_BIN},
                                                         {"profileId", nullptr},
                                                         {"database", server_->database()}});
    ASSERT_TRUE(tables) << tables.error().full_text();
    // Comparing the whole array also fixes the order of the names and rules out extra ones.
    EXPECT_EQ(*tables, Json::array({"audit", "customer_totals", "customers", "orders"}));
}

TEST_F(DatabasesThroughHost, BackupThenDropThenRestoreBringsEveryTableBack) {
    const std::string id = create_profile("Shop", MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN);
    const std::string before = checksums();
    auto snapshot = invoke_ok("cmd_run_database_backup", {{"profileId", id}});
    ASSERT_TRUE(snapshot) << snapshot.error().full_text();
    const Json entries = catalogue();
    ASSERT_EQ(entries.size(), 1u) << entries;
    EXPECT_EQ(entries[0]["id"], *snapshot);
    EXPECT_EQ(entries[0]["backupKind"], "database");
    EXPECT_EQ(entries[0]["databaseProfileId"], id);
    EXPECT_EQ(entries[0]["trigger"], "database_manual");

    // The whole database goes, not just its tables, so the restore has to recreate it as well.
    ASSERT_TRUE(server_->query("DROP DATABASE " + server_->database()));
    auto restored = invoke_ok("cmd_restore_database_backup", {{"profileId", id}, {"snapshotId", *snapshot}});
    ASSERT_TRUE(restored) << restored.error().full_text();
    // This also catches a trigger firing while rows are loaded, as extra audit notes would change
    // the text.
    EXPECT_EQ(checksums(), before);
    // Makes sure the text compared above held these characters in the first place; two texts that
    // had both lost them would be equal too.
    EXPECT_NE(before.find("Zoë 東京 ✓"), std::string::npos) << before;

    std::ifstream log(standin_log());
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const std::string runs((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(runs.find(server_->password()), std::string::npos);
}

// The dump tool dies half way; Kopia has already committed what it read when it is stopped. Neither the
// repository nor the catalogue may keep that cut-off dump.
TEST_F(DatabasesThroughHost, DumpKilledMidStreamLeavesNoSnapshotAndNoEntry) {
    // Its output ends after 300 bytes; it dies only once Kopia has saved that much, so the kill lands after
    // the commit.
    const std::string dump =
        script("cut-dump", std::string("case \"$*\" in *--version*|*--help*) exec ") + MARIADB_DUMP_BIN +
                               " \"$@\";; esac\n" + MARIADB_DUMP_BIN + " \"$@\" | head -c 300\nexec 1>&-\n" +
                               "until grep -q '\"event\":\"hang\"' '" + standin_log().string() +
                               "' 2>/dev/null; do sleep 0.05; done\nkill -9 $$\n");
    const std::string id = create_profile(STOPPED_AFTER_SAVE, dump, MARIADB_CLIENT_BIN);
    // Opened before the command starts, so that events sent during the run are not missed.
    auto events = HostEventStream::open(*host_);
    ASSERT_TRUE(events) << events.error().full_text();
    auto outcome = invoke("cmd_run_database_backup", {{"profileId", id}});
    ASSERT_FALSE(outcome);
    // Kopia was stopped for the dump's death: the dump's failure is the answer.
    EXPECT_TRUE(outcome.error().starts_with("DATABASE_EXPORT_FAILED: ")) << outcome.error();
    EXPECT_EQ(catalogue(), Json::array());
    EXPECT_EQ(stored_snapshots(), 0u);
    // Events travel apart from the command's answer and may arrive after it, hence the wait.
    auto seen = (*events)->wait_until([](const auto& e) { return has_stage(e, "database-progress", "error"); });
    ASSERT_TRUE(seen) << seen.error().full_text();
}

// The run moves the profile to the folder the service names, and only that: an edit the user saved while the
// folder request was under way stays.
TEST_F(DatabasesThroughHost, RunWritesOnlyTheFolderOverAnEditMadeMeanwhile) {
    const std::string id = create_profile("Shop", MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN);
    // Drops whatever setup and profile creation sent, so the count of 1 awaited below belongs to
    // the run.
    fake_->clear_requests();
    // The delayed answer holds the run open for two seconds, the window in which the edit has to
    // land.
    fake_->script_route(
        "POST", "/backup/profile-folders",
        fake::RouteScript{.body = R"({"folder":"/Moved"})", .delay = std::chrono::milliseconds(2000), .nth_call = 1});
    // The call blocks until the backup ends, so it needs its own thread. If an assertion below
    // leaves the test early, the future's destructor waits for that thread, and the captured
    // references stay valid.
    auto running = std::async(std::launch::async, [&] {
        return invoke("cmd_run_database_backup", {{"profileId", id}});
    });
    // Once the request has been seen, the run is under way and waiting for its folder. An edit
    // sent sooner could be read by the run at its start and prove nothing.
    ASSERT_TRUE(
        test_support::eventually([&] { return fake_->requests("POST", "/backup/profile-folders").size() == 1; }));
    Json edit = test_support::database_profile_args("Shop renamed", *server_, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN);
    edit["id"] = id;
    edit["enabled"] = true;
    auto edited = invoke_ok("cmd_update_database_profile", edit);
    ASSERT_TRUE(edited) << edited.error().full_text();
    auto ran = running.get();
    ASSERT_TRUE(ran) << ran.error();
    auto listed = invoke_ok("cmd_list_database_profiles", Json::object());
    ASSERT_TRUE(listed) << listed.error().full_text();
    ASSERT_EQ(listed->size(), 1u);
    // A run that wrote back the whole profile as it stood at the start would turn this into "Shop"
    // again.
    EXPECT_EQ((*listed)[0]["name"], "Shop renamed");
}

// A client that fails with a text mentioning "cancelled" was not stopped by the user: the import failed.
TEST_F(DatabasesThroughHost, ImportErrorThatSaysCancelledIsAFailureNotACancel) {
    // A switch for the script below: while this file is absent it hands over to the real client,
    // so creating the profile and the backup work as usual.
    const fs::path broken = folder_.path() / "client-broken";
    // The failing branch reads all its input before exiting, so the sender can finish writing and
    // the failure comes from the exit status and error text, not from a broken pipe.
    const std::string client =
        script("client", "if [ -e '" + broken.string() + "' ]; then cat >/dev/null; echo 'ERROR 1317 (70100): Query " +
                             "execution was interrupted, statement cancelled' >&2; exit 1; fi\nexec " +
                             MARIADB_CLIENT_BIN + " \"$@\"\n");
    const std::string id = create_profile("Interrupted", MARIADB_DUMP_BIN, client);
    auto snapshot = invoke_ok("cmd_run_database_backup", {{"profileId", id}});
    ASSERT_TRUE(snapshot) << snapshot.error().full_text();
    // Switched on only after the backup, so that the restore alone meets the failing client.
    std::ofstream(broken) << "on";
    auto events = HostEventStream::open(*host_);
    ASSERT_TRUE(events) << events.error().full_text();
    auto outcome = invoke("cmd_restore_database_backup", {{"profileId", id}, {"snapshotId", *snapshot}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(),
              "DATABASE_RESTORE_FAILED: ERROR 1317 (70100): Query execution was interrupted, statement cancelled");
    auto seen = (*events)->wait_until([](const auto& e) { return has_stage(e, "database-restore-progress", "error"); });
    ASSERT_TRUE(seen) << seen.error().full_text();
    EXPECT_FALSE(has_stage(*seen, "database-restore-progress", "cancelled"));
    EXPECT_FALSE(has_stage(*seen, "restore-progress", "cancelled"));
}

TEST_F(DatabasesThroughHost, ScheduledProfileRunsOnTheHandClock) {
    // The schedule literal becomes a JSON string that holds JSON text; it is not parsed into an
    // object here.
    const std::string id =
        create_profile("Nightly", MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN, R"({"times":["08:01"],"intervalDays":1})");
    httplib::Client client(host_->host(), host_->port());
    // The catalogue is read straight after the answer, so the test counts on the clock request
    // lasting until the due backup is done. The limit leaves room for that.
    client.set_read_timeout(std::chrono::seconds(300));
    // 08:00:00 plus 60 seconds is exactly 08:01:00, so this also covers a run due at the very
    // moment the clock reaches.
    auto answer =
        client.Post("/clock", {{"x-test-token", host_->token()}}, Json{{"advance_s", 60}}.dump(), "application/json");
    ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : "no answer");
    const Json entries = catalogue();
    ASSERT_EQ(entries.size(), 1u) << entries;
    EXPECT_EQ(entries[0]["databaseProfileId"], id);
    EXPECT_EQ(entries[0]["trigger"], "database_scheduled");
    auto listed = invoke_ok("cmd_list_database_profiles", Json::object());
    ASSERT_TRUE(listed) << listed.error().full_text();
    ASSERT_EQ(listed->size(), 1u);
    // Both times follow the hand clock, with the zone set to UTC in SetUp. An interval of one day
    // puts the next run at 08:01 on 2 June.
    EXPECT_EQ((*listed)[0]["lastRun"], "2026-06-01T08:01:00+00:00");
    EXPECT_EQ((*listed)[0]["nextRun"], "2026-06-02T08:01:00+00:00");
    EXPECT_EQ((*listed)[0]["scheduleState"], "scheduled");
}

} // namespace
} // namespace hoardline
