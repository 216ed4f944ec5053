// The program itself killed (SIGKILL) mid-backup and mid-restore, then started again on the same data folder.
#include "fake_service/bucket_layout.hpp"
#include "fake_service/fake_service.hpp"
#include "integration/faults/fault_fixture.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/process_gone.hpp"
#include "support/testing/signed_in_host.hpp"
#include "support/testing/standin_log.hpp"

#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <set>

namespace hoardline::faults_test {
namespace {

namespace fs = std::filesystem;
using Json = test_support::HostJson;

constexpr const char* EMAIL = "killed@example.com";
constexpr const char* PASSWORD = "pulled the plug";

// The command in progress when the host is killed: a backup to the service's repository, a restore
// from that repository, or a restore from a filesystem vault.
enum class Killed { MidBackup, MidRestore, MidVaultRestore };

struct KillCase {
    const char* name;
    Killed during;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name in failure
    // output instead of its raw bytes.
    friend void PrintTo(const KillCase& c, std::ostream* os) { *os << c.name; }
};

// Each test lives through several hosts: start_host replaces host_, while folder_ and fake_ stay,
// so a later host meets whatever the killed one left on disk and in the service.
class ProgramKilled : public test_support::SignedInHostTest, public ::testing::WithParamInterface<KillCase> {
protected:
    ProgramKilled() : SignedInHostTest(EMAIL, PASSWORD) {}

    // A fatal failure inside a helper only leaves that helper, so the wrapper is needed to stop
    // here too.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_service(standin_buckets())); }

    void start_host(const Json& faults) {
        // Destroys the previous host object first, so that it does not still exist while the next
        // one starts on the same folder.
        host_.reset();
        // A null value would dump as the text "null", so it is turned into an empty string. A real
        // list passes as JSON, such as [{"cmd":"restore","hangAfterFiles":1}].
        start_signed_in({.faults = faults.is_null() ? "" : faults.dump(),
                         .extra_env = {{std::string(kopia_standin::layout::PROVIDER_TEST_MS_ENV), "0"}}});
    }

    // The pid of the stand-in run (arguments holding `word`) that waits after its work.
    std::optional<pid_t> hung_kopia(std::string_view word) const {
        // Stays empty when no matching record appears before the polling gives up, so callers must
        // check it before use.
        std::optional<pid_t> pid;
        test_support::eventually([&] {
            for (const auto& record :
                 test_support::invocation_log_records<Json>(test_support::standin_log_path(folder_.path()))) {
                const Json& args = record["args"];
                // The word must equal one whole argument: "create" matches a run with the separate
                // arguments "snapshot" and "create", but not one joined argument "snapshot
                // create".
                if (record["event"] == "hang" && std::ranges::find(args, Json(word)) != args.end()) {
                    pid = record["pid"].get<pid_t>();
                    return true;
                }
            }
            return false;
        });
        return pid;
    }

    // Reads the identifiers from disk, as the file stems in the snapshot folder of each session's
    // repository. Several sessions may point at the same repository; the set merges their repeats.
    std::set<std::string> repository_snapshots() const {
        std::set<std::string> ids;
        for (const auto& session : fake_->repo_sessions()) {
            const fs::path folder = standin::repository_folder(test_support::standin_s3_root(folder_.path()),
                                                               session.endpoint_host, session.bucket, session.prefix) /
                                    std::string(kopia_standin::layout::SNAPSHOT_DIR);
            // With an error code, a folder that does not exist yet yields an empty loop and counts
            // as no snapshots, where the throwing form would end the test.
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(folder, error)) {
                ids.insert(entry.path().stem().string());
            }
        }
        return ids;
    }

    std::set<std::string> catalogue_snapshots() const {
        std::set<std::string> ids;
        for (const auto& entry : fake_->manifest(account_.service_id)) {
            // An entry without an identifier still counts, as an empty string, so it shows up in
            // the comparisons.
            ids.insert(entry.value("id", ""));
        }
        return ids;
    }

    // A drive vault with one restore point of `source`, made by a profile's run; the point's identifier.
    std::string back_up_into_drive_vault(const fs::path& source, std::string& vault_id) const {
        const fs::path drive = folder_.path() / "drive";
        fs::create_directories(drive / "Vault");
        auto added = invoke_ok("cmd_byos_add_vault", {{"input",
                                                       {{"label", "USB drive"},
                                                        {"provider", "filesystem"},
                                                        {"endpoint", (drive / "Vault").string()},
                                                        {"region", ""},
                                                        {"bucket", ""},
                                                        {"prefix", ""},
                                                        {"accessKeyId", ""},
                                                        {"secretAccessKey", ""}}}});
        // ASSERT macros need a void function, so failures are recorded with EXPECT and an empty
        // string travels on; the caller stops on an empty point. The streamed error text is
        // evaluated only on failure, so error() is not called on a success.
        EXPECT_TRUE(added) << added.error().full_text();
        vault_id = added ? (*added)["id"].get<std::string>() : "";
        auto profile = invoke_ok("cmd_create_profile", {{"name", "Docs"},
                                                        {"sourcePath", source.string()},
                                                        {"schedule", nullptr},
                                                        {"retention", 3},
                                                        {"folder", nullptr},
                                                        {"vaultId", vault_id}});
        EXPECT_TRUE(profile) << profile.error().full_text();
        auto ran = invoke_ok("cmd_run_profile_backup", {{"profileId", profile ? (*profile)["id"] : Json()}});
        EXPECT_TRUE(ran) << ran.error().full_text();
        return ran ? ran->get<std::string>() : "";
    }

    // Two files, so that a restore halted after one of them leaves a tree that is begun but
    // incomplete.
    fs::path make_source() const {
        const fs::path source = folder_.path() / "sources" / "Docs";
        test_support::write_bytes(source / "a.txt", "alpha bytes");
        test_support::write_bytes(source / "sub" / "b.txt", "beta bytes");
        return source;
    }
};

// Killed after Kopia did part of the work: a snapshot saved without its catalogue entry, or part of a tree written.
TEST_P(ProgramKilled, StartsAgainWithNothingHalfDoneLeftBehind) {
    const KillCase& c = GetParam();
    const fs::path source = make_source();
    const fs::path destination = folder_.path() / "restore-here";
    // Made in every case, because the emptiness checks below throw on a missing path.
    fs::create_directories(destination);
    std::string first;
    // The backup to restore from is made by an earlier host without faults, which is then ended in
    // an orderly way, because faults are given only when a host starts.
    if (c.during == Killed::MidRestore) {
        start_host(nullptr);
        auto made = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/"}});
        ASSERT_TRUE(made) << made.error().full_text();
        first = made->get<std::string>();
        ASSERT_TRUE(host_->terminate());
    }
    const bool backup = c.during == Killed::MidBackup;
    // The restore fault names only "restore", so the vault case can still make its backup under
    // this same host.
    start_host(Json::array({backup ? Json{{"cmd", "snapshot create"}, {"hangAfterSave", true}}
                                   : Json{{"cmd", "restore"}, {"hangAfterFiles", 1}}}));
    std::string vault;
    std::string point;
    if (c.during == Killed::MidVaultRestore) {
        // In the same run: the vault's key lives in the host's memory keyring only.
        point = back_up_into_drive_vault(source, vault);
        ASSERT_FALSE(point.empty());
    }
    // The command blocks until it is answered, so it runs on its own thread while this one watches
    // and kills. It captures locals by reference; the future is declared after them and its
    // destructor waits for the task, so an early return from a failed assertion does not leave it
    // with dangling references.
    auto running = std::async(std::launch::async, [&] {
        switch (c.during) {
        case Killed::MidBackup:
            return test_support::invoke_command(*host_, "cmd_backup_folder",
                                                {{"path", source.string()}, {"folder", "/"}});
        case Killed::MidRestore:
            return test_support::invoke_command(
                *host_, "cmd_restore_backup",
                {{"key", first}, {"filename", source.string()}, {"destination", destination.string()}});
        case Killed::MidVaultRestore:
            break;
        }
        return test_support::invoke_command(
            *host_, "cmd_byos_restore",
            {{"vaultId", vault}, {"snapshotId", point}, {"targetPath", destination.string()}});
    });
    // Waiting for the hang record fixes the moment of the kill: after Kopia's partial work, before
    // the command can finish.
    auto kopia = hung_kopia(backup ? "create" : "restore");
    ASSERT_TRUE(kopia);
    if (backup) {
        EXPECT_EQ(repository_snapshots().size(), 1u) << "Kopia saved the snapshot before the program died";
    } else {
        EXPECT_FALSE(fs::is_empty(destination)) << "Kopia wrote part of the tree before the program died";
    }
    // Only the host is signalled. SIGKILL cannot be handled, so no clean-up code of the host runs.
    ASSERT_EQ(::kill(host_->pid(), SIGKILL), 0);
    // Both no answer at all and an answered error pass; only a reported success is wrong.
    auto answer = running.get();
    EXPECT_FALSE(answer && *answer) << "a killed program answered success";
    // Checked before the restart, since a surviving Kopia could still write while the new host
    // cleans up.
    ASSERT_TRUE(test_support::eventually([&] { return test_support::process_gone(*kopia); }))
        << "Kopia outlived the program";

    start_host(nullptr);
    EXPECT_EQ(store_integrity(folder_.path() / "data" / "hoardline.db"), "ok");
    auto listed = invoke_ok("cmd_list_backups", Json::object());
    ASSERT_TRUE(listed) << listed.error().full_text();
    std::set<std::string> shown;
    for (const auto& entry : (*listed)["backups"]) {
        shown.insert(entry["key"].get<std::string>());
    }
    EXPECT_EQ(shown, catalogue_snapshots()) << "the list shows the catalogue";
    // Only the restore case had a finished catalogue entry. The killed backup never got one, and
    // the vault's restore point is not listed here.
    EXPECT_EQ(shown, c.during == Killed::MidRestore ? std::set<std::string>{first} : std::set<std::string>{});
    EXPECT_TRUE(fs::is_empty(destination)) << "the half-restored folder is still there";
    // A new run of the same work goes through and leaves the two sides agreeing.
    if (backup) {
        auto again = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/"}});
        ASSERT_TRUE(again) << again.error().full_text();
        EXPECT_EQ(catalogue_snapshots(), (std::set<std::string>{again->get<std::string>()}));
    } else if (c.during == Killed::MidRestore) {
        // The vault restore is not repeated, because its key was in the memory of the killed host.
        auto again = invoke_ok("cmd_restore_backup",
                               {{"key", first}, {"filename", source.string()}, {"destination", destination.string()}});
        ASSERT_TRUE(again) << again.error().full_text();
        EXPECT_EQ(test_support::read_bytes(destination / "Docs" / "a.txt"), "alpha bytes");
    }
    // For the backup case this also proves the orphan is gone: the killed run left one snapshot
    // and the repeat adds one, yet the catalogue holds one entry, so the sets match only if the
    // old snapshot was removed.
    EXPECT_EQ(catalogue_snapshots(), repository_snapshots())
        << "a catalogue entry without its snapshot, or a snapshot without its entry";
}

// The names become test name suffixes, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Faults, ProgramKilled,
                         ::testing::Values(KillCase{"MidBackup", Killed::MidBackup},
                                           KillCase{"MidRestore", Killed::MidRestore},
                                           KillCase{"MidVaultRestore", Killed::MidVaultRestore}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline::faults_test
