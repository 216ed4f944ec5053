// A database backup and a customer-vault backup on the real Kopia when Kopia is stopped from outside, the user signs
// out or the program dies after Kopia saved a checkpoint, the database stream outlives its storage keys or the dump
// fails while Kopia runs: no incomplete snapshot is taken for a backup, and nothing the run saved stays in the
// repository.

#include "kopia/kopia_runner.hpp"
#include "real_engine_fixture.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/testhost/road_commands.hpp"
#include "support/testing/process_gone.hpp"

#include <cstring>
#include <fmt/format.h>

namespace hoardline::real_kopia::incomplete_runs {
namespace {

using test_support::MariadbServer;
using test_support::write_bytes;

// 24 MiB of random rows, made by the server itself: a stream Kopia is still uploading when the relay holds.
constexpr int PAYLOAD_ROWS = 1536;
std::string payload_schema() {
    std::vector<std::string> pieces(16, "RANDOM_BYTES(1024)");
    return fmt::format("CREATE TABLE payloads (id INT NOT NULL PRIMARY KEY, bytes MEDIUMBLOB NOT NULL) ENGINE=InnoDB;"
                       "INSERT INTO payloads SELECT seq, CONCAT({}) FROM seq_1_to_{};",
                       fmt::join(pieces, ", "), PAYLOAD_ROWS);
}

class IncompleteDatabaseRuns : public RealEngineTest {
protected:
    IncompleteDatabaseRuns() { storage_route_ = StorageRoute::Relayed; }

    void SetUp() override {
        RealEngineTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        server_ = filled_mariadb(payload_schema());
        ASSERT_TRUE(server_);
        start_signed_in_host();
        if (HasFatalFailure()) {
            return;
        }
        auto made =
            invoke_ok("cmd_create_database_profile",
                      test_support::database_profile_args("Shop", *server_, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN));
        ASSERT_TRUE(made) << made.error().full_text();
        profile_ = (*made)["id"];
    }

    // Starts the profile's backup, the storage relay holding once Kopia's upload of the stream is under way;
    // Kopia's pid.
    std::optional<pid_t> backup_held_mid_upload() {
        running_ = std::async(std::launch::async, [this] {
            return invoke("cmd_run_database_backup", {{"profileId", profile_}});
        });
        return hold_snapshot_upload();
    }

    // An incomplete snapshot of the profile's stream source with no tags, as Kopia saves every 45 minutes of a long
    // upload: the inspector's own Kopia stops after its first MiB and saves what it has.
    void plant_checkpoint() const {
        const fs::path data = folder_.path() / "checkpoint";
        std::string noise(3 * MIB, '\0');
        std::uint64_t word = 20261216;
        for (char& byte : noise) {
            word = word * 6364136223846793005ULL + 1442695040888963407ULL;
            byte = static_cast<char>(word >> 56);
        }
        write_bytes(data / "noise.bin", noise);
        auto planted = vault().write({"snapshot", "create", "--upload-limit-mb=1",
                                      // The source the program streams the profile's dump under.
                                      "--override-source=/hoardline-database/" + profile_, "--json", "--no-progress",
                                      "--no-auto-maintenance", "--", data.string()});
        ASSERT_TRUE(planted) << planted.error().full_text();
        ASSERT_TRUE(Json::parse(*planted).contains("incomplete")) << *planted;
    }

    std::size_t vault_snapshot_count() const {
        auto listed = vault().snapshots();
        EXPECT_TRUE(listed) << (listed ? "" : listed.error().full_text());
        return listed ? listed->size() : 0;
    }

    std::unique_ptr<MariadbServer> server_;
    std::string profile_;
};

// Repository sessions whose storage keys expire while the test holds an upload.
class IncompleteDatabaseRunsShortKeys : public IncompleteDatabaseRuns {
protected:
    IncompleteDatabaseRunsShortKeys() { repo_session_lifetime_ = SHORT_KEYS_LIFETIME; }
};

// Stopped by SIGTERM from outside, Kopia saves what it had of the stream, prints it and ends with 0.
TEST_F(IncompleteDatabaseRuns, AKopiaStoppedFromOutsideSavesNoDatabaseBackup) {
    auto kopia = backup_held_mid_upload();
    ASSERT_TRUE(kopia);
    const std::string error = failure_once_stopped_from_outside(*kopia);
    EXPECT_NE(error.find("incomplete (canceled)"), std::string::npos) << error;
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_EQ(vault_snapshot_count(), 0u) << "Kopia's incomplete snapshot was removed again";
}

// Signed out while Kopia uploads, after Kopia saved a checkpoint of the stream's source: nothing of the run stays.
TEST_F(IncompleteDatabaseRuns, SignOutMidStreamRemovesTheRunsCheckpoints) {
    auto kopia = backup_held_mid_upload();
    ASSERT_TRUE(kopia);
    plant_checkpoint();
    ASSERT_EQ(vault_snapshot_count(), 1u);

    Result<CommandOutcome> signed_out = sign_out_stopping(*kopia);
    ASSERT_TRUE(signed_out && *signed_out) << (signed_out ? signed_out->error() : signed_out.error().full_text());

    const std::string error = failure_of_running();
    EXPECT_TRUE(error.starts_with("BACKUP_CANCELLED")) << error;
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_EQ(vault_snapshot_count(), 0u) << "the run's checkpoint stays in the repository";
}

// The program killed mid-stream takes Kopia with it; the next database backup, of another profile, removes what the
// killed run left (a checkpoint of its source) and keeps only its own snapshot.
TEST_F(IncompleteDatabaseRuns, AfterTheProgramWasKilledMidStreamTheNextBackupRemovesWhatTheRunLeft) {
    auto kopia = backup_held_mid_upload();
    ASSERT_TRUE(kopia);
    kill_program_under(*kopia);
    ASSERT_FALSE(HasFatalFailure());
    plant_checkpoint();
    ASSERT_EQ(vault_snapshot_count(), 1u);

    // The keyring went with the killed program: the next backup is of a profile made anew.
    start_signed_in_host();
    auto other =
        invoke_ok("cmd_create_database_profile",
                  test_support::database_profile_args("Shop again", *server_, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN));
    ASSERT_TRUE(other) << other.error().full_text();
    auto next = invoke_ok("cmd_run_database_backup", {{"profileId", (*other)["id"]}});
    ASSERT_TRUE(next) << next.error().full_text();
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{next->get<std::string>()});
    EXPECT_EQ(vault().snapshot_ids().value_or(std::set<std::string>{}), std::set<std::string>{next->get<std::string>()})
        << "the killed run's checkpoint stays in the repository";
}

// The S3 server here checks no signature, so only the program can know that the stream went on past its keys'
// expiry, which the storage service would have refused: the run fails with the service's own reason.
TEST_F(IncompleteDatabaseRunsShortKeys, AStreamThatOutlivesItsStorageKeysFailsAsTheServiceWould) {
    auto kopia = backup_held_mid_upload();
    ASSERT_TRUE(kopia);
    ASSERT_TRUE(stopped_when_keys_expire(*kopia)) << "Kopia was stopped when its keys expired";
    relay_->release();

    const std::string error = failure_of_running();
    EXPECT_NE(error.find(std::string(REPOSITORY_KEYS_EXPIRED)), std::string::npos) << error;
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_EQ(vault_snapshot_count(), 0u);
}

// A small database whose dump tool loses its server once the test says so: the real dump's output, then the real
// tool's text for a connection lost mid-query.
class FailedDatabaseDump : public RealEngineTest {
protected:
    FailedDatabaseDump() { storage_route_ = StorageRoute::Relayed; }

    void SetUp() override {
        RealEngineTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        auto started = MariadbServer::start();
        ASSERT_TRUE(started) << started.error().full_text();
        server_ = std::move(*started);
        start_signed_in_host();
        if (HasFatalFailure()) {
            return;
        }
        const fs::path dump = folder_.path() / "failing-dump";
        std::ofstream(dump) << "#!/bin/sh\ncase \"$*\" in *--version*|*--help*) exec " << MARIADB_DUMP_BIN
                            << " \"$@\";; esac\n"
                            << MARIADB_DUMP_BIN << " \"$@\" || exit\nuntil [ -e '" << lose_connection_.string()
                            << "' ]; do sleep 0.05; done\n"
                               "echo 'mariadb-dump: Got error: 2013: Lost connection to server during query' >&2\n"
                               "exit 2\n";
        fs::permissions(dump, fs::perms::owner_all);
        auto made = invoke_ok("cmd_create_database_profile",
                              test_support::database_profile_args("Shop", *server_, dump.string(), MARIADB_CLIENT_BIN));
        ASSERT_TRUE(made) << made.error().full_text();
        profile_ = (*made)["id"];
    }

    const fs::path lose_connection_ = folder_.path() / "lose-connection";
    std::unique_ptr<MariadbServer> server_;
    std::string profile_;
};

// The dump fails while Kopia, held on the network, still waits for the end of the stream: the stream stops Kopia,
// whose death says nothing of why; the user is told the dump tool's reason and nothing of the run stays.
TEST_F(FailedDatabaseDump, ADumpFailingWhileKopiaRunsFailsTheRunWithTheDumpsReason) {
    running_ = std::async(std::launch::async, [this] {
        return invoke("cmd_run_database_backup", {{"profileId", profile_}});
    });
    auto kopia = wait_for_kopia({"snapshot", "create"});
    ASSERT_TRUE(kopia) << "Kopia's snapshot run started";
    // Held, Kopia cannot save the stream before the dump's failure is seen.
    relay_->hold();
    std::ofstream(lose_connection_).close();
    ASSERT_TRUE(test_support::eventually([&] { return test_support::process_gone(*kopia); }))
        << "the failed dump stopped Kopia";
    relay_->release();

    EXPECT_EQ(failure_of_running(),
              "DATABASE_EXPORT_FAILED: mariadb-dump: Got error: 2013: Lost connection to server during query");
    EXPECT_TRUE(catalogue_ids().empty());
    auto listed = vault().snapshots();
    ASSERT_TRUE(listed) << listed.error().full_text();
    EXPECT_EQ(listed->size(), 0u) << "the failed run left a snapshot";
}

// An S3 customer vault whose storage the relay can hold.
class IncompleteVaultRuns : public RealEngineTest {
protected:
    IncompleteVaultRuns() { storage_route_ = StorageRoute::Relayed; }

    // A folder with one incompressible file, big enough that Kopia is mid-upload for a while.
    fs::path make_big_source() const {
        const fs::path root = folder_.path() / "sources" / "big";
        std::string noise(24 * MIB, '\0');
        std::uint64_t word = 20261217;
        for (std::size_t i = 0; i + 8 <= noise.size(); i += 8) {
            word = word * 6364136223846793005ULL + 1442695040888963407ULL;
            std::memcpy(noise.data() + i, &word, 8);
        }
        write_bytes(root / "noise.bin", noise);
        return root;
    }
};

// Stopped by SIGTERM from outside, Kopia saves what it had as an incomplete snapshot, prints it and ends with 0:
// no restore point, and nothing of it stays in the vault.
TEST_F(IncompleteVaultRuns, AKopiaStoppedFromOutsideSavesNoRestorePoint) {
    start_signed_in_host();
    constexpr const char* BUCKET = "customer-bucket";
    auto added = test_support::invoke_command(*host_, "cmd_byos_add_vault",
                                              {{"input",
                                                {{"label", "Office bucket"},
                                                 {"provider", "minio"},
                                                 {"endpoint", relay_->endpoint()},
                                                 {"region", "us-east-1"},
                                                 {"bucket", BUCKET},
                                                 {"prefix", "office"},
                                                 {"accessKeyId", "AKIDCUSTOMER"},
                                                 {"secretAccessKey", "customer-secret"}}}},
                                              // Kopia's provider validation alone takes half a minute.
                                              std::chrono::seconds(180));
    ASSERT_TRUE(added && *added) << (added ? added->error() : added.error().full_text());
    const std::string vault_id = (**added)["id"];
    auto profile = invoke_ok("cmd_create_profile", test_support::backup_profile_args(vault_id, make_big_source()));
    ASSERT_TRUE(profile) << profile.error().full_text();

    running_ = std::async(std::launch::async, [&] {
        return invoke("cmd_run_profile_backup", {{"profileId", (*profile)["id"]}});
    });
    auto kopia = hold_snapshot_upload();
    ASSERT_TRUE(kopia);
    const std::string error = failure_once_stopped_from_outside(*kopia);
    EXPECT_NE(error.find("incomplete (canceled)"), std::string::npos) << error;
    auto points = invoke_ok("cmd_byos_list_snapshots", {{"vaultId", vault_id}});
    ASSERT_TRUE(points) << points.error().full_text();
    EXPECT_EQ(*points, Json::array());
    auto stored =
        inspector({.endpoint_host = s3_->host_port(), .bucket = BUCKET, .prefix = "office/"}, "bucket").snapshot_ids();
    ASSERT_TRUE(stored) << stored.error().full_text();
    EXPECT_TRUE(stored->empty()) << "Kopia's incomplete snapshot was removed again";
}

} // namespace
} // namespace hoardline::real_kopia::incomplete_runs
