#include "fake_service/bucket_layout.hpp"
#include "fake_service/fake_service.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/signed_in_host.hpp"
#include "support/testing/standin_log.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
namespace layout = kopia_standin::layout;
using Json = test_support::HostJson;
using test_support::CommandOutcome;
using test_support::HostEvent;
using test_support::read_bytes;
using test_support::write_bytes;

constexpr const char* EMAIL = "road@example.com";
constexpr const char* PASSWORD = "a long way round";
// An upper bound for polling, not a delay: the waits end as soon as their condition holds.
constexpr std::chrono::seconds STANDIN_RUN_LIMIT{120};

// Relative path -> bytes; a folder has none.
using Tree = std::map<std::string, std::optional<std::string>>;

// Keys are relative to the root, so a source and its restored copy compare equal although they lie
// in different places. An empty file and an empty folder stay distinct: "empty.dat" maps to an
// empty string, "sub/nothing-here" to nullopt.
Tree read_tree(const fs::path& root) {
    Tree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        tree[name] = entry.is_directory() ? std::nullopt : std::optional(read_bytes(entry.path()));
    }
    return tree;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // A folder that does not exist counts as empty, where directory_iterator would throw. A
    // repository without a snapshot folder can thus be read as having no snapshots.
    if (fs::is_directory(folder)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            names.insert(entry.path().filename().string());
        }
    }
    return names;
}

// (stage, progress, message) of each "backup-progress" event, in arrival order.
using Stage = std::tuple<std::string, double, std::string>;

// The result points into the events passed in, so it is valid only while that vector lives and is
// not changed.
std::vector<const HostEvent*> backup_progress(const std::vector<HostEvent>& events) {
    std::vector<const HostEvent*> found;
    for (const auto& event : events) {
        if (event.name == "backup-progress") {
            found.push_back(&event);
        }
    }
    return found;
}

std::vector<Stage> stages_of(const std::vector<HostEvent>& events) {
    std::vector<Stage> stages;
    for (const HostEvent* event : backup_progress(events)) {
        // A missing progress becomes -1.0, which no expected stage uses; 0.0 would not do, because
        // a cancelled backup reports exactly that.
        stages.emplace_back(event->payload.value("stage", ""), event->payload.value("progress", -1.0),
                            event->payload.value("message", ""));
    }
    return stages;
}

// Equal ids collapse, so a size of one means that all progress events carry the same id. An event
// without an id adds an empty string and is noticed as a second one.
std::set<std::string> run_ids_of(const std::vector<HostEvent>& events) {
    std::set<std::string> ids;
    for (const HostEvent* event : backup_progress(events)) {
        ids.insert(event->payload.value("id", ""));
    }
    return ids;
}

// A run's last event has one of these stages.
bool backup_ended(const std::vector<HostEvent>& events) {
    // Searches all events gathered so far, not just the newest, so it marks the end of a backup
    // only while the stream holds a single run.
    return std::ranges::any_of(backup_progress(events), [](const HostEvent* event) {
        const std::string stage = event->payload.value("stage", "");
        return stage == "done" || stage == "cancelled" || stage == "error";
    });
}

// The host signed in against the fake service in this process, with the Kopia stand-in as its Kopia on the
// buckets the fake provisions under one folder, which the tests read as the repository.
class ManualRoadThroughHost : public test_support::SignedInHostTest {
protected:
    ManualRoadThroughHost() : SignedInHostTest(EMAIL, PASSWORD) {}

    // Only the service starts here. The host takes its environment at start, so each test starts
    // it once it knows which variables to add.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_service(standin_buckets())); }

    void start_signed_in_host(std::vector<std::pair<std::string, std::string>> extra_env = {}) {
        ASSERT_NO_FATAL_FAILURE(start_signed_in({.extra_env = std::move(extra_env)}));
        // The first login of the account stops at the recovery key and reaches "ready" only
        // afterwards; a later login, as in the racing test, answers "ready" directly.
        ASSERT_EQ(signed_in_.login["vaultState"], "recovery_key_ack_required");
        ASSERT_EQ(signed_in_.ready["vaultState"], "ready");
    }

    // A few files, an empty one, random bytes and a subfolder with a file and an empty folder.
    fs::path make_source(const std::string& name) const {
        const fs::path root = folder_.path() / "sources" / name;
        // A fixed seed gives the same bytes in each run, so a failure can be repeated.
        std::mt19937 bytes_from(20240611);
        // 256 * 1024 + 3 is 262147 bytes, an odd length, so the content does not end on an even
        // block boundary.
        std::string noise(256 * 1024 + 3, '\0');
        std::ranges::generate(noise, [&] { return static_cast<char>(bytes_from() & 0xFF); });
        write_bytes(root / "notes.txt", "first line\nsecond line\n");
        write_bytes(root / "empty.dat", "");
        write_bytes(root / "noise.bin", noise);
        write_bytes(root / "sub" / "deeper.txt", "inside a subfolder\n");
        fs::create_directories(root / "sub" / "nothing-here");
        // The last path component matters to callers: the backup of this folder is listed under
        // that name, such as "project".
        return root;
    }

    fs::path new_folder(const std::string& name) const {
        const fs::path path = folder_.path() / name;
        fs::create_directories(path);
        return path;
    }

    fs::path s3_root() const { return test_support::standin_s3_root(folder_.path()); }
    fs::path standin_log() const { return test_support::standin_log_path(folder_.path()); }

    // The snapshot identifiers in the managed vault's repository, as the stand-in keeps them on disk.
    std::set<std::string> repository_snapshots() const {
        // Collects over all repository sessions of the fake service. Sessions that lead to the
        // same repository add the same names again, which the set folds into one. The identifier
        // is the file name without its extension.
        std::set<std::string> ids;
        for (const auto& session : fake_->repo_sessions()) {
            const fs::path repository =
                standin::repository_folder(s3_root(), session.endpoint_host, session.bucket, session.prefix);
            for (const std::string& name : names_in(repository / layout::SNAPSHOT_DIR)) {
                ids.insert(fs::path(name).stem().string());
            }
        }
        return ids;
    }

    // Reads the log again on each call, which is what lets the polling helpers see new records.
    std::vector<Json> standin_runs() const { return test_support::invocation_log_records<Json>(standin_log()); }

    static bool is_snapshot_create(const Json& run) {
        const Json& args = run["args"];
        // Looks for both words anywhere in the arguments, so options before or between them do not
        // matter.
        return std::ranges::find(args, Json("snapshot")) != args.end() &&
               std::ranges::find(args, Json("create")) != args.end();
    }

    // The pid of the first "snapshot create" run once the stand-in has logged `event` for it.
    std::optional<int> wait_for_snapshot_create(std::string_view event) const {
        // Stays empty when the time limit passes, so the result of the wait itself can be dropped;
        // callers have to check the optional before using it.
        std::optional<int> pid;
        test_support::eventually(
            [&] {
                for (const Json& run : standin_runs()) {
                    if (run["event"] == event && is_snapshot_create(run)) {
                        pid = run["pid"].get<int>();
                        // Stops at the earliest matching record, so after several backups this
                        // would still give the pid of the oldest one.
                        break;
                    }
                }
                return pid.has_value();
            },
            STANDIN_RUN_LIMIT);
        return pid;
    }

    // Counts over the whole log, including earlier backups. To wait for a new event, take the
    // count beforehand and wait until it has grown.
    std::size_t snapshot_create_events(std::string_view event) const {
        const std::vector<Json> runs = standin_runs();
        return static_cast<std::size_t>(std::ranges::count_if(
            runs, [&](const Json& run) { return run["event"] == event && is_snapshot_create(run); }));
    }

    // Prepares and confirms a sign-out. A backup past its commit point is not waited for but may still hold the
    // engine for a moment; the sign-out is refused then, and asked again once that backup has answered.
    bool sign_out_once_the_engine_is_free() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            // Prepared anew in each attempt, so that the sign-out carries the token of the latest
            // preparation.
            auto preparation = invoke_ok("cmd_prepare_logout", Json::object());
            if (!preparation) {
                ADD_FAILURE() << preparation.error().full_text();
                return false;
            }
            auto logout = invoke("cmd_logout", {{"logoutToken", (*preparation)["token"]}});
            // The outer result fails when the command could not be carried out at all; a refusal
            // by the host arrives inside it and is looked at below.
            if (!logout) {
                ADD_FAILURE() << logout.error().full_text();
                return false;
            }
            if (*logout) {
                return true;
            }
            // Only the busy answer is worth a second attempt; any other refusal ends the helper
            // with a test failure.
            if (logout->error() != "A backup, restore, deletion, or maintenance task is still running") {
                ADD_FAILURE() << "the sign-out answered " << logout->error();
                return false;
            }
            // Waits without taking the answer, because the caller still calls get() on running_,
            // which works only once. running_ must hold a started backup here, since waiting on an
            // empty future is undefined.
            running_.wait();
        }
        ADD_FAILURE() << "the engine stayed busy after the backup answered";
        return false;
    }

    // A command left running when a test stops early; the host is stopped first, which ends it.
    std::future<Result<CommandOutcome>> running_;
};

// The complete sequence for one successful run. Tests compare whole vectors, so a repeated,
// missing or reordered stage fails as well as a wrong text.
const std::vector<Stage> BACKUP_DONE = {
    {"compressing", 0.1, "Connecting to repository…"},
    {"uploading", 0.3, "Scanning and deduplicating…"},
    {"done", 1.0, "Backup complete"},
};

TEST_F(ManualRoadThroughHost, FolderBackupIsListedRestoredAndDeleted) {
    start_signed_in_host();
    // Opened before the backup starts, so that its earliest stages are in the stream too.
    auto events = open_events();
    ASSERT_TRUE(events);
    const fs::path source = make_source("project");

    auto backed_up = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/Work"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    ASSERT_TRUE(backed_up->is_string()) << *backed_up;
    const std::string key = backed_up->get<std::string>();
    EXPECT_FALSE(key.empty());
    auto progress = events->wait_until(backup_ended);
    ASSERT_TRUE(progress) << progress.error().full_text();
    EXPECT_EQ(stages_of(*progress), BACKUP_DONE);
    EXPECT_EQ(run_ids_of(*progress).size(), 1u) << "one run, one id";
    // The answer of the command is the snapshot's identifier in the repository, and it is the same
    // key that the listing, restore and delete commands take.
    EXPECT_EQ(repository_snapshots(), std::set<std::string>{key});

    auto listing = invoke_ok("cmd_list_backups", Json::object());
    ASSERT_TRUE(listing) << listing.error().full_text();
    ASSERT_EQ((*listing)["count"], 1) << *listing;
    const Json entry = (*listing)["backups"][0];
    EXPECT_EQ(entry["key"], key);
    EXPECT_EQ(entry["filename"], "project");
    EXPECT_EQ(entry["folder"], "/Work");
    EXPECT_EQ(entry["backupKind"], "files");
    EXPECT_EQ(entry["trigger"], "manual");

    const fs::path everything = new_folder("restore-all");
    auto restored = invoke_ok("cmd_restore_backup",
                              {{"key", key}, {"filename", entry["filename"]}, {"destination", everything.string()}});
    ASSERT_TRUE(restored) << restored.error().full_text();
    // These commands answer JSON null on success; the effect has to be checked on disk.
    EXPECT_EQ(*restored, nullptr);
    EXPECT_EQ(names_in(everything), std::set<std::string>{"project"}) << "no temporary folder is left";
    // Compares names, bytes and empty folders in one step, and would also notice extra files in
    // the restored copy.
    EXPECT_EQ(read_tree(everything / "project"), read_tree(source));

    // Selective restore is refused as unsupported for deduplicated backups, and writes nothing.
    const fs::path some = new_folder("restore-some");
    // Uses invoke because a refusal is expected: the call itself succeeds and the outcome inside
    // it holds the error.
    auto selected = invoke("cmd_restore_selected_files", {{"key", key},
                                                          {"filename", "project"},
                                                          {"destination", some.string()},
                                                          {"selectedPaths", {"notes.txt", "sub/deeper.txt"}}});
    ASSERT_TRUE(selected) << selected.error().full_text();
    EXPECT_EQ(*selected, CommandOutcome(std::unexpect, "Selective restore is not supported for deduplicated "
                                                       "backups yet. Use Restore All instead."));
    EXPECT_TRUE(names_in(some).empty());

    auto deleted = invoke_ok("cmd_delete_backup", {{"key", key}});
    ASSERT_TRUE(deleted) << deleted.error().full_text();
    EXPECT_EQ(*deleted, nullptr);
    auto after = invoke_ok("cmd_list_backups", Json::object());
    ASSERT_TRUE(after) << after.error().full_text();
    // A deletion has to reach every place that knew the backup: the host's listing, the service's
    // manifest and the snapshot files.
    EXPECT_EQ((*after)["count"], 0);
    EXPECT_EQ((*after)["backups"], Json::array());
    EXPECT_EQ(fake_->manifest(account_.service_id), Json::array());
    EXPECT_TRUE(repository_snapshots().empty());
}

TEST_F(ManualRoadThroughHost, FilesBackupFilesOneSnapshotPerPathAndAnswersTheFirst) {
    start_signed_in_host();
    const fs::path first = folder_.path() / "picked" / "letter.txt";
    const fs::path second = folder_.path() / "picked" / "photo.raw";
    write_bytes(first, "Dear reader,\n");
    write_bytes(second, std::string(4096, '\x7f'));

    // No folder is given, so both entries are expected under "/".
    auto backed_up = invoke_ok("cmd_backup_files", {{"paths", {first.string(), second.string()}}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    ASSERT_TRUE(backed_up->is_string()) << *backed_up;

    auto listing = invoke_ok("cmd_list_backups", Json::object());
    ASSERT_TRUE(listing) << listing.error().full_text();
    // Keyed by file name so that the test does not depend on the order of the listing. A duplicate
    // name would overwrite its twin and fail the size check.
    std::map<std::string, std::string> key_by_name;
    for (const Json& entry : (*listing)["backups"]) {
        key_by_name[entry["filename"].get<std::string>()] = entry["key"].get<std::string>();
        EXPECT_EQ(entry["folder"], "/");
    }
    ASSERT_EQ(key_by_name.size(), 2u) << *listing;
    // One string answers for two snapshots, and it must belong to the path that was passed first.
    EXPECT_EQ(*backed_up, key_by_name["letter.txt"]);
    EXPECT_EQ(repository_snapshots(), (std::set<std::string>{key_by_name["letter.txt"], key_by_name["photo.raw"]}));

    const auto notices = fake_->notifications();
    // The command sends one notice for the whole selection, not one per snapshot. It names the
    // number of files and carries the same identifier as the answer.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].body["type"], "backup_success");
    EXPECT_EQ(notices[0].body["profileName"], "2 selected files");
    EXPECT_EQ(notices[0].body["details"], "Quick backup completed. ID: " + backed_up->get<std::string>());
}

TEST_F(ManualRoadThroughHost, SignOutAfterKopiaSavedCancelsTheBackupAndLeavesNothing) {
    start_signed_in_host({{std::string(layout::FAULT_ENV), R"({"cmd":"snapshot create","hangAfterSave":true})"}});
    auto events = open_events();
    ASSERT_TRUE(events);
    const fs::path source = make_source("inbox");
    // The command does not answer while Kopia hangs, so it needs a thread of its own. The path is
    // copied into the lambda, which leaves nothing tied to the local variable.
    running_ = std::async(std::launch::async, [this, path = source.string()] {
        return invoke("cmd_backup_folder", {{"path", path}});
    });
    const std::optional<int> kopia_pid = wait_for_snapshot_create("hang");
    ASSERT_TRUE(kopia_pid) << "Kopia saved the snapshot and waits";
    // Shows that there is something to clean up; without it, the empty repository at the end would
    // prove nothing.
    ASSERT_EQ(repository_snapshots().size(), 1u);

    auto preparation = invoke_ok("cmd_prepare_logout", Json::object());
    ASSERT_TRUE(preparation) << preparation.error().full_text();
    // The preparation only reports what a sign-out would interrupt; the backup is cancelled by the
    // logout that follows with its token.
    const Json active = (*preparation)["activeBackups"];
    ASSERT_EQ(active.size(), 1u) << *preparation;
    EXPECT_EQ(active[0]["name"], "inbox");
    auto logout = invoke_ok("cmd_logout", {{"logoutToken", (*preparation)["token"]}});
    ASSERT_TRUE(logout) << logout.error().full_text();
    EXPECT_EQ(*logout, Json({{"cancelledBackups", 1}}));

    Result<CommandOutcome> answer = running_.get();
    ASSERT_TRUE(answer) << answer.error().full_text();
    // A value here would mean that the backup was reported as kept although the sign-out counted
    // it as cancelled.
    ASSERT_FALSE(*answer) << "the backup answered " << **answer;
    EXPECT_TRUE(answer->error().starts_with("BACKUP_CANCELLED")) << answer->error();
    auto progress = events->wait_until(backup_ended);
    ASSERT_TRUE(progress) << progress.error().full_text();
    // The first two stages are those of a normal run; the last one replaces "done" and sets the
    // progress back to 0.0.
    const std::vector<Stage> cancelled = {
        {"compressing", 0.1, "Connecting to repository…"},
        {"uploading", 0.3, "Scanning and deduplicating…"},
        {"cancelled", 0.0, "Backup stopped during sign-out"},
    };
    EXPECT_EQ(stages_of(*progress), cancelled);

    EXPECT_EQ(fake_->manifest(account_.service_id), Json::array());
    EXPECT_TRUE(repository_snapshots().empty()) << "the snapshot Kopia saved was removed again";
    EXPECT_TRUE(fake_->notifications().empty()) << "a backup stopped by sign-out sends no notice";
    for (const Json& run : standin_runs()) {
        // Tied to the pid of the hanging run, because other Kopia runs may well log a normal end.
        EXPECT_FALSE(run["event"] == "end" && run["pid"] == *kopia_pid) << "Kopia was stopped, not finished";
    }
}

TEST_F(ManualRoadThroughHost, SignOutsRacingTheEndOfABackupKeepCatalogueAndRepositoryTogether) {
    // Each round signs out the moment Kopia logs the end of its snapshot run, or in every other round the moment
    // the catalogue upload arrives: it lands while Kopia exits, before or after the program has reaped it,
    // around the catalogue entry or after the commit, as the timing falls.
    constexpr int ROUNDS = 36;
    start_signed_in_host();
    const fs::path source = make_source("racing");
    // Counted for the printed summary only. How many backups win the race depends on timing, so no
    // number is asserted.
    int kept = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        // Even rounds wait for Kopia's end record, odd rounds for the manifest upload: round 0
        // watches the log, round 1 the service.
        const bool on_upload = round % 2 == 1;
        // Both counts are taken when the lambda is created, before the backup starts. With three
        // end records from earlier rounds, the condition holds at the fourth, so old records
        // cannot trigger the sign-out.
        auto reached = [&, ends = snapshot_create_events("end"),
                        uploads = fake_->requests("POST", "/backup/kopia-manifest").size()] {
            return on_upload ? fake_->requests("POST", "/backup/kopia-manifest").size() > uploads
                             : snapshot_create_events("end") > ends;
        };
        running_ = std::async(std::launch::async, [this, path = source.string()] {
            return invoke("cmd_backup_folder", {{"path", path}});
        });
        ASSERT_TRUE(test_support::eventually(reached, STANDIN_RUN_LIMIT))
            << (on_upload ? "the catalogue upload arrived" : "Kopia's snapshot run ended");
        // Must come before running_.get(), because the helper may have to wait on that future.
        ASSERT_TRUE(sign_out_once_the_engine_is_free());

        Result<CommandOutcome> answer = running_.get();
        ASSERT_TRUE(answer) << answer.error().full_text();
        // Either outcome is right, but a backup that was not kept must say it was cancelled and
        // not fail for some other reason.
        if (*answer) {
            ++kept;
        } else {
            EXPECT_TRUE(answer->error().starts_with("BACKUP_CANCELLED")) << answer->error();
        }
        std::set<std::string> listed;
        for (const Json& entry : fake_->manifest(account_.service_id)) {
            listed.insert(entry["id"].get<std::string>());
        }
        // The rule the race must not break: a snapshot is in both places or in neither. Kept
        // snapshots add up over the rounds, so a mismatch would carry into the following ones, and
        // the test stops at the first.
        ASSERT_EQ(listed, repository_snapshots()) << "the catalogue and the repository hold the same snapshots";

        // The sign-out ended the session, so the next round needs a new login. The vault exists by
        // now and is ready without the recovery key step.
        auto login = invoke_ok("cmd_login", {{"email", EMAIL}, {"password", PASSWORD}});
        ASSERT_TRUE(login) << login.error().full_text();
        ASSERT_EQ((*login)["vaultState"], "ready");
    }
    std::cout << "[ race ] " << kept << " of " << ROUNDS << " backups were committed before the sign-out\n";
}

} // namespace
} // namespace hoardline
