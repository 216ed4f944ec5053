#include "byos/byos_storage.hpp"
#include "byos/byos_tasks.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/repository_args.hpp"
#include "kopia/snapshot_json.hpp"
#include "runtime/manual_time.hpp"
#include "support/testing/eventually.hpp"
#include "unit/byos/byos_standin_fixture.hpp"

#include <csignal>
#include <fstream>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <ostream>
#include <stop_token>
#include <sys/stat.h>
#include <thread>

namespace hoardline {
namespace {

using nlohmann::json;
using test_support::ACCOUNT_KEY;
using test_support::ByosStandinFixture;
using test_support::read_bytes;
using test_support::write_bytes;
using Args = std::vector<std::string>;

// What the connect that has just created a repository sets. Keep-latest is the largest signed
// 32-bit number and the other keeps are zero, so in practice no snapshot is dropped for its age or
// count. The compression is set here and not on later connects.
const Args NEW_POLICY{"policy",
                      "set",
                      "--global",
                      "--keep-latest=2147483647",
                      "--keep-hourly=0",
                      "--keep-daily=0",
                      "--keep-weekly=0",
                      "--keep-monthly=0",
                      "--keep-annual=0",
                      "--compression=zstd",
                      "--enable-volume-shadow-copy=when-available",
                      "--no-auto-maintenance"};
// What a backup's connect to an existing repository sets: the keeps again, the compression left as it is.
const Args POLICY_AGAIN{"policy",
                        "set",
                        "--global",
                        "--keep-latest=2147483647",
                        "--keep-hourly=0",
                        "--keep-daily=0",
                        "--keep-weekly=0",
                        "--keep-monthly=0",
                        "--keep-annual=0",
                        "--enable-volume-shadow-copy=when-available",
                        "--no-auto-maintenance"};

// The session builders and runners further down are free functions that take this fixture by
// reference, so whatever they use of it has to be public, temp_ and s3_root() included.
class ByosTasks : public ByosStandinFixture {
public:
    // Two files of 5 and 100000 bytes, one of them in a subfolder, so the file count of 2 and the
    // size of 100005 checked later follow from here. A second call writes the same content again.
    std::filesystem::path make_source() const {
        auto source = temp_.path() / "source";
        std::filesystem::create_directories(source / "nested");
        std::ofstream(source / "a.txt") << "alpha";
        std::ofstream(source / "nested" / "b.bin") << std::string(100000, '\x7f');
        return source;
    }

    // Backs the source up, lists it back, restores it and checks the bytes; answers the snapshot id.
    std::string round_trip(const RepoSession& session) {
        // A stop source that is not asked to stop: the run gets a real token but is not cancelled.
        std::stop_source never;
        auto source = make_source();
        auto created = byos_snapshot_create_task(host(), session, ACCOUNT_KEY, KopiaRunControl{never.get_token(), {}},
                                                 source.string(), "profile-1", "manual");
        // The create task hands back Kopia's output, exit code included, so having a result is not
        // enough: the exit code must be zero as well.
        EXPECT_TRUE(created && created->exit_code == 0)
            << (created ? created->stderr_bytes : created.error().message());
        auto made = snapshot_from_kopia_json(parse_json(created.value().stdout_bytes).value());
        EXPECT_EQ(made.source_path, source.string());
        EXPECT_EQ(made.file_count, 2u);

        auto listed = byos_list_snapshots_task(host(), session, ACCOUNT_KEY);
        EXPECT_TRUE(listed) << listed.error().message();
        // Exactly one entry is expected, so the session must be connected to a repository that
        // holds no snapshots yet.
        EXPECT_EQ(listed.value().size(), 1u);
        const KopiaSnapshot& entry = listed.value().at(0);
        EXPECT_EQ(entry.id, made.id);
        // The kind, profile and trigger are not in the source folder: they went out as tags with
        // the create command and are read back from the listing.
        EXPECT_EQ(entry.backup_kind, "files");
        EXPECT_EQ(entry.profile_id, "profile-1");
        EXPECT_EQ(entry.trigger, "manual");
        EXPECT_EQ(entry.folder, "/");
        // 5 bytes of a.txt plus 100000 bytes of nested/b.bin.
        EXPECT_EQ(entry.size, 100005u);

        auto target = (temp_.path() / "restored").string();
        auto restored = byos_restore_task(host(), session, ACCOUNT_KEY, made, target);
        EXPECT_EQ(restored.value_or("failed"), target);
        EXPECT_EQ(read_bytes(std::filesystem::path(target) / "a.txt"), "alpha");
        EXPECT_EQ(read_bytes(std::filesystem::path(target) / "nested" / "b.bin"), std::string(100000, '\x7f'));
        return made.id;
    }

    // Compares the complete list of names for every run since the test began, not just the latest.
    // An additional variable fails the check just as an absent one does.
    void expect_environment(const json& names) const {
        for (const auto& start : starts()) {
            EXPECT_EQ(start["env"], names) << start["args"].dump();
        }
    }
};

TEST_F(ByosTasks, DriveFolderRoundTrip) {
    RepoSession vault = drive_vault();
    auto storage = Args{"filesystem", "--path=" + *vault.local_path};
    // The folder has no marker and no repository yet. The fifth argument lets an unmarked folder
    // pass, and the sixth allows a repository to be created when connecting finds none.
    ASSERT_TRUE(byos_connect_task(host(), vault, ACCOUNT_KEY, {}, true, true));
    // Puts the storage words and the two fixed options after a command, in the order the tasks
    // pass them. Connect and create differ only in their first words.
    auto with = [&](Args words) {
        words.insert(words.end(), storage.begin(), storage.end());
        words.emplace_back("--no-persist-credentials");
        words.emplace_back("--no-check-for-updates");
        return words;
    };
    // The first connect finds no repository, so a create follows and then the full policy: three
    // runs in all.
    EXPECT_EQ(commands(),
              (std::vector<Args>{with({"repository", "connect"}), with({"repository", "create"}), NEW_POLICY}));

    // Once marked, the drive is checked and connected again without creating anything; the keeps are set again.
    write_marker(vault, std::string(test_support::VAULT_MARKER) + "\n");
    // With its own marker and an existing repository the drive needs neither permission. Two runs
    // join the first three, which puts the connect at index 3 and the policy at index 4.
    ASSERT_TRUE(byos_connect_task(host(), vault, ACCOUNT_KEY, {}, false, false));
    ASSERT_EQ(commands().size(), 5u);
    EXPECT_EQ(commands()[3], with({"repository", "connect"}));
    EXPECT_EQ(commands()[4], POLICY_AGAIN);

    std::string id = round_trip(vault);
    ASSERT_TRUE(byos_validate_provider_task(host(), vault, ACCOUNT_KEY, {}));
    ASSERT_TRUE(byos_snapshot_delete_task(host(), vault, ACCOUNT_KEY, id));
    // Deleting the same id again finds nothing and must be reported as a failure, with Kopia's own
    // reason, rather than pass as already done.
    auto again = byos_snapshot_delete_task(host(), vault, ACCOUNT_KEY, id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(),
              fmt::format("BYOS_DELETE_FAILED: Kopia delete failed: error deleting snapshots by root ID {}: no "
                          "snapshots matched {}",
                          id, id));
    EXPECT_TRUE(byos_list_snapshots_task(host(), vault, ACCOUNT_KEY).value().empty());

    // Five runs came before the round trip. Its create, list and restore are therefore 5, 6 and 7,
    // the provider check is 8 and the first delete is 9.
    auto all = commands();
    auto source = (temp_.path() / "source").string();
    auto target = (temp_.path() / "restored").string();
    // The "--" before the source ends the options, so a path that starts with a dash would still
    // be read as a path. Restore and delete do the same for the snapshot id.
    EXPECT_EQ(all[5], (Args{"snapshot", "create", "--tags=backup-kind:files", "--tags=hoardline-profile:profile-1",
                            "--tags=hoardline-trigger:manual", "--json", "--progress", "--progress-update-interval=1s",
                            "--progress-estimation-type=rough", "--no-auto-maintenance", "--", source}));
    EXPECT_EQ(all[6], (Args{"snapshot", "list", "--all", "--json"}));
    EXPECT_EQ(all[7],
              (Args{"restore", "--mode=local", "--progress", "--progress-update-interval=1s", "--", id, target}));
    EXPECT_EQ(all[8], (Args{"repository", "validate-provider"}));
    EXPECT_EQ(all[9], (Args{"snapshot", "delete", "--delete", "--no-auto-maintenance", "--", id}));
    // A drive vault has no storage keys, so no AWS_ name may appear in any of its runs.
    expect_environment(json{"KOPIA_CACHE_DIRECTORY", "KOPIA_LOG_DIR", "KOPIA_PASSWORD"});
}

TEST_F(ByosTasks, BucketRoundTripWithTheKeysInTheEnvironmentOnly) {
    RepoSession session = bucket();
    // The unmarked permission is off, yet the connect goes through: the marker check applies to
    // drive vaults, not to buckets.
    ASSERT_TRUE(byos_connect_task(host(), session, ACCOUNT_KEY, {}, false, true));
    ASSERT_EQ(commands().size(), 3u);
    EXPECT_EQ(commands()[1], (Args{"repository", "create", "s3", "--bucket=customer-bucket",
                                   "--endpoint=s3.example.test", "--prefix=hoardline/0a1b2c/", "--region=eu-west-1",
                                   "--no-persist-credentials", "--no-check-for-updates"}));
    EXPECT_EQ(commands()[2], NEW_POLICY);
    // Creation is allowed again, but the connect now succeeds, so no second create follows. Two
    // more runs make five, and the policy leaves the compression out.
    ASSERT_TRUE(byos_connect_task(host(), session, ACCOUNT_KEY, {}, false, true));
    ASSERT_EQ(commands().size(), 5u);
    EXPECT_EQ(commands()[4], POLICY_AGAIN) << "a later connect sets the keeps again";

    round_trip(session);
    // The names differ from a drive vault's by the key pair and the region. The command lines
    // above hold the region too, but neither key.
    expect_environment(json{"AWS_ACCESS_KEY_ID", "AWS_REGION", "AWS_SECRET_ACCESS_KEY", "KOPIA_CACHE_DIRECTORY",
                            "KOPIA_LOG_DIR", "KOPIA_PASSWORD"});
    // Kopia writes the keys into the vault's connection file (0600, in its 0700 folder) and nowhere else.
    auto config = kopia_config_file(temp_.path() / "data", session);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(temp_.path() / "data")) {
        if (entry.is_regular_file() && entry.path() != config) {
            EXPECT_EQ(read_bytes(entry.path()).find("customer-secret"), std::string::npos) << entry.path();
        }
    }
    // The counterpart to the search above: without it, the test would also pass if the secret had
    // not been written anywhere or the search looked for the wrong text.
    EXPECT_NE(read_bytes(config).find("customer-secret"), std::string::npos);
    struct stat file {};
    struct stat folder {};
    ASSERT_EQ(::stat(config.c_str(), &file), 0);
    ASSERT_EQ(::stat(config.parent_path().c_str(), &folder), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

// A user's own AWS_ and KOPIA_ variables would change what Kopia connects with: a stray session token has the
// bucket refuse every request.
TEST_F(ByosTasks, TheUsersOwnAwsAndKopiaVariablesNeverReachKopia) {
    // The variables are added to a copy of the host, as if they came from the user's own
    // environment.
    KopiaHost h = host();
    h.environment["AWS_SESSION_TOKEN"] = "a-token-of-the-users-own";
    h.environment["AWS_PROFILE"] = "work";
    h.environment["KOPIA_CHECK_FOR_UPDATES"] = "true";
    RepoSession session = bucket();
    ASSERT_TRUE(byos_connect_task(h, session, ACCOUNT_KEY, {}, false, true));
    ASSERT_TRUE(byos_list_snapshots_task(h, session, ACCOUNT_KEY));
    // The same names as for an untouched host: the three added ones are gone, while the AWS_ names
    // the session itself calls for are still there. The check covers the connect's runs as well as
    // the listing.
    expect_environment(json{"AWS_ACCESS_KEY_ID", "AWS_REGION", "AWS_SECRET_ACCESS_KEY", "KOPIA_CACHE_DIRECTORY",
                            "KOPIA_LOG_DIR", "KOPIA_PASSWORD"});
}

// Kopia writes a file snapshot at its target itself: restored into the new folder, it is a file inside it.
TEST_F(ByosTasks, FileSnapshotIsRestoredAsAFileInsideTheFolder) {
    RepoSession session = bucket();
    ASSERT_TRUE(byos_connect_task(host(), session, ACCOUNT_KEY, {}, false, true));
    auto file = temp_.path() / "report.pdf";
    std::ofstream(file) << "%PDF pretend";
    std::stop_source never;
    auto created = byos_snapshot_create_task(host(), session, ACCOUNT_KEY, KopiaRunControl{never.get_token(), {}},
                                             file.string(), "profile-1", "manual");
    ASSERT_TRUE(created && created->exit_code == 0) << (created ? created->stderr_bytes : created.error().message());
    auto listed = byos_list_snapshots_task(host(), session, ACCOUNT_KEY);
    ASSERT_TRUE(listed && listed->size() == 1u);

    auto folder = temp_.path() / "Hoardline-Restore-1";
    // The target folder exists and is empty before the restore, so a file written at the folder's
    // own path would clash with it.
    std::filesystem::create_directory(folder);
    // The restore gets the entry from the listing, as for a snapshot made earlier, and still
    // answers with the folder rather than with the file's path.
    auto restored = byos_restore_task(host(), session, ACCOUNT_KEY, listed->front(), folder.string());
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(*restored, folder.string());
    EXPECT_EQ(read_bytes(folder / "report.pdf"), "%PDF pretend");
}

// Kopia's provider check runs for half a minute: the one of a vault being added stops when it is cancelled.
TEST_F(ByosTasks, ProviderValidationStopsWhenCancelled) {
    RepoSession vault = drive_vault();
    ASSERT_TRUE(byos_connect_task(host(), vault, ACCOUNT_KEY, {}, true, true));
    KopiaHost h = host();
    h.environment[std::string(kopia_standin::layout::PROVIDER_TEST_MS_ENV)] = "60000";
    std::stop_source stop;
    std::optional<Status> validated;
    const std::size_t before = starts().size();
    std::thread task([&] {
        validated = byos_validate_provider_task(h, vault, ACCOUNT_KEY, KopiaRunControl{stop.get_token(), {}});
    });
    // The stop has to wait until the validation has started its run. Asked for earlier, it could
    // end the task before there was a process to stop.
    test_support::eventually([&] { return starts().size() != before; });
    stop.request_stop();
    task.join();
    // The thread writes this value, so it is read only after the join. It must be set, and it must
    // hold an error.
    ASSERT_TRUE(validated && !*validated);
    EXPECT_EQ(validated->error().kind(), ErrorKind::BackupCancelled) << validated->error().message();
}

// One failing task call. The session is made by a function because it needs the running test's
// temporary folder, which does not exist yet when the table is built.
struct FailureCase {
    const char* name;
    std::function<RepoSession(ByosTasks&)> session;
    std::optional<json> fault;
    std::function<Status(ByosTasks&, const KopiaHost&, const RepoSession&)> run;
    std::string expected;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class ByosTaskFailures : public ByosTasks, public ::testing::WithParamInterface<FailureCase> {};

// The fault is built into the host handed to the runner. A runner that needs a healthy step first
// has to take a plain host from the fixture instead.
TEST_P(ByosTaskFailures, GiveTheClassifiedText) {
    const auto& c = GetParam();
    RepoSession session = c.session(*this);
    auto result = c.run(*this, host(c.fault), session);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), c.expected);
}

RepoSession good_bucket(ByosTasks& t) {
    return t.bucket();
}
// The access key is known to the bucket, but the secret does not belong to it.
RepoSession wrong_keys(ByosTasks& t) {
    RepoSession s = t.bucket();
    s.secret_access_key = "guessed";
    return s;
}
// The endpoint's folder is still created, so the service answers and reports that the bucket does
// not exist.
RepoSession missing_bucket(ByosTasks& t) {
    return t.bucket(false);
}
// The bucket exists but does not grant this key, which the service knows from another bucket: "Access Denied."
RepoSession key_of_another_bucket(ByosTasks& t) {
    RepoSession s = t.bucket();
    write_bytes(t.s3_root() / "s3.example.test" / "other-bucket" / kopia_standin::layout::BUCKET_KEYS_FILE,
                "AKIDOTHER other-secret\n");
    s.access_key_id = "AKIDOTHER";
    s.secret_access_key = "other-secret";
    return s;
}
// No bucket's keys file lists this access key, unlike the one above, which is known but not
// granted here. Both must end in the same credentials text.
RepoSession unknown_key(ByosTasks& t) {
    RepoSession s = t.bucket();
    s.access_key_id = "AKIDNOBODY";
    return s;
}
// Allows an unmarked folder and a create, as when a vault is first added.
Status connect_creating(ByosTasks&, const KopiaHost& h, const RepoSession& s) {
    return byos_connect_task(h, s, ACCOUNT_KEY, {}, true, true);
}
// Allows neither, so an empty bucket is an error instead of a reason to create a repository.
Status connect_only(ByosTasks&, const KopiaHost& h, const RepoSession& s) {
    return byos_connect_task(h, s, ACCOUNT_KEY, {}, false, false);
}
// A repository made before: a backup's connect sets its keeps again.
Status connect_to_existing(ByosTasks& t, const KopiaHost& h, const RepoSession& s) {
    // The first connect uses a host without the fault. With the faulty one, its own policy step
    // would fail with the expected text, and the test would pass without reaching the second
    // connect.
    if (auto made = byos_connect_task(t.host(), s, ACCOUNT_KEY, {}, false, true); !made) {
        return made;
    }
    return byos_connect_task(h, s, ACCOUNT_KEY, {}, false, false);
}
// A repository made with the account key, then opened with another key.
Status list_with_other_key(ByosTasks&, const KopiaHost& h, const RepoSession& s) {
    if (auto made = byos_connect_task(h, s, ACCOUNT_KEY, {}, false, true); !made) {
        return made;
    }
    // It is the connect that must report the mismatch; no listing is started. The key is 64
    // letters long but not the one the repository was made with.
    return byos_connect_task(h, s, std::string(64, 'f'), {}, false, false);
}
Status list(ByosTasks&, const KopiaHost& h, const RepoSession& s) {
    auto listed = byos_list_snapshots_task(h, s, ACCOUNT_KEY);
    // The runners share one signature, so a listing is reduced to success or its error.
    return listed ? Status{} : fail(listed.error());
}
Status validate(ByosTasks&, const KopiaHost& h, const RepoSession& s) {
    return byos_validate_provider_task(h, s, ACCOUNT_KEY, {});
}
Status restore(ByosTasks& t, const KopiaHost& h, const RepoSession& s) {
    KopiaSnapshot listed;
    // The id looks like an option. The command must carry it after "--", which is checked on the
    // last logged run before the failure itself is returned.
    listed.id = "-k1";
    auto restored = byos_restore_task(h, s, ACCOUNT_KEY, listed, (t.temp_.path() / "out").string());
    EXPECT_EQ(t.commands().back(), (Args{"restore", "--mode=local", "--progress", "--progress-update-interval=1s", "--",
                                         "-k1", (t.temp_.path() / "out").string()}));
    return restored ? Status{} : fail(restored.error());
}

// Kopia printed nothing to go by.
const std::string FAILED_SUFFIX = "_FAILED: Check the destination and credentials, then retry";

// A fault hits only the command it names. In PolicyFails the connect finds no repository, the
// create succeeds and the policy run exits with 1, so the text carries the policy's code. A
// listing that exits with 1 and prints nothing gets the general advice. One that exits with 0 but
// prints "[{" or "{}" is refused while its output is read, with a text of its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByosTaskFailures,
    ::testing::Values(
        FailureCase{"RefusedKeys", wrong_keys, std::nullopt, connect_creating, std::string(BYOS_CREDENTIALS_INVALID)},
        FailureCase{"KeyOfAnotherBucket", key_of_another_bucket, std::nullopt, connect_creating,
                    std::string(BYOS_CREDENTIALS_INVALID)},
        FailureCase{"UnknownKey", unknown_key, std::nullopt, connect_only, std::string(BYOS_CREDENTIALS_INVALID)},
        FailureCase{"MissingBucket", missing_bucket, std::nullopt, connect_creating,
                    std::string(BYOS_BUCKET_NOT_FOUND)},
        FailureCase{"OtherAccountKey", good_bucket, std::nullopt, list_with_other_key, std::string(BYOS_KEY_MISMATCH)},
        FailureCase{"NoRepositoryAndNoCreate", good_bucket, std::nullopt, connect_only,
                    "BYOS_CONNECT_FAILED: Kopia connect failed: error connecting to repository: repository not "
                    "initialized in the "
                    "provided storage"},
        FailureCase{"CreateFails", good_bucket,
                    json{{"cmd", "repository create"}, {"exit", 1}, {"stderr", "ERROR quota exceeded\n"}},
                    connect_creating, "BYOS_CREATE_FAILED: Kopia create failed: ERROR quota exceeded"},
        FailureCase{"PolicyFails", good_bucket,
                    json{{"cmd", "policy set"}, {"exit", 1}, {"stderr", "ERROR storage is read-only\n"}},
                    connect_creating, "BYOS_POLICY_FAILED: Kopia policy failed: ERROR storage is read-only"},
        FailureCase{"PolicyFailsOnALaterConnect", good_bucket,
                    json{{"cmd", "policy set"}, {"exit", 1}, {"stderr", "ERROR storage is read-only\n"}},
                    connect_to_existing, "BYOS_POLICY_FAILED: Kopia policy failed: ERROR storage is read-only"},
        FailureCase{"ListingFails", good_bucket, json{{"cmd", "snapshot list"}, {"exit", 1}}, list,
                    "BYOS_LIST" + FAILED_SUFFIX},
        FailureCase{"ListingNotJson", good_bucket, json{{"cmd", "snapshot list"}, {"exit", 0}, {"stdout", "[{"}}, list,
                    "BYOS snapshot metadata is unreadable"},
        FailureCase{"ListingNotAnArray", good_bucket, json{{"cmd", "snapshot list"}, {"exit", 0}, {"stdout", "{}"}},
                    list, "BYOS snapshot list is invalid"},
        FailureCase{"RestoreOfAnIdLikeAnOption", good_bucket,
                    json{{"cmd", "restore"}, {"exit", 1}, {"stderr", "ERROR snapshot not found\n"}}, restore,
                    "BYOS_RESTORE_FAILED: Kopia restore failed: ERROR snapshot not found"},
        FailureCase{"ProviderValidation", good_bucket,
                    json{{"cmd", "repository validate-provider"}, {"exit", 1}, {"stderr", "ERROR probe mismatch\n"}},
                    validate,
                    "BYOS_PROVIDER_VALIDATION_FAILED: Kopia provider validation failed: ERROR probe mismatch"}),
    [](const auto& info) { return std::string(info.param.name); });

// A task call in which one Kopia command hangs, together with the command name that the error
// message must contain.
struct StalledCase {
    const char* name;
    const char* hung_command;
    std::function<Status(ByosTasks&, const KopiaHost&, const RepoSession&, const KopiaRunControl&)> run;
    const char* what;
    // The runs of the step before the one that hangs: the clock moves only once the hung one has started.
    std::size_t runs_before = 0;
    friend void PrintTo(const StalledCase& c, std::ostream* os) { *os << c.name; }
};

class ByosStalledRuns : public ByosTasks, public ::testing::WithParamInterface<StalledCase> {};

// A storage that stops answering holds no run for longer than its answers may take: the clock moves only when the
// test moves it, a whole limit at a time, and the run ends with a sentence that names the storage.
TEST_P(ByosStalledRuns, EndWhenTheStorageDoesNotAnswerInTime) {
    const RepoSession session = bucket();
    // Connects with a healthy host first, so the repository exists and the later call gets as far
    // as the command that hangs. This takes three runs: connect, create and policy.
    ASSERT_TRUE(byos_connect_task(host(), session, ACCOUNT_KEY, {}, false, true));
    const std::size_t before = starts().size();
    // Time for the run stands still until the test advances this clock, so a limit of two minutes
    // costs no real waiting.
    auto clock = std::make_shared<ManualClock>();
    const json hang{{"cmd", GetParam().hung_command}, {"hang", true}};
    std::stop_source never;
    const KopiaRunControl control{never.get_token(), {}, clock, std::nullopt};
    // The task blocks on the hung run, so it needs a thread of its own while the test moves the
    // clock. The lambda refers to the locals above, which therefore have to outlive it.
    auto ended = std::async(std::launch::async, [&] { return GetParam().run(*this, host(hang), session, control); });
    // For the Policy case this is 3 + 1 + 1: it waits for the fifth start, the policy run, since
    // the fourth is a connect that answers normally. Moving the clock earlier could time out the
    // wrong run.
    wait_for_starts(before + GetParam().runs_before + 1);
    // One advance may come before the run has begun to measure its wait, so the clock moves a
    // whole limit further on each try. Waiting zero milliseconds merely asks whether the task has
    // ended.
    const bool stopped = test_support::eventually([&] {
        clock->advance(STORAGE_ANSWER_TIME);
        return ended.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    });
    // A future from std::async waits for its task when it is destroyed. Were the hung process left
    // alive, the failing assertion below would leave the function and block there for good.
    if (!stopped) {
        ::kill(log_records().back()["pid"].get<int>(), SIGKILL);
    }
    ASSERT_TRUE(stopped) << "the run outlived its storage's silence";
    Status result = ended.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              fmt::format("The storage bucket customer-bucket at https://s3.example.test did not answer within 2 "
                          "minutes (Kopia {})",
                          GetParam().what));
}

// Connect and Policy make the same call and differ in which of its two runs hangs. The Policy row
// therefore counts one run before it, while in the other rows the hung command is the first one
// the task starts.
INSTANTIATE_TEST_SUITE_P(
    Runs, ByosStalledRuns,
    ::testing::Values(StalledCase{"Connect", "repository connect",
                                  [](ByosTasks&, const KopiaHost& h, const RepoSession& s, const KopiaRunControl& c) {
                                      return byos_connect_task(h, s, ACCOUNT_KEY, c, false, false);
                                  },
                                  "repository connect"},
                      StalledCase{"Policy", "policy set",
                                  [](ByosTasks&, const KopiaHost& h, const RepoSession& s, const KopiaRunControl& c) {
                                      return byos_connect_task(h, s, ACCOUNT_KEY, c, false, false);
                                  },
                                  "policy set", 1},
                      StalledCase{
                          "Listing", "snapshot list",
                          [](ByosTasks&, const KopiaHost& h, const RepoSession& s, const KopiaRunControl& c) -> Status {
                              auto listed = byos_list_snapshots_task(h, s, ACCOUNT_KEY, c);
                              return listed ? Status{} : fail(std::move(listed.error()));
                          },
                          "snapshot list"},
                      StalledCase{"Deletion", "snapshot delete",
                                  [](ByosTasks&, const KopiaHost& h, const RepoSession& s, const KopiaRunControl& c) {
                                      // The id need not belong to a snapshot, because the run
                                      // hangs instead of answering.
                                      return byos_snapshot_delete_task(h, s, ACCOUNT_KEY, "k123", c);
                                  },
                                  "snapshot delete"},
                      StalledCase{"MaintenanceSchedule", "maintenance info",
                                  [](ByosTasks&, const KopiaHost& h, const RepoSession& s, const KopiaRunControl& c) {
                                      // The maintenance task starts by asking Kopia for the
                                      // schedule, so that is the run made to hang.
                                      return byos_maintenance_task(h, s, ACCOUNT_KEY, c);
                                  },
                                  "maintenance info"}),
    [](const auto& info) { return std::string(info.param.name); });

// A customer vault's upload or restore that reports no progress is stopped at its stall limit, in real time, with the
// bucket named.
TEST_F(ByosTasks, AnUploadOrARestoreThatReportsNoProgressIsStoppedNamingTheStorage) {
    const RepoSession session = bucket();
    ASSERT_TRUE(byos_connect_task(host(), session, ACCOUNT_KEY, {}, false, true));
    const std::string source = make_source().string();
    // The command name serves twice: it selects the run that hangs and it appears in the expected
    // message.
    for (std::string_view command : {"snapshot create", "restore"}) {
        KopiaHost hung = host(json{{"cmd", command}, {"hang", true}});
        // Real time passes here, so the limit is cut to 300 ms to keep the test short.
        hung.stall_limit = std::chrono::milliseconds(300);
        Status result;
        if (command == "restore") {
            KopiaSnapshot listed;
            listed.id = "k1";
            auto restored = byos_restore_task(hung, session, ACCOUNT_KEY, listed, (temp_.path() / "out").string());
            result = restored ? Status{} : fail(std::move(restored.error()));
        } else {
            // The run control is left at its defaults: no test clock is passed in, and the host's
            // stall limit is what ends the run.
            auto created = byos_snapshot_create_task(hung, session, ACCOUNT_KEY, {}, source, "profile-1", "manual");
            result = created ? Status{} : fail(std::move(created.error()));
        }
        ASSERT_FALSE(result) << command;
        // The message counts in whole seconds: the 300 ms limit appears as 1 seconds, not as 0.
        EXPECT_EQ(result.error().message(),
                  fmt::format("The storage bucket customer-bucket at https://s3.example.test stopped answering: Kopia "
                              "{} made no progress for 1 seconds",
                              command));
    }
}

// A session mode and what connecting in that mode adds to the plain connect command.
struct LaterConnectCase {
    const char* name;
    const char* mode;
    // Whether a policy run follows the connect.
    bool sets_keeps;
    // A restore's session keeps no cache of what it reads, as on the managed vault.
    bool caps_cache = false;
    friend void PrintTo(const LaterConnectCase& c, std::ostream* os) { *os << c.name; }
};

class LaterConnects : public ByosTasks, public ::testing::WithParamInterface<LaterConnectCase> {};

// Kopia applies the repository's keeps after every snapshot: a backup sets ours again on each connect, in case the
// step after the create once failed or the repository was made elsewhere. Listing, restoring and deleting leave
// the repository's policy as it is; a restore's session keeps no cache of what it reads.
TEST_P(LaterConnects, SetTheKeepsOnlyToBackUpAndKeepNoCacheToRestore) {
    RepoSession session = bucket();
    ASSERT_TRUE(byos_connect_task(host(), session, ACCOUNT_KEY, {}, false, true));
    // The first connect ran in backup mode, as bucket() sets it, and made the repository. Its runs
    // are counted so that the comparison covers just the second connect.
    const std::size_t before = commands().size();
    // Nothing but the mode changes between the two connects, so any difference in the commands
    // comes from it.
    session.mode = GetParam().mode;
    ASSERT_TRUE(byos_connect_task(host(), session, ACCOUNT_KEY, {}, false, false));
    const auto all = commands();
    std::vector<Args> later(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
    std::vector<Args> expected{{"repository", "connect", "s3", "--bucket=customer-bucket", "--endpoint=s3.example.test",
                                "--prefix=hoardline/0a1b2c/", "--region=eu-west-1", "--no-persist-credentials",
                                "--no-check-for-updates"}};
    if (GetParam().caps_cache) {
        // The cache options go at the end of the same connect command, not into a run of their
        // own.
        expected.front().insert(expected.front().end(), KOPIA_READER_CACHE_ARGS.begin(), KOPIA_READER_CACHE_ARGS.end());
    }
    if (GetParam().sets_keeps) {
        expected.push_back(POLICY_AGAIN);
    }
    // Comparing the whole list also catches an additional run, such as a policy set while
    // restoring or deleting.
    EXPECT_EQ(later, expected);
}

// Backup gives two runs, connect and policy. Restore gives one connect with the cache options, and
// delete one plain connect.
INSTANTIATE_TEST_SUITE_P(Modes, LaterConnects,
                         ::testing::Values(LaterConnectCase{"Backup", "backup", true},
                                           LaterConnectCase{"Restore", "restore", false, true},
                                           LaterConnectCase{"Delete", "delete", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ByosTasks, ListingOfAnEmptyRepositoryAndDefaultsForOddElements) {
    json fault{
        {"cmd", "snapshot list"}, {"exit", 0}, {"stdout", R"([7, {"id":"s1","tags":{"tag:database-profile":"42"}}])"}};
    auto listed = byos_list_snapshots_task(host(fault), bucket(), ACCOUNT_KEY);
    ASSERT_TRUE(listed) << listed.error().message();
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ((*listed)[0].id, "");
    EXPECT_EQ((*listed)[0].backup_kind, "files");
    EXPECT_EQ((*listed)[1].database_profile_id, "42");
    EXPECT_EQ((*listed)[1].profile_id, "42");

    RepoSession session = bucket();
    ASSERT_TRUE(byos_connect_task(host(), session, ACCOUNT_KEY, {}, false, true));
    // A repository without snapshots is a successful listing with no entries, not an error.
    EXPECT_EQ(byos_list_snapshots_task(host(), session, ACCOUNT_KEY).value(), std::vector<KopiaSnapshot>{});
}

TEST_F(ByosTasks, DriveCheckFailureStartsNoKopia) {
    RepoSession vault = drive_vault();
    // The folder is unmarked and that is not allowed here. Permission to create a repository does
    // not get round the refusal.
    auto connected = byos_connect_task(host(), vault, ACCOUNT_KEY, {}, false, true);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message(), EXTERNAL_DRIVE_CHANGED);
    // The check comes before the first run, so a wrong drive is neither read nor written by Kopia.
    EXPECT_TRUE(starts().empty());
}

TEST_F(ByosTasks, SignOutStopsAConnect) {
    json fault{{"cmd", "repository connect"}, {"hang", true}, {"stderr", "connecting\n"}};
    std::stop_source stop;
    std::optional<Status> connected;
    std::thread task([&] {
        connected =
            byos_connect_task(host(fault), bucket(), ACCOUNT_KEY, KopiaRunControl{stop.get_token(), {}}, false, true);
    });
    // The stop is sent once the connect is running, so this covers ending a live process and not a
    // call refused at its start.
    EXPECT_TRUE(test_support::eventually([&] { return !starts().empty(); }));
    stop.request_stop();
    task.join();
    ASSERT_TRUE(connected && !*connected);
    EXPECT_EQ(connected->error().kind(), ErrorKind::BackupCancelled) << connected->error().message();
    // Creation was allowed, but a cancelled connect must not be taken for an absent repository: no
    // create may follow, which leaves the one run.
    EXPECT_EQ(commands().size(), 1u);
}

} // namespace
} // namespace hoardline
