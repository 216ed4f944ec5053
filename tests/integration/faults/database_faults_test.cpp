// The database server stopped (SIGKILL) while its dump streams into Kopia.
#include "fake_service/fake_service.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/road_commands.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testhost/test_host_process.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/temp_folder.hpp"

#include <csignal>
#include <fstream>
#include <future>
#include <gtest/gtest.h>

namespace hoardline::faults_test {
namespace {

namespace fs = std::filesystem;
using Json = test_support::HostJson;

constexpr const char* DUMP_EMAIL = "dump@example.com";
constexpr const char* DUMP_PASSWORD = "server went away";

// Sixteen rows of a MiB each: more than the pipe, the socket and the dump tool hold, so the dump is still
// reading from the server when it stops.
constexpr const char* BIG_TABLE =
    "CREATE TABLE big (id INT AUTO_INCREMENT PRIMARY KEY, pad LONGTEXT NOT NULL);"
    "INSERT INTO big (pad) VALUES (REPEAT('x', 1048576));"
    "INSERT INTO big (pad) SELECT pad FROM big; INSERT INTO big (pad) SELECT pad FROM big;"
    "INSERT INTO big (pad) SELECT pad FROM big; INSERT INTO big (pad) SELECT pad FROM big;";

TEST(DatabaseServerStopped, MidDumpLeavesNoSnapshotAndNoEntryAndSaysSo) {
    test_support::TempFolder folder;
    auto server = test_support::MariadbServer::start();
    ASSERT_TRUE(server) << server.error().full_text();
    ASSERT_TRUE((*server)->query(BIG_TABLE));
    fake::FakeService fake{fake::FakeServiceOptions{.s3_root = test_support::standin_s3_root(folder.path())}};
    ASSERT_TRUE(fake.start().has_value());
    const auto account = fake.seed_account(DUMP_EMAIL, DUMP_PASSWORD);
    // Kopia takes its input slowly, so the dump waits on the pipe with most of the table still unread.
    const Json faults = Json::array({{{"cmd", "snapshot create"}, {"slowMsPerMiB", 2000}}});
    auto host = test_support::TestHostProcess::start(test_support::standin_host_options(
        {.root = folder.path(), .base_url = fake.base_url(), .faults = faults.dump()}));
    ASSERT_TRUE(host) << host.error().full_text();
    ASSERT_TRUE(test_support::sign_in(*host, DUMP_EMAIL, DUMP_PASSWORD));
    auto made = test_support::invoke_ok(
        *host, "cmd_create_database_profile",
        test_support::database_profile_args("Shop", **server, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN));
    ASSERT_TRUE(made) << made.error().full_text();
    auto events = test_support::HostEventStream::open(*host);
    ASSERT_TRUE(events) << events.error().full_text();

    auto running = std::async(std::launch::async, [&] {
        return test_support::invoke_command(*host, "cmd_run_database_backup", {{"profileId", (*made)["id"]}});
    });
    // The dump is reading the big table: the schema and the smaller tables are already in Kopia's input.
    ASSERT_TRUE(test_support::eventually([&] {
        auto listed = (*server)->query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                       "'%FROM `big`%' AND INFO NOT LIKE '%PROCESSLIST%'");
        return listed && listed->starts_with("1");
    }));
    auto pid = (*server)->pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);

    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    ASSERT_FALSE(*outcome) << "a dump cut off by the server's death was kept as a backup";
    EXPECT_FALSE(outcome->error().empty());
    EXPECT_EQ(fake.manifest(account.service_id), Json::array());
    std::size_t stored = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(test_support::standin_s3_root(folder.path()), error)) {
        stored += entry.is_regular_file() && entry.path().parent_path().filename() == "snapshots" ? 1 : 0;
    }
    EXPECT_EQ(stored, 0u) << "the repository kept the cut-off dump";
    auto seen = (*events)->wait_until([](const auto& all) {
        return std::ranges::any_of(all, [](const test_support::HostEvent& e) {
            return e.name == "database-progress" && e.payload["stage"] == "error";
        });
    });
    EXPECT_TRUE(seen) << seen.error().full_text();
    EXPECT_TRUE(host->terminate());
}

// The dump fails after Kopia saved its stream, and removing that snapshot fails too: the user is told the
// dump's own reason, not the clean-up's.
TEST(DatabaseDumpFailed, FailedCleanUpKeepsTheDumpsReason) {
    test_support::TempFolder folder;
    auto server = test_support::MariadbServer::start();
    ASSERT_TRUE(server) << server.error().full_text();
    fake::FakeService fake{fake::FakeServiceOptions{.s3_root = test_support::standin_s3_root(folder.path())}};
    ASSERT_TRUE(fake.start().has_value());
    fake.seed_account(DUMP_EMAIL, DUMP_PASSWORD);
    const Json faults = Json::array(
        {{{"cmd", "snapshot delete"}, {"exit", 1}, {"stderr", "ERROR error deleting snapshot: unexpected EOF\n"}}});
    auto host = test_support::TestHostProcess::start(test_support::standin_host_options(
        {.root = folder.path(), .base_url = fake.base_url(), .faults = faults.dump()}));
    ASSERT_TRUE(host) << host.error().full_text();
    ASSERT_TRUE(test_support::sign_in(*host, DUMP_EMAIL, DUMP_PASSWORD));
    const fs::path dump = folder.path() / "failing-dump";
    // It fails only once Kopia has saved the whole stream and ended.
    std::ofstream(dump) << "#!/bin/sh\ncase \"$*\" in *--version*|*--help*) exec " << MARIADB_DUMP_BIN
                        << " \"$@\";; esac\n"
                        << MARIADB_DUMP_BIN << " \"$@\"\nexec 1>&-\nuntil grep -q '\"event\":\"end\".*--stdin-file' '"
                        << test_support::standin_log_path(folder.path()).string()
                        << "' 2>/dev/null; do sleep 0.05; done\n"
                           "echo 'mariadb-dump: Got error: 2013: Lost connection to server during query' >&2\nexit 2\n";
    fs::permissions(dump, fs::perms::owner_all);
    auto made = test_support::invoke_ok(
        *host, "cmd_create_database_profile",
        test_support::database_profile_args("Shop", **server, dump.string(), MARIADB_CLIENT_BIN));
    ASSERT_TRUE(made) << made.error().full_text();

    auto outcome = test_support::invoke_command(*host, "cmd_run_database_backup", {{"profileId", (*made)["id"]}});
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(),
              "DATABASE_EXPORT_FAILED: mariadb-dump: Got error: 2013: Lost connection to server during query");
    EXPECT_TRUE(host->terminate());
}

// The catalogue refuses the new snapshot's entry, and the snapshot is removed again, or not when Kopia cannot
// delete it: only a snapshot that is gone is called rolled back; otherwise the catalogue's refusal is the reason.
struct CatalogueRefusalCase {
    const char* name;
    bool delete_fails;
    const char* answer_start;
};

class DatabaseCatalogueRefused : public ::testing::TestWithParam<CatalogueRefusalCase> {};

TEST_P(DatabaseCatalogueRefused, TheAnswerSaysWhatTheRollbackDid) {
    const CatalogueRefusalCase& c = GetParam();
    test_support::TempFolder folder;
    auto server = test_support::MariadbServer::start();
    ASSERT_TRUE(server) << server.error().full_text();
    fake::FakeService fake{fake::FakeServiceOptions{.s3_root = test_support::standin_s3_root(folder.path())}};
    ASSERT_TRUE(fake.start().has_value());
    fake.seed_account(DUMP_EMAIL, DUMP_PASSWORD);
    for (std::size_t call = 1; call <= 3; ++call) {
        fake.script_route("POST", "/backup/kopia-manifest",
                          fake::RouteScript{.status = 500, .body = "down", .nth_call = call});
    }
    const Json faults =
        c.delete_fails ? Json::array({{{"cmd", "snapshot delete"}, {"exit", 1}, {"stderr", "ERROR storage offline\n"}}})
                       : Json::array();
    auto host = test_support::TestHostProcess::start(test_support::standin_host_options(
        {.root = folder.path(), .base_url = fake.base_url(), .faults = faults.dump()}));
    ASSERT_TRUE(host) << host.error().full_text();
    ASSERT_TRUE(test_support::sign_in(*host, DUMP_EMAIL, DUMP_PASSWORD));
    auto made = test_support::invoke_ok(
        *host, "cmd_create_database_profile",
        test_support::database_profile_args("Shop", **server, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN));
    ASSERT_TRUE(made) << made.error().full_text();

    auto outcome = test_support::invoke_command(*host, "cmd_run_database_backup", {{"profileId", (*made)["id"]}});
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    ASSERT_FALSE(*outcome);
    EXPECT_TRUE(outcome->error().starts_with(c.answer_start)) << outcome->error();
    EXPECT_TRUE(host->terminate());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseCatalogueRefused,
    ::testing::Values(
        CatalogueRefusalCase{"RolledBack", false,
                             "Database snapshot was rolled back because metadata could not be synchronized: "},
        CatalogueRefusalCase{"LeftForTheNextConnect", true, "Failed to upload Kopia manifest after 3 attempts: "}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline::faults_test
