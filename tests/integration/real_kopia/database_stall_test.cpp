// A database backup and a database restore whose storage stops answering part way: Kopia is silent then as it is on a
// slow dump or client, and each stream ends at its stall limit naming the storage, with no Kopia, dump or client left.

#include "real_engine_fixture.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/testhost/road_commands.hpp"
#include "support/testing/process_gone.hpp"

#include <fmt/format.h>
#include <functional>

namespace hoardline::real_kopia {
namespace {

class RealDatabaseStalls : public RealEngineTest {
protected:
    // The command's own wait, so that a stream nothing ends still ends the test.
    static constexpr auto STREAM_ANSWER_LIMIT = std::chrono::seconds(180);

    RealDatabaseStalls() { storage_route_ = StorageRoute::Relayed; }

    // A host with the short stall limit, a database of `mib` MiB of random rows (several of Kopia's chunks) and its
    // profile: the profile's id.
    std::string start_with_database_of(int mib) {
        start_host_with_short_stall();
        std::vector<std::string> pieces(16, "RANDOM_BYTES(1024)");
        server_ = filled_mariadb(
            fmt::format("CREATE TABLE payloads (id INT NOT NULL PRIMARY KEY, bytes MEDIUMBLOB NOT NULL) ENGINE=InnoDB;"
                        "INSERT INTO payloads SELECT seq, CONCAT({}) FROM seq_1_to_{};",
                        fmt::join(pieces, ", "), mib * 64));
        if (!server_) {
            return "";
        }
        auto made =
            invoke_ok("cmd_create_database_profile",
                      test_support::database_profile_args("Shop", *server_, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN));
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? (*made)["id"].get<std::string>() : "";
    }

    void run_in_background(std::string command, Json args) {
        running_ = std::async(std::launch::async, [this, command = std::move(command), args = std::move(args)] {
            return test_support::invoke_command(*host_, command, args, STREAM_ANSWER_LIMIT);
        });
    }

    // This test's server's runs of `program`, not another test's.
    std::vector<pid_t> tool_runs(const std::string& program) const {
        const std::string port = fmt::format("--port={}", server_->port());
        return processes([&](const std::vector<std::string>& args) {
            return args.front() == program && std::ranges::find(args, port) != args.end();
        });
    }

    std::unique_ptr<test_support::MariadbServer> server_;
};

// The storage holds once the first pack is on its way: Kopia stops taking the dump, which waits behind it.
TEST_F(RealDatabaseStalls, ABackupWhoseStorageStallsEndsNamingTheStorage) {
    const std::string profile = start_with_database_of(64);
    ASSERT_FALSE(profile.empty());
    run_in_background("cmd_run_database_backup", {{"profileId", profile}});
    auto kopia = hold_snapshot_upload();
    ASSERT_TRUE(kopia);
    ASSERT_TRUE(stopped_at_the_stall_limit(*kopia)) << "Kopia was stopped when the storage stood still";
    relay_->release();
    const std::string answer = failure_of_running();
    EXPECT_NE(answer.find(stall_sentence("snapshot create")), std::string::npos) << answer;
    EXPECT_TRUE(catalogue_ids().empty());
    auto left = vault().snapshots();
    ASSERT_TRUE(left) << left.error().full_text();
    EXPECT_TRUE(left->empty()) << "the stalled run left a snapshot";
    EXPECT_EQ(kopia_runs({}), std::vector<pid_t>{});
    EXPECT_EQ(tool_runs(MARIADB_DUMP_BIN), std::vector<pid_t>{}) << "the dump outlived the run";
}

// The storage holds while Kopia streams the dump back: the client waits for more, and nothing comes.
TEST_F(RealDatabaseStalls, ARestoreWhoseStorageStallsEndsNamingTheStorage) {
    const std::string profile = start_with_database_of(16);
    ASSERT_FALSE(profile.empty());
    auto backed_up = invoke_ok("cmd_run_database_backup", {{"profileId", profile}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    const std::string key = backed_up->get<std::string>();

    run_in_background("cmd_restore_database_backup", {{"profileId", profile}, {"snapshotId", key}});
    // This host's stream "show", not the lookup's "content show" before it, nor another test's Kopia.
    auto has = [](const std::vector<std::string>& args, std::string_view word) {
        return std::ranges::find(args, word) != args.end();
    };
    const std::string ours = (folder_.path() / "home").string() + "/";
    std::optional<pid_t> kopia;
    ASSERT_TRUE(test_support::eventually([&] {
        auto streams = processes([&](const std::vector<std::string>& args) {
            return args.front() == test_support::REAL_KOPIA_PATH && has(args, "show") && !has(args, "content") &&
                   std::ranges::any_of(args, [&](const std::string& arg) { return arg.starts_with(ours); });
        });
        kopia = streams.size() == 1 ? std::optional(streams.front()) : std::nullopt;
        return kopia.has_value();
    })) << "Kopia's stream started";
    relay_->hold_once_received(4 * MIB);
    ASSERT_TRUE(test_support::eventually([&] { return relay_->holding(); })) << "Kopia's download got under way";
    // The client first takes what Kopia had sent, at the sanitizer build's pace on a busy machine; the stall counts
    // from then on. Without the watch nothing stops Kopia before its keys expire.
    ASSERT_TRUE(stopped_at_the_stall_limit(*kopia, std::chrono::seconds(120)))
        << "Kopia was stopped when the storage stood still";
    relay_->release();
    const std::string answer = failure_of_running();
    EXPECT_NE(answer.find(stall_sentence("show")), std::string::npos) << answer;
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{key}) << "the backup stays";
    EXPECT_EQ(kopia_runs({}), std::vector<pid_t>{});
    EXPECT_EQ(tool_runs(MARIADB_CLIENT_BIN), std::vector<pid_t>{}) << "the client outlived the restore";
}

} // namespace
} // namespace hoardline::real_kopia
