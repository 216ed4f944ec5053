/*
 * Runs the tasks that create, restore and delete snapshots against the fixture's Kopia program,
 * which records its command lines and can be told to fail in a set way. Some tests connect a
 * repository first and check real files and snapshots; the tables for output and deletion only
 * feed in an exit code and texts. A create can return a failure and saved snapshots together, and
 * much here checks that those snapshots are still named, since otherwise nobody could remove them.
 * Looking at the recorded runs uses them up, so each look shows what came since the last.
 */
#include "common/uuid.hpp"
#include "kopia/kopia_runner.hpp"
#include "kopia/repository_tasks.hpp"
#include "kopia/restore_task.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/standin_fixture.hpp"

#include <algorithm>
#include <ostream>
#include <stop_token>
#include <thread>

namespace hoardline {
namespace {

using test_support::read_bytes;
using test_support::STANDIN_PASSWORD;
using test_support::write_bytes;
using Args = std::vector<std::string>;
using Runs = std::vector<Args>;

// The run's identifier, made by the caller as a new v4 UUID.
constexpr std::string_view RUN_ID = "5f0c2a8e-3b1d-4e6f-9a7c-2d4b6e8f0a1c";

// The table tests below derive from this class together with a parameter interface, so they share
// its helpers and get a fresh fixture for each case.
class SnapshotTasks : public test_support::StandinFixture {
protected:
    // Only the tests that reach the repository pay for a connect; the fault tables never get that far.
    void connect() {
        ASSERT_TRUE(repository_connect_task(host(), target_, STANDIN_PASSWORD, std::nullopt, true));
        // Discards the runs of the connect, so that a later exact comparison sees the command
        // under test alone. The listing helper does the same after its own run.
        new_runs();
    }

    // The fault goes to the host of this one call. Other calls use a host without one, so listing
    // the repository afterwards works normally.
    SnapshotCreateRun create(const std::vector<std::string>& paths, const std::optional<std::string>& profile,
                             const std::optional<nlohmann::json>& fault = std::nullopt) {
        return snapshot_create_task(host(fault), paths, "manual", profile, RUN_ID, STANDIN_PASSWORD, target_,
                                    KopiaRunControl{never_.get_token(), {}});
    }

    // Asks the repository itself through a listing, independently of what the create task
    // reported, so the two can be compared.
    std::vector<std::string> repository_ids() {
        auto listed = run_kopia(host(), {"snapshot", "list", "--all", "--json"}, STANDIN_PASSWORD, target_);
        EXPECT_TRUE(listed && listed->exit_code == 0);
        new_runs();
        std::vector<std::string> ids;
        for (const auto& snapshot : nlohmann::json::parse(listed->stdout_bytes)) {
            ids.push_back(snapshot["id"]);
        }
        return ids;
    }
    std::size_t snapshots_in_repository() { return repository_ids().size(); }

    // The runs since the last look, each run's own tag checked and then written "--tags=hoardline-run:*".
    Runs new_runs_with_run_tag() {
        // The run's tag holds an identifier, which is checked for its form and then replaced by a
        // fixed text; the complete argument lists can then be compared literally. The comparison
        // thus shows that the tag is there and where, but not which identifier it carries.
        Runs runs = new_runs();
        for (auto& args : runs) {
            for (auto& arg : args) {
                if (arg.starts_with("--tags=hoardline-run:")) {
                    // The first colon is the one after the tag's name, so what follows it is the
                    // whole identifier.
                    EXPECT_TRUE(is_lowercase_uuid(arg.substr(arg.find(':') + 1))) << arg;
                    arg = "--tags=hoardline-run:*";
                }
            }
        }
        return runs;
    }

    // Keeps the order in which the task returned the records; callers that compare with a listing
    // of several snapshots sort both sides first.
    static std::vector<std::string> ids_of(const SnapshotCreateRun& run) {
        std::vector<std::string> ids;
        ids.reserve(run.saved.size());
        for (const auto& snapshot : run.saved) {
            ids.push_back(snapshot.id);
        }
        return ids;
    }

    // Just a path: the folder comes into being when a test writes files below it, and the tests
    // that feed in Kopia's output never create it.
    std::filesystem::path source() const { return temp_.path() / "source"; }

    // No test requests a stop on this source, so runs made with its token are not cancelled.
    std::stop_source never_;
};

TEST_F(SnapshotTasks, CreateRestoreDeleteRoundTripGivesBackTheSameBytes) {
    connect();
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end. The count is three bytes, a space, five letters and a line break, 10 in all.
    std::string binary("\x00\xff\x10 bytes\n", 10);
    write_bytes(source() / "notes.txt", "first file\n");
    write_bytes(source() / "deep" / "inner" / "blob.bin", binary);

    auto created = create({source().string()}, "profile-1");
    ASSERT_FALSE(created.failure) << created.failure->full_text();
    // Compares the complete command line, so an added, missing or moved option fails the test. The
    // profile's tag stands between the trigger and the run, and the "--" separates the options
    // from the paths.
    EXPECT_EQ(new_runs_with_run_tag(),
              (Runs{{"snapshot", "create", "--tags=backup-kind:files", "--tags=hoardline-trigger:manual",
                     "--tags=hoardline-profile:profile-1", "--tags=hoardline-run:*", "--json", "--progress",
                     "--progress-update-interval=1s", "--progress-estimation-type=rough", "--no-auto-maintenance", "--",
                     source().string()}}));
    ASSERT_EQ(created.saved.size(), 1u);
    const KopiaSnapshot& snapshot = created.saved.front();
    EXPECT_FALSE(snapshot.id.empty());
    EXPECT_EQ(snapshot.source_path, source().string());
    // The first file has 11 bytes and the binary one 10, so the snapshot's size is 21, folders not
    // counted.
    EXPECT_EQ(snapshot.size, 11u + binary.size());
    EXPECT_EQ(snapshot.file_count, 2u);
    EXPECT_EQ(snapshot.folder, "/");
    EXPECT_EQ(snapshot.backup_kind, "files");
    EXPECT_EQ(snapshot.profile_id, "profile-1");
    EXPECT_EQ(snapshot.trigger, "manual");
    // Only its presence is checked, because the identifier is Kopia's own choice.
    EXPECT_TRUE(snapshot.root_object_id);

    auto restored = temp_.path() / "restored";
    ASSERT_TRUE(restore_task(host(), snapshot.id, restored.string(), STANDIN_PASSWORD, target_, KopiaRunControl{}));
    EXPECT_EQ(new_runs(), (Runs{{"restore", "--mode=local", "--progress", "--progress-update-interval=1s", "--",
                                 snapshot.id, restored.string()}}));
    // Comparing bytes in a nested folder, with a zero and a 255 among them, shows that neither the
    // structure nor the content was altered on the way.
    EXPECT_EQ(read_bytes(restored / "notes.txt"), "first file\n");
    EXPECT_EQ(read_bytes(restored / "deep" / "inner" / "blob.bin"), binary);

    ASSERT_TRUE(snapshot_delete_task(host(), snapshot.id, STANDIN_PASSWORD, target_));
    EXPECT_EQ(new_runs(), (Runs{{"snapshot", "delete", "--delete", "--no-auto-maintenance", "--", snapshot.id}}));
    // The exit code alone would not prove the deletion, so the repository is listed as well.
    EXPECT_EQ(snapshots_in_repository(), 0u);
    EXPECT_TRUE(cancelled_snapshot_delete_task(host(), snapshot.id, STANDIN_PASSWORD, target_))
        << "a snapshot already gone counts as deleted";
}

TEST_F(SnapshotTasks, SeveralSourcesGiveOneRecordEachInTheirOrder) {
    connect();
    write_bytes(source() / "b" / "two.txt", "22");
    write_bytes(source() / "a" / "one.txt", "1");
    // The sources are given as b, then a, so an order by name would show up both in the arguments
    // and in the records.
    auto created = create({(source() / "b").string(), (source() / "a").string()}, std::nullopt);
    ASSERT_FALSE(created.failure) << created.failure->full_text();
    EXPECT_EQ(new_runs_with_run_tag(),
              (Runs{{"snapshot", "create", "--tags=backup-kind:files", "--tags=hoardline-trigger:manual",
                     "--tags=hoardline-run:*", "--json", "--progress", "--progress-update-interval=1s",
                     "--progress-estimation-type=rough", "--no-auto-maintenance", "--", (source() / "b").string(),
                     (source() / "a").string()}}));
    ASSERT_EQ(created.saved.size(), 2u);
    EXPECT_EQ(created.saved[0].source_path, (source() / "b").string());
    EXPECT_EQ(created.saved[0].size, 2u);
    EXPECT_EQ(created.saved[1].source_path, (source() / "a").string());
    EXPECT_NE(created.saved[0].id, created.saved[1].id);
    // Without a profile no profile tag is passed, and the record read back has none, not an empty
    // text.
    EXPECT_FALSE(created.saved[0].profile_id);
    EXPECT_EQ(snapshots_in_repository(), 2u);
}

// Kopia saves what it can and fails afterwards; every snapshot it saved is named, so that it can be removed.
struct SavedThenFailedCase {
    const char* name;
    // Lacks the command it applies to; the test adds that before the run.
    nlohmann::json fault;
    // Their order is the order of the paths on the command line.
    std::vector<std::string> sources; // names under source(); "missing" does not exist
    std::string failure_start;
    // How many snapshots must be named in spite of the failure.
    std::size_t saved;
    // Kopia's own line for the failed source, somewhere in the detail.
    std::string failure_part = {};
    friend void PrintTo(const SavedThenFailedCase& c, std::ostream* os) { *os << c.name; }
};

class SnapshotCreateSavedThenFailed : public SnapshotTasks,
                                      public ::testing::WithParamInterface<SavedThenFailedCase> {};

// Each case gets the same three files. Whether "locked.txt" can be read depends on the fault, so
// in a case without that fault it is an ordinary file.
TEST_P(SnapshotCreateSavedThenFailed, NamesEverySnapshotItSaved) {
    connect();
    write_bytes(source() / "a" / "one.txt", "1");
    write_bytes(source() / "a" / "locked.txt", "no");
    write_bytes(source() / "b" / "two.txt", "22");
    std::vector<std::string> paths;
    for (const auto& name : GetParam().sources) {
        paths.push_back((source() / name).string());
    }
    auto fault = GetParam().fault;
    // Limits the fault to this command of Kopia.
    fault["cmd"] = "snapshot create";
    auto created = create(paths, std::nullopt, fault);
    // The failure and the saved records are looked at side by side: a failure must not empty the
    // list.
    ASSERT_TRUE(created.failure);
    EXPECT_TRUE(created.failure->message().starts_with(GetParam().failure_start)) << created.failure->message();
    // An empty part is found at position 0 of any text, so the cases that leave it out pass this
    // check.
    EXPECT_NE(created.failure->message().find(GetParam().failure_part), std::string::npos)
        << created.failure->message();
    EXPECT_EQ(created.saved.size(), GetParam().saved);
    auto in_repository = repository_ids();
    // The listing may come in another order than the task's records, so both are sorted. Being
    // equal then means that no snapshot was forgotten and none was named that does not exist.
    std::ranges::sort(in_repository);
    auto named = ids_of(created);
    std::ranges::sort(named);
    EXPECT_EQ(named, in_repository);
}

// With "b", "missing" and "a", the source in the middle fails and the one after it is still saved,
// hence 2. The last case ends with 0 but with its output cut off: a good exit code does not make
// the run a success, and the saved snapshot must still be named.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotCreateSavedThenFailed,
    ::testing::Values(SavedThenFailedCase{"AnUnreadableFile",
                                          {{"unreadable", "locked.txt"}},
                                          {"a"},
                                          "Kopia snapshot create failed: Found 1 fatal error(s) while snapshotting ",
                                          1},
                      SavedThenFailedCase{"OneSourceOfSeveral",
                                          nlohmann::json::object(),
                                          {"b", "missing", "a"},
                                          "Kopia snapshot create failed: ",
                                          2,
                                          "unable to get local filesystem entry"},
                      SavedThenFailedCase{
                          "OutputCutAfterTheSave", {{"partialStdout", 40}}, {"a"}, "Kopia snapshot create failed: ", 1},
                      SavedThenFailedCase{"UnreadableOutputOnSuccess",
                                          {{"partialStdout", 40}, {"exit", 0}},
                                          {"a"},
                                          "Kopia returned invalid snapshot JSON",
                                          1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SnapshotTasks, ASignOutAfterTheSaveStillNamesTheSnapshot) {
    connect();
    write_bytes(source() / "one.txt", "1");
    std::stop_source stop;
    // Filled by the thread and read only after the join, so it needs no lock.
    std::optional<SnapshotCreateRun> created;
    std::thread runner([&] {
        // The fault makes Kopia hang once the snapshot is saved, which gives a fixed moment for
        // the stop.
        created = snapshot_create_task(host(nlohmann::json{{"cmd", "snapshot create"}, {"hangAfterSave", true}}),
                                       {source().string()}, "manual", std::nullopt, RUN_ID, STANDIN_PASSWORD, target_,
                                       KopiaRunControl{stop.get_token(), {}});
    });
    // Waits until the hang is logged; a stop sent earlier could arrive before there is a snapshot
    // to name. This is an EXPECT on purpose of the flow below: an ASSERT would leave the test with
    // the thread still joinable, and its destructor would end the whole program.
    EXPECT_TRUE(test_support::eventually([&] {
        auto records = log_records();
        return std::ranges::any_of(records, [](const auto& record) { return record["event"] == "hang"; });
    }));
    stop.request_stop();
    // Must come before the first look at the result, which the thread writes.
    runner.join();
    ASSERT_TRUE(created && created->failure);
    // A stop has its own prefix, which tells it apart from a failed backup, and the process is
    // reported as killed by signal 9.
    EXPECT_EQ(created->failure->message(),
              "BACKUP_CANCELLED: Kopia backup stopped (process status: signal: 9 (SIGKILL))");
    // With a single snapshot there is no order to settle, so the lists are compared unsorted.
    EXPECT_EQ(ids_of(*created), repository_ids());
    EXPECT_EQ(created->saved.size(), 1u);
}

// Were the id placed before the "--", Kopia would read it as its option for all snapshots. The
// recorded arguments show it behind the separator, as plain text.
TEST_F(SnapshotTasks, AnIdThatLooksLikeAnOptionStaysAnId) {
    connect();
    ASSERT_TRUE(snapshot_delete_task(host(), "--all", STANDIN_PASSWORD, target_));
    EXPECT_EQ(new_runs(), (Runs{{"snapshot", "delete", "--delete", "--no-auto-maintenance", "--", "--all"}}));
}

// Describes what Kopia prints and what the task must make of it: either a record for each source,
// or an exact failure message with the number of records that could still be read.
struct OutputCase {
    const char* name;
    std::size_t sources;
    nlohmann::json fault;
    std::optional<std::string> failure; // none: one record with the id "abc" per source
    std::size_t printed = 0;            // records named for removal when the run failed
    friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class SnapshotCreateOutput : public SnapshotTasks, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(SnapshotCreateOutput, IsReadAsOneSnapshotObjectPerSource) {
    // Repeats one path as often as needed; the number of sources is what the output is measured
    // against, not their names.
    std::vector<std::string> paths(GetParam().sources, source().string());
    auto fault = GetParam().fault;
    fault["cmd"] = "snapshot create";
    auto created = create(paths, std::nullopt, fault);
    if (GetParam().failure) {
        ASSERT_TRUE(created.failure);
        EXPECT_EQ(created.failure->message(), *GetParam().failure);
        EXPECT_EQ(created.saved.size(), GetParam().printed);
        // A failed case ends here, since the checks below expect a record for each source.
        return;
    }
    ASSERT_FALSE(created.failure) << created.failure->full_text();
    ASSERT_EQ(created.saved.size(), GetParam().sources);
    for (const auto& snapshot : created.saved) {
        EXPECT_EQ(snapshot.id, "abc");
    }
}

// INVALID is for output that is not exactly one JSON value per source, INCOMPLETE for a value that
// can be read but has no usable id.
const std::string INVALID = "Kopia returned invalid snapshot JSON";
const std::string INCOMPLETE = "Kopia snapshot metadata was incomplete";

// A brace inside a text, as in the second object of OneObjectPerSource, must not end that object.
// On failure the objects read in full are still named: both of TwoValuesForOneSource, the one
// before the stray word in TrailingText, and the first of CutShort, whose second lacks its closing
// brace. In EmptyId the first object has no usable id, yet the "abc" after it is named, so reading
// goes on past a bad one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotCreateOutput,
    ::testing::Values(
        OutputCase{"BlankLinesAround", 1, {{"exit", 0}, {"stdout", "\n\n  {\"id\":\"abc\"}  \n\n"}}, std::nullopt},
        OutputCase{"OneObjectPerSource",
                   2,
                   {{"exit", 0}, {"stdout", "{\"id\":\"abc\"}\n{\"id\":\"abc\",\"x\":\"}\"}"}},
                   std::nullopt},
        OutputCase{
            "TwoValuesForOneSource", 1, {{"exit", 0}, {"stdout", "{\"id\":\"abc\"}{\"id\":\"abd\"}"}}, INVALID, 2},
        OutputCase{"FewerValuesThanSources", 2, {{"exit", 0}, {"stdout", "{\"id\":\"abc\"}"}}, INVALID, 1},
        OutputCase{"TrailingText", 1, {{"exit", 0}, {"stdout", "{\"id\":\"abc\"} done"}}, INVALID, 1},
        OutputCase{"CutShort", 2, {{"exit", 0}, {"stdout", "{\"id\":\"abc\"} {\"id\":\"abd\""}}, INVALID, 1},
        OutputCase{"NothingPrinted", 1, {{"exit", 0}, {"stdout", ""}}, INVALID},
        OutputCase{"NoId", 1, {{"exit", 0}, {"stdout", "{\"source\":{\"path\":\"/x\"}}"}}, INCOMPLETE},
        OutputCase{"EmptyId", 2, {{"exit", 0}, {"stdout", "{\"id\":\"\"} {\"id\":\"abc\"}"}}, INCOMPLETE, 1},
        // Kopia stopped by SIGTERM saves and prints what it had, and ends with 0.
        OutputCase{
            "LeftIncomplete",
            1,
            {{"exit", 0}, {"stdout", "{\"id\":\"abc\",\"source\":{\"path\":\"/x\"},\"incomplete\":\"canceled\"}\n"}},
            "Kopia snapshot create failed: the snapshot of /x was left incomplete (canceled)",
            1},
        OutputCase{"KopiaFailed",
                   1,
                   {{"exit", 1}, {"stderr", "ERROR cannot snapshot\n"}},
                   "Kopia snapshot create failed: ERROR cannot snapshot"},
        OutputCase{"KopiaFailedAfterPrinting",
                   1,
                   {{"exit", 1},
                    {"stdout", "{\"id\":\"abc\"}\n"},
                    {"stderr", "Found 1 fatal error(s) while snapshotting alice@pc:/x.\n"}},
                   "Kopia snapshot create failed: Found 1 fatal error(s) while snapshotting alice@pc:/x.",
                   1}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a failure text, the deletion must count as done although Kopia reports an error.
struct DeleteCase {
    const char* name;
    bool cancelled_cleanup;
    nlohmann::json fault;
    std::optional<std::string> failure;
    friend void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }
};

class SnapshotDeleteOutcome : public SnapshotTasks, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(SnapshotDeleteOutcome, AGoneSnapshotCountsAsDeleted) {
    auto fault = GetParam().fault;
    fault["cmd"] = "snapshot delete";
    // Kopia fails in each case of the table, so what decides between deleted and failed is the
    // text it prints.
    fault["exit"] = 1;
    // The two tasks take the same arguments, so either can be called through one pointer; they
    // differ in the wording of their failure.
    auto task = GetParam().cancelled_cleanup ? cancelled_snapshot_delete_task : snapshot_delete_task;
    auto deleted = task(host(fault), "k123", STANDIN_PASSWORD, target_);
    if (GetParam().failure) {
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().message(), *GetParam().failure);
    } else {
        // The message is built only if the check fails, so the error is not touched when the
        // deletion succeeded.
        EXPECT_TRUE(deleted) << deleted.error().message();
    }
}

// The words for a missing snapshot are recognised in capitals or mixed case, on standard error or
// on standard output. For another failure the message takes standard error alone, without its
// final line break: "partial listing" from standard output does not appear. The last case shows
// the separate label for the cleanup after a cancelled run.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotDeleteOutcome,
    ::testing::Values(DeleteCase{"CapitalsOnStandardError", false, {{"stderr", "NO SNAPSHOTS MATCHED k123"}}, {}},
                      DeleteCase{"MixedCaseOnStandardOutput", true, {{"stdout", "No Snapshots Matched"}}, {}},
                      DeleteCase{"OtherFailureCarriesStandardErrorOnly",
                                 false,
                                 {{"stdout", "partial listing"}, {"stderr", "ERROR storage offline\n"}},
                                 "Kopia snapshot delete failed: ERROR storage offline"},
                      DeleteCase{"CancelledCleanupLabel",
                                 true,
                                 {{"stderr", "ERROR storage offline"}},
                                 "Kopia cancelled snapshot delete failed: ERROR storage offline"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
