// What the real Kopia does that the stand-in does not show on its own: the maintenance it runs after writes, the
// incomplete snapshots it saves when stopped or after long uploads, its progress lines before its errors, the network
// settings it needs, and how a backup and a restore end when the user signs out, cancels or the program dies under it.

#include "common/text.hpp"
#include "kopia/kopia_runner.hpp"
#include "real_engine_fixture.hpp"
#include "support/testing/process_gone.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <sys/stat.h>

namespace hoardline::real_kopia {
namespace {

using test_support::write_bytes;

class EngineMends : public RealEngineTest {
protected:
    // A folder with one incompressible file of `mib` MiB, big enough that Kopia is mid-upload for a while.
    fs::path make_big_source(const std::string& name, std::size_t mib) const {
        const fs::path root = folder_.path() / "sources" / name;
        write_bytes(root / "noise.bin", incompressible_bytes(mib, 20261216));
        write_bytes(root / "notes.txt", "notes\n");
        return root;
    }

    fs::path make_small_source(const std::string& name) const {
        const fs::path root = folder_.path() / "sources" / name;
        write_bytes(root / "a.txt", "alpha\n");
        return root;
    }

    // Starts a backup of `source`, the storage relay holding once Kopia's upload is under way; Kopia's pid.
    std::optional<pid_t> backup_held_mid_upload(const fs::path& source) {
        running_ = std::async(std::launch::async, [this, path = source.string()] {
            return invoke("cmd_backup_folder", {{"path", path}, {"folder", "/"}});
        });
        return hold_snapshot_upload();
    }

    // A restore under way: the backup it restores, the folder it restores into and Kopia's pid.
    struct HeldRestore {
        std::string key;
        fs::path source;
        fs::path destination;
        std::set<fs::path> sessions_before; // the session folders before the restore connected
        pid_t kopia = 0;
    };

    // Backs a folder of `mib` MiB up, then starts its restore, the storage relay holding once `held_at` bytes of
    // Kopia's download have passed.
    std::optional<HeldRestore> restore_held_mid_download(std::size_t mib, std::size_t held_at) {
        HeldRestore held{.source = make_big_source("big", mib)};
        auto backed_up = invoke_ok("cmd_backup_folder", {{"path", held.source.string()}, {"folder", "/"}});
        if (!backed_up) {
            ADD_FAILURE() << backed_up.error().full_text();
            return std::nullopt;
        }
        held.key = backed_up->get<std::string>();
        held.sessions_before = session_folders();
        held.destination = new_folder("restored");
        running_ = std::async(std::launch::async, [this, key = held.key, destination = held.destination.string()] {
            return invoke("cmd_restore_backup", {{"key", key}, {"filename", "big"}, {"destination", destination}});
        });
        auto kopia = wait_for_kopia({"restore"});
        if (!kopia) {
            ADD_FAILURE() << "Kopia's restore did not start";
            return std::nullopt;
        }
        held.kopia = *kopia;
        relay_->hold_once_received(held_at);
        if (!test_support::eventually([&] { return relay_->holding(); })) {
            ADD_FAILURE() << "Kopia's download did not get under way";
            return std::nullopt;
        }
        return held;
    }

    // An incomplete snapshot of `source` with no tags, as Kopia saves every 45 minutes of a long upload: the
    // inspector's own Kopia stops after its first MiB and saves what it has. Filed under this machine's user and
    // host unless `connect_options` name others.
    void plant_checkpoint_of(const fs::path& source, const std::vector<std::string>& connect_options = {}) const {
        auto planted = vault().write({"snapshot", "create", "--upload-limit-mb=1", "--json", "--no-progress",
                                      "--no-auto-maintenance", "--", source.string()},
                                     connect_options);
        ASSERT_TRUE(planted) << planted.error().full_text();
        auto value = Json::parse(*planted);
        ASSERT_TRUE(value.contains("incomplete")) << *planted;
    }

    // The repository's snapshots with their incomplete reasons ("" for a complete one).
    std::map<std::string, std::string> vault_snapshot_states() const {
        std::map<std::string, std::string> states;
        auto listed = vault().snapshots();
        EXPECT_TRUE(listed) << (listed ? "" : listed.error().full_text());
        for (const auto& snapshot : listed.value_or(std::vector<nlohmann::json>{})) {
            states[snapshot.value("id", "")] = snapshot.value("incomplete", "");
        }
        return states;
    }

    static bool cancelled(const Result<CommandOutcome>& answer) {
        return answer && !*answer && answer->error().starts_with("BACKUP_CANCELLED");
    }
};

class EngineMendsRelayed : public EngineMends {
protected:
    EngineMendsRelayed() { storage_route_ = StorageRoute::Relayed; }
};

// Repository sessions whose storage keys expire while the test holds an upload.
class EngineMendsShortKeys : public EngineMends {
protected:
    EngineMendsShortKeys() {
        storage_route_ = StorageRoute::Relayed;
        repo_session_lifetime_ = SHORT_KEYS_LIFETIME;
    }
};

// A host whose Kopia uploads and restores end after a short stall instead of the engine's long one.
class EngineMendsStalled : public EngineMends {
protected:
    EngineMendsStalled() { storage_route_ = StorageRoute::Relayed; }
};

class EngineMendsThroughProxy : public EngineMends {
protected:
    EngineMendsThroughProxy() { storage_route_ = StorageRoute::ThroughProxy; }
};

// Kopia's own maintenance at the end of a snapshot run or a policy set would fail a saved snapshot when it fails;
// the managed vault is maintained by the program alone.
TEST_F(EngineMends, ABackupLeavesTheRepositorysMaintenanceToTheProgram) {
    start_signed_in_host();
    const fs::path source = make_small_source("docs");
    auto backed_up = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();

    auto info = vault().run({"maintenance", "info", "--json"});
    ASSERT_TRUE(info) << info.error().full_text();
    const Json schedule = Json::parse(*info).value("schedule", Json::object());
    EXPECT_TRUE(schedule.value("runs", Json::object()).empty()) << "Kopia ran maintenance: " << schedule.dump();
}

// Kopia announces every source before its error; with several long paths the announcements alone fill the detail.
// A named pipe among the files is there for the program and no source Kopia can back up.
TEST_F(EngineMends, AFailedBackupShowsKopiasErrorNotItsProgress) {
    start_signed_in_host();
    const fs::path deep = folder_.path() / "sources" / std::string(60, 'd') / std::string(60, 'e');
    std::vector<std::string> paths;
    for (const char* name : {"first", "second", "third"}) {
        const fs::path file = deep / (std::string(name) + std::string(50, '_') + ".txt");
        write_bytes(file, name);
        paths.push_back(file.string());
    }
    const fs::path pipe = deep / "pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    paths.push_back(pipe.string());

    auto answer = invoke("cmd_backup_files", {{"paths", paths}});
    ASSERT_TRUE(answer) << answer.error().full_text();
    ASSERT_FALSE(*answer) << "the backup answered " << **answer;
    EXPECT_TRUE(answer->error().starts_with("Kopia snapshot create failed: ")) << answer->error();
    EXPECT_NE(answer->error().find("unsupported source: "), std::string::npos) << answer->error();
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_TRUE(vault_snapshots().empty()) << "the snapshots of the files Kopia did save were removed again";
}

// Stopped by SIGTERM from outside (the system shutting down), Kopia saves what it has as an incomplete snapshot,
// prints it and ends with 0: no backup, and nothing of it stays.
TEST_F(EngineMendsRelayed, AKopiaStoppedFromOutsideSavesNoBackup) {
    start_signed_in_host();
    const fs::path source = make_big_source("big", 24);
    auto kopia = backup_held_mid_upload(source);
    ASSERT_TRUE(kopia);
    const std::string error = failure_once_stopped_from_outside(*kopia);
    EXPECT_NE(error.find("incomplete (canceled)"), std::string::npos) << error;
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_TRUE(vault_snapshot_states().empty()) << "Kopia's incomplete snapshot was removed again";
}

// Signed out while Kopia uploads, after Kopia saved a checkpoint of the source: the backup is told cancelled and
// the repository holds nothing the catalogue does not list.
TEST_F(EngineMendsRelayed, SignOutMidUploadCancelsTheBackupAndLeavesNothing) {
    start_signed_in_host();
    const fs::path source = make_big_source("big", 24);
    auto kopia = backup_held_mid_upload(source);
    ASSERT_TRUE(kopia);
    plant_checkpoint_of(source);

    Result<CommandOutcome> signed_out = sign_out_stopping(*kopia);
    ASSERT_TRUE(signed_out && *signed_out) << (signed_out ? signed_out->error() : signed_out.error().full_text());
    EXPECT_EQ(**signed_out, Json({{"cancelledBackups", 1}}));

    Result<CommandOutcome> answer = running_.get();
    EXPECT_TRUE(cancelled(answer)) << (answer ? (*answer ? answer->value().dump() : answer->error()) : "");
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_TRUE(vault_snapshot_states().empty()) << "a snapshot of the cancelled run stays in the repository";
}

// The program killed while Kopia uploads takes Kopia with it; the next backup, of another folder, removes what the
// killed run left (a checkpoint of its source) and keeps only its own. The checkpoints that other machines of the
// shared repository (another host, another user) are saving of a same-named folder meanwhile are theirs and stay.
TEST_F(EngineMendsRelayed, AfterTheProgramWasKilledMidBackupTheNextBackupRemovesWhatTheRunLeft) {
    start_signed_in_host();
    const fs::path source = make_big_source("big", 24);
    auto kopia = backup_held_mid_upload(source);
    ASSERT_TRUE(kopia);
    kill_program_under(*kopia);
    ASSERT_FALSE(HasFatalFailure());
    plant_checkpoint_of(source);
    ASSERT_EQ(vault_snapshot_states().size(), 1u);
    plant_checkpoint_of(source, {"--override-hostname=other-host"});
    plant_checkpoint_of(source, {"--override-username=other-user"});
    std::map<std::string, std::string> others = vault_snapshot_states();
    ASSERT_EQ(others.size(), 3u);
    auto listed = vault().snapshots();
    ASSERT_TRUE(listed) << listed.error().full_text();
    for (const auto& snapshot : *listed) {
        const nlohmann::json source_of = snapshot.value("source", nlohmann::json::object());
        if (source_of.value("host", "") != "other-host" && source_of.value("userName", "") != "other-user") {
            others.erase(snapshot.value("id", ""));
        }
    }
    ASSERT_EQ(others.size(), 2u) << "Kopia files the planted checkpoints under the other host and user";

    start_signed_in_host();
    auto next = invoke_ok("cmd_backup_folder", {{"path", make_small_source("other").string()}, {"folder", "/"}});
    ASSERT_TRUE(next) << next.error().full_text();
    const std::string kept = next->get<std::string>();
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{kept});
    std::map<std::string, std::string> expected = others;
    expected.emplace(kept, "");
    EXPECT_EQ(vault_snapshot_states(), expected)
        << "the killed run's checkpoint stays in the repository, or another machine's is gone";
}

// The program killed mid-backup leaves its session's folder (the connection file with the storage keys, Kopia's
// cache); the next start removes it before anything connects.
TEST_F(EngineMendsRelayed, TheNextStartRemovesTheSessionFoldersAKilledProgramLeft) {
    start_signed_in_host();
    auto kopia = backup_held_mid_upload(make_big_source("big", 24));
    ASSERT_TRUE(kopia);
    kill_program_under(*kopia);
    ASSERT_FALSE(HasFatalFailure());
    const auto sessions = fake_->repo_sessions();
    ASSERT_FALSE(sessions.empty());
    const std::string secret = sessions.back().secret_access_key;
    ASSERT_FALSE(session_folders().empty()) << "the killed program's session folder";
    ASSERT_FALSE(data_files_holding(secret).empty()) << "its connection file";

    start_host(host_setup());
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(session_folders(), std::set<fs::path>{});
    EXPECT_EQ(data_files_holding(secret), std::vector<fs::path>{});
    EXPECT_TRUE(fs::is_directory(data_folder() / "kopia" / "repositories"));
}

// Cancelled mid-download, the restore leaves no partly restored folder.
TEST_F(EngineMendsRelayed, ARestoreCancelledMidDownloadLeavesNoPartlyRestoredFolder) {
    start_signed_in_host();
    auto held = restore_held_mid_download(24, UPLOAD_UNDER_WAY);
    ASSERT_TRUE(held);

    auto cancel = invoke_ok("cmd_cancel_restore", {{"key", held->key}});
    ASSERT_TRUE(cancel) << cancel.error().full_text();
    ASSERT_TRUE(test_support::eventually([&] { return test_support::process_gone(held->kopia); }))
        << "the cancel stopped Kopia";
    relay_->release();

    Result<CommandOutcome> answer = running_.get();
    ASSERT_TRUE(answer) << answer.error().full_text();
    ASSERT_FALSE(*answer) << "the restore answered " << **answer;
    EXPECT_NE(ascii_lowercase(answer->error()).find("cancel"), std::string::npos) << answer->error();
    EXPECT_TRUE(fs::is_empty(held->destination)) << "a partly restored folder stays";
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{held->key}) << "the backup stays";
}

// A restore keeps no copy of what it downloads beside its session's connection (Kopia would fill its content cache
// with all of it, writing and deleting each piece), and its folder is gone once it answers. Nothing of Kopia's, its
// logs that name every path restored among them, lies outside the data folder.
TEST_F(EngineMendsRelayed, ARestoreKeepsNoCopyOfWhatItReadsAndLeavesNoSessionFolder) {
    start_signed_in_host();
    // Three quarters of the file downloaded: all but the content in flight has been read, and cached if Kopia
    // caches it.
    auto held = restore_held_mid_download(32, 24 * MIB);
    ASSERT_TRUE(held);
    std::vector<fs::path> restore_sessions;
    std::ranges::set_difference(session_folders(), held->sessions_before, std::back_inserter(restore_sessions));
    ASSERT_EQ(restore_sessions.size(), 1u) << "the restore connected in a folder of its own";
    EXPECT_FALSE(fs::exists(restore_sessions.front() / "cache")) << "Kopia caches what the restore reads";
    relay_->release();

    Result<CommandOutcome> answer = running_.get();
    ASSERT_TRUE(answer) << answer.error().full_text();
    ASSERT_TRUE(*answer) << answer->error();
    EXPECT_TRUE(test_support::read_bytes(held->destination / "big" / "noise.bin") ==
                test_support::read_bytes(held->source / "noise.bin"))
        << "the restored file differs";
    EXPECT_FALSE(fs::exists(restore_sessions.front())) << "the restore's session folder stays";
    EXPECT_EQ(session_folders(), held->sessions_before);
    EXPECT_EQ(kopia_files_outside_the_data_folder(), std::vector<fs::path>{});
}

// Kopia signs every request of a run with the keys it was connected with. The S3 server here checks no signature,
// so only the program can know that a run went on past its keys' expiry, and the storage service would have refused
// it: Kopia is stopped when its keys expire. The run goes on once on new keys; when that stretch too saves nothing
// before its keys expire, the run fails with the service's own reason, and nothing of it stays.
TEST_F(EngineMendsShortKeys, ARunThatOutlivesItsStorageKeysTwiceFailsAsTheServiceWould) {
    start_signed_in_host();
    auto first = invoke_ok("cmd_backup_folder", {{"path", make_small_source("docs").string()}, {"folder", "/"}});
    ASSERT_TRUE(first) << first.error().full_text();
    const std::string kept = first->get<std::string>();

    auto kopia = backup_held_mid_upload(make_big_source("big", 24));
    ASSERT_TRUE(kopia);
    ASSERT_TRUE(stopped_when_keys_expire(*kopia)) << "Kopia was stopped when its keys expired";
    relay_->release();
    auto again = hold_snapshot_upload();
    ASSERT_TRUE(again) << "the run went on with new keys";
    ASSERT_NE(*again, *kopia);
    ASSERT_TRUE(stopped_when_keys_expire(*again)) << "Kopia was stopped when its new keys expired";
    relay_->release();

    Result<CommandOutcome> answer = running_.get();
    ASSERT_TRUE(answer) << answer.error().full_text();
    ASSERT_FALSE(*answer) << "a run past its keys' expiry answered " << **answer;
    EXPECT_NE(answer->error().find(std::string(REPOSITORY_KEYS_EXPIRED)), std::string::npos) << answer->error();
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{kept});
    EXPECT_EQ(vault_snapshot_states(), (std::map<std::string, std::string>{{kept, ""}}));
}

// Storage that stops answering mid-upload: Kopia reports no progress from then on, and the run ends at its stall limit
// with a sentence naming the storage, leaving nothing the catalogue does not list and no Kopia running.
TEST_F(EngineMendsStalled, AnUploadThatStallsEndsNamingTheStorage) {
    start_host_with_short_stall();
    auto kopia = backup_held_mid_upload(make_big_source("big", 24));
    ASSERT_TRUE(kopia);
    ASSERT_TRUE(stopped_at_the_stall_limit(*kopia)) << "Kopia was stopped when its progress stood still";
    relay_->release();
    Result<CommandOutcome> answer = running_.get();
    ASSERT_TRUE(answer) << answer.error().full_text();
    ASSERT_FALSE(*answer) << "a stalled run answered " << **answer;
    EXPECT_NE(answer->error().find(stall_sentence("snapshot create")), std::string::npos) << answer->error();
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_TRUE(vault_snapshot_states().empty()) << "what the stalled run saved stays";
    EXPECT_TRUE(kopia_runs({"snapshot", "create"}).empty());
}

// A slow link that keeps moving: each pack takes its time, but Kopia's counters move between them, and the upload,
// longer than the stall limit, is not stopped.
TEST_F(EngineMendsStalled, ASlowUploadThatMovesIsNotStopped) {
    start_host_with_short_stall();
    relay_->limit_rate(8 * MIB);
    auto backed_up = invoke_ok("cmd_backup_folder", {{"path", make_big_source("big", 96).string()}, {"folder", "/"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{backed_up->get<std::string>()});
}

// Storage that stops answering mid-restore: the restore ends at its stall limit with the same kind of sentence.
TEST_F(EngineMendsStalled, ARestoreThatStallsEndsNamingTheStorage) {
    start_host_with_short_stall();
    auto held = restore_held_mid_download(32, 8 * MIB);
    ASSERT_TRUE(held);
    ASSERT_TRUE(stopped_at_the_stall_limit(held->kopia)) << "Kopia was stopped when its progress stood still";
    relay_->release();
    Result<CommandOutcome> answer = running_.get();
    ASSERT_TRUE(answer) << answer.error().full_text();
    ASSERT_FALSE(*answer) << "a stalled restore answered " << **answer;
    EXPECT_NE(answer->error().find(stall_sentence("restore")), std::string::npos) << answer->error();
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{held->key}) << "the backup stays";
}

// A user behind a proxy: the storage host is known only to the proxy, and Kopia, given the user's proxy setting, asks
// the proxy for it. (The S3 server here speaks no TLS, so the tunnel the proxy opens ends the run: what counts is
// that Kopia's traffic went to the proxy, where without the setting it would look the name up itself and fail.)
TEST_F(EngineMendsThroughProxy, KopiaGoesThroughTheUsersProxy) {
    start_signed_in_host({{"HTTPS_PROXY", relay_->endpoint()}, {"NO_PROXY", "127.0.0.1,localhost"}});
    const fs::path source = make_small_source("docs");
    auto backed_up = invoke("cmd_backup_folder", {{"path", source.string()}, {"folder", "/"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    EXPECT_GT(relay_->connections(), 0u) << "Kopia asked the proxy for the storage";
    EXPECT_TRUE(catalogue_ids().empty());
}

} // namespace
} // namespace hoardline::real_kopia
