// A database backup meets faults: the database server stopped (SIGKILL) while its dump streams into Kopia, a dump
// that fails late, a catalogue that refuses the snapshot.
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

// A MariaDB server, the fake service with the dump's account, and a host over the Kopia stand-in that fails as
// `faults` say, signed in.
class DatabaseFaultRoad : public ::testing::Test {
protected:
    void start(const Json& faults) {
        auto started = test_support::MariadbServer::start();
        ASSERT_TRUE(started) << started.error().full_text();
        server_ = std::move(*started);
        ASSERT_TRUE(fake_.start().has_value());
        account_ = fake_.seed_account(DUMP_EMAIL, DUMP_PASSWORD);
        auto host = test_support::TestHostProcess::start(test_support::standin_host_options(
            {.root = folder_.path(), .base_url = fake_.base_url(), .faults = faults.dump()}));
        ASSERT_TRUE(host) << host.error().full_text();
        host_.emplace(std::move(*host));
        ASSERT_TRUE(test_support::sign_in(*host_, DUMP_EMAIL, DUMP_PASSWORD));
    }

    // A profile of the server's sample database dumped by `dump`; its id.
    std::string make_profile(const std::string& dump = MARIADB_DUMP_BIN) {
        auto made =
            test_support::invoke_ok(*host_, "cmd_create_database_profile",
                                    test_support::database_profile_args("Shop", *server_, dump, MARIADB_CLIENT_BIN));
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? (*made)["id"].get<std::string>() : std::string();
    }

    Result<test_support::CommandOutcome> run_backup(const std::string& profile) {
        return test_support::invoke_command(*host_, "cmd_run_database_backup", {{"profileId", profile}});
    }

    void TearDown() override {
        if (host_) {
            EXPECT_TRUE(host_->terminate());
        }
    }

    test_support::TempFolder folder_;
    fake::FakeService fake_{fake::FakeServiceOptions{.s3_root = test_support::standin_s3_root(folder_.path())}};
    std::unique_ptr<test_support::MariadbServer> server_;
    fake::SeededAccount account_;
    std::optional<test_support::TestHostProcess> host_;
};

TEST_F(DatabaseFaultRoad, AServerStoppedMidDumpLeavesNoSnapshotAndNoEntryAndSaysSo) {
    // Kopia takes its input slowly, so the dump waits on the pipe with most of the table still unread.
    start(Json::array({{{"cmd", "snapshot create"}, {"slowMsPerMiB", 2000}}}));
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(server_->query(BIG_TABLE));
    const std::string profile = make_profile();
    ASSERT_FALSE(profile.empty());
    auto events = test_support::HostEventStream::open(*host_);
    ASSERT_TRUE(events) << events.error().full_text();

    auto running = std::async(std::launch::async, [&] { return run_backup(profile); });
    // The dump is reading the big table: the schema and the smaller tables are already in Kopia's input.
    ASSERT_TRUE(test_support::eventually([&] {
        auto listed = server_->query("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE "
                                     "'%FROM `big`%' AND INFO NOT LIKE '%PROCESSLIST%'");
        return listed && listed->starts_with("1");
    }));
    auto pid = server_->pid();
    ASSERT_TRUE(pid);
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);

    auto outcome = running.get();
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    ASSERT_FALSE(*outcome) << "a dump cut off by the server's death was kept as a backup";
    EXPECT_FALSE(outcome->error().empty());
    EXPECT_EQ(fake_.manifest(account_.service_id), Json::array());
    std::size_t stored = 0;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(test_support::standin_s3_root(folder_.path()), error)) {
        stored += entry.is_regular_file() && entry.path().parent_path().filename() == "snapshots" ? 1 : 0;
    }
    EXPECT_EQ(stored, 0u) << "the repository kept the cut-off dump";
    auto seen = (*events)->wait_until([](const auto& all) {
        return std::ranges::any_of(all, [](const test_support::HostEvent& e) {
            return e.name == "database-progress" && e.payload["stage"] == "error";
        });
    });
    EXPECT_TRUE(seen) << seen.error().full_text();
}

// The dump fails after Kopia saved its stream, and removing that snapshot fails too: the user is told the
// dump's own reason, not the clean-up's.
TEST_F(DatabaseFaultRoad, ADumpThatFailsWithAFailedCleanUpKeepsItsReason) {
    start(Json::array(
        {{{"cmd", "snapshot delete"}, {"exit", 1}, {"stderr", "ERROR error deleting snapshot: unexpected EOF\n"}}}));
    ASSERT_FALSE(HasFatalFailure());
    const fs::path dump = folder_.path() / "failing-dump";
    // It fails only once Kopia has saved the whole stream and ended.
    std::ofstream(dump) << "#!/bin/sh\ncase \"$*\" in *--version*|*--help*) exec " << MARIADB_DUMP_BIN
                        << " \"$@\";; esac\n"
                        << MARIADB_DUMP_BIN << " \"$@\"\nexec 1>&-\nuntil grep -q '\"event\":\"end\".*--stdin-file' '"
                        << test_support::standin_log_path(folder_.path()).string()
                        << "' 2>/dev/null; do sleep 0.05; done\n"
                           "echo 'mariadb-dump: Got error: 2013: Lost connection to server during query' >&2\nexit 2\n";
    fs::permissions(dump, fs::perms::owner_all);
    const std::string profile = make_profile(dump.string());
    ASSERT_FALSE(profile.empty());

    auto outcome = run_backup(profile);
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(),
              "DATABASE_EXPORT_FAILED: mariadb-dump: Got error: 2013: Lost connection to server during query");
}

// The catalogue refuses the new snapshot's entry, and the snapshot is removed again, or not when Kopia cannot
// delete it: only a snapshot that is gone is called rolled back; otherwise the catalogue's refusal is the reason.
struct CatalogueRefusalCase {
    const char* name;
    bool delete_fails;
    const char* answer_start;
    friend void PrintTo(const CatalogueRefusalCase& c, std::ostream* os) { *os << c.name; }
};

class DatabaseCatalogueRefused : public DatabaseFaultRoad,
                                 public ::testing::WithParamInterface<CatalogueRefusalCase> {};

TEST_P(DatabaseCatalogueRefused, TheAnswerSaysWhatTheRollbackDid) {
    const CatalogueRefusalCase& c = GetParam();
    start(c.delete_fails
              ? Json::array({{{"cmd", "snapshot delete"}, {"exit", 1}, {"stderr", "ERROR storage offline\n"}}})
              : Json::array());
    ASSERT_FALSE(HasFatalFailure());
    for (std::size_t call = 1; call <= 3; ++call) {
        fake_.script_route("POST", "/backup/kopia-manifest",
                           fake::RouteScript{.status = 500, .body = "down", .nth_call = call});
    }
    const std::string profile = make_profile();
    ASSERT_FALSE(profile.empty());

    auto outcome = run_backup(profile);
    ASSERT_TRUE(outcome) << outcome.error().full_text();
    ASSERT_FALSE(*outcome);
    EXPECT_TRUE(outcome->error().starts_with(c.answer_start)) << outcome->error();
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
