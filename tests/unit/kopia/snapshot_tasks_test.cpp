#include "kopia/kopia_runner.hpp"
#include "kopia/repository_tasks.hpp"
#include "kopia/restore_task.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "support/testing/standin_fixture.hpp"

#include <ostream>
#include <stop_token>

namespace hoardline {
namespace {

using testing_support::read_bytes;
using testing_support::STANDIN_PASSWORD;
using testing_support::write_bytes;
using Args = std::vector<std::string>;
using Runs = std::vector<Args>;

class SnapshotTasks : public testing_support::StandinFixture {
protected:
    // Only the tests that reach the repository pay for a connect; the fault tables never get that far.
    void connect() {
        ASSERT_TRUE(repository_connect_task(host(), target_, STANDIN_PASSWORD, std::nullopt, true));
        new_runs();
    }

    Result<std::vector<KopiaSnapshot>> create(const std::vector<std::string>& paths,
                                              const std::optional<std::string>& profile,
                                              const std::optional<nlohmann::json>& fault = std::nullopt) {
        return snapshot_create_task(host(fault), paths, "manual", profile, STANDIN_PASSWORD, target_,
                                    KopiaRunControl{never_.get_token(), {}});
    }

    std::size_t snapshots_in_repository() {
        auto listed = run_kopia(host(), {"snapshot", "list", "--all", "--json"}, STANDIN_PASSWORD, target_);
        EXPECT_TRUE(listed && listed->exit_code == 0);
        new_runs();
        return nlohmann::json::parse(listed->stdout_bytes).size();
    }

    std::filesystem::path source() const { return temp_.path() / "source"; }

    std::stop_source never_;
};

TEST_F(SnapshotTasks, CreateRestoreDeleteRoundTripGivesBackTheSameBytes) {
    connect();
    std::string binary("\x00\xff\x10 bytes\n", 10);
    write_bytes(source() / "notes.txt", "first file\n");
    write_bytes(source() / "deep" / "inner" / "blob.bin", binary);

    auto created = create({source().string()}, "profile-1");
    ASSERT_TRUE(created) << created.error().full_text();
    EXPECT_EQ(new_runs(),
              (Runs{{"snapshot", "create", "--tags=backup-kind:files", "--tags=hoardline-trigger:manual",
                     "--tags=hoardline-profile:profile-1", "--json", "--no-progress", "--", source().string()}}));
    ASSERT_EQ(created->size(), 1u);
    const KopiaSnapshot& snapshot = created->front();
    EXPECT_FALSE(snapshot.id.empty());
    EXPECT_EQ(snapshot.source_path, source().string());
    EXPECT_EQ(snapshot.size, 11u + binary.size());
    EXPECT_EQ(snapshot.file_count, 2u);
    EXPECT_EQ(snapshot.folder, "/");
    EXPECT_EQ(snapshot.backup_kind, "files");
    EXPECT_EQ(snapshot.profile_id, "profile-1");
    EXPECT_EQ(snapshot.trigger, "manual");
    EXPECT_TRUE(snapshot.root_object_id);

    auto restored = temp_.path() / "restored";
    ASSERT_TRUE(
        restore_task(host(), snapshot.id, restored.string(), STANDIN_PASSWORD, target_, CancelledRestores{}, "key-1"));
    EXPECT_EQ(new_runs(), (Runs{{"restore", "--mode=local", "--no-progress", "--", snapshot.id, restored.string()}}));
    EXPECT_EQ(read_bytes(restored / "notes.txt"), "first file\n");
    EXPECT_EQ(read_bytes(restored / "deep" / "inner" / "blob.bin"), binary);

    ASSERT_TRUE(snapshot_delete_task(host(), snapshot.id, STANDIN_PASSWORD, target_));
    EXPECT_EQ(new_runs(), (Runs{{"snapshot", "delete", "--delete", "--", snapshot.id}}));
    EXPECT_EQ(snapshots_in_repository(), 0u);
    EXPECT_TRUE(cancelled_snapshot_delete_task(host(), snapshot.id, STANDIN_PASSWORD, target_))
        << "a snapshot already gone counts as deleted";
}

TEST_F(SnapshotTasks, SeveralSourcesGiveOneRecordEachInTheirOrder) {
    connect();
    write_bytes(source() / "b" / "two.txt", "22");
    write_bytes(source() / "a" / "one.txt", "1");
    auto created = create({(source() / "b").string(), (source() / "a").string()}, std::nullopt);
    ASSERT_TRUE(created) << created.error().full_text();
    EXPECT_EQ(new_runs(),
              (Runs{{"snapshot", "create", "--tags=backup-kind:files", "--tags=hoardline-trigger:manual", "--json",
                     "--no-progress", "--", (source() / "b").string(), (source() / "a").string()}}));
    ASSERT_EQ(created->size(), 2u);
    EXPECT_EQ((*created)[0].source_path, (source() / "b").string());
    EXPECT_EQ((*created)[0].size, 2u);
    EXPECT_EQ((*created)[1].source_path, (source() / "a").string());
    EXPECT_NE((*created)[0].id, (*created)[1].id);
    EXPECT_FALSE((*created)[0].profile_id);
    EXPECT_EQ(snapshots_in_repository(), 2u);
}

TEST_F(SnapshotTasks, AnIdThatLooksLikeAnOptionStaysAnId) {
    connect();
    ASSERT_TRUE(snapshot_delete_task(host(), "--all", STANDIN_PASSWORD, target_));
    EXPECT_EQ(new_runs(), (Runs{{"snapshot", "delete", "--delete", "--", "--all"}}));
}

struct OutputCase {
    const char* name;
    std::size_t sources;
    nlohmann::json fault;
    std::optional<std::string> failure; // none: one record with the id "abc" per source
    friend void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }
};

class SnapshotCreateOutput : public SnapshotTasks, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(SnapshotCreateOutput, IsReadAsOneSnapshotObjectPerSource) {
    std::vector<std::string> paths(GetParam().sources, source().string());
    auto fault = GetParam().fault;
    fault["cmd"] = "snapshot create";
    auto created = create(paths, std::nullopt, fault);
    if (GetParam().failure) {
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().message(), *GetParam().failure);
        return;
    }
    ASSERT_TRUE(created) << created.error().full_text();
    ASSERT_EQ(created->size(), GetParam().sources);
    for (const auto& snapshot : *created) {
        EXPECT_EQ(snapshot.id, "abc");
    }
}

const std::string INVALID = "Kopia returned invalid snapshot JSON";
const std::string INCOMPLETE = "Kopia snapshot metadata was incomplete";

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotCreateOutput,
    ::testing::Values(
        OutputCase{"BlankLinesAround", 1, {{"exit", 0}, {"stdout", "\n\n  {\"id\":\"abc\"}  \n\n"}}, std::nullopt},
        OutputCase{"OneObjectPerSource",
                   2,
                   {{"exit", 0}, {"stdout", "{\"id\":\"abc\"}\n{\"id\":\"abc\",\"x\":\"}\"}"}},
                   std::nullopt},
        OutputCase{"TwoValuesForOneSource", 1, {{"exit", 0}, {"stdout", "{\"id\":\"abc\"}{\"id\":\"abc\"}"}}, INVALID},
        OutputCase{"FewerValuesThanSources", 2, {{"exit", 0}, {"stdout", "{\"id\":\"abc\"}"}}, INVALID},
        OutputCase{"TrailingText", 1, {{"exit", 0}, {"stdout", "{\"id\":\"abc\"} done"}}, INVALID},
        OutputCase{"CutShort", 1, {{"exit", 0}, {"stdout", "{\"id\":\"abc\""}}, INVALID},
        OutputCase{"NothingPrinted", 1, {{"exit", 0}, {"stdout", ""}}, INVALID},
        OutputCase{"NoId", 1, {{"exit", 0}, {"stdout", "{\"source\":{\"path\":\"/x\"}}"}}, INCOMPLETE},
        OutputCase{"EmptyId", 1, {{"exit", 0}, {"stdout", "{\"id\":\"\"}"}}, INCOMPLETE},
        OutputCase{"KopiaFailed",
                   1,
                   {{"exit", 1}, {"stderr", "ERROR cannot snapshot\n"}},
                   "Kopia snapshot create failed: ERROR cannot snapshot"}),
    [](const auto& info) { return std::string(info.param.name); });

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
    fault["exit"] = 1;
    auto task = GetParam().cancelled_cleanup ? cancelled_snapshot_delete_task : snapshot_delete_task;
    auto deleted = task(host(fault), "k123", STANDIN_PASSWORD, target_);
    if (GetParam().failure) {
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error().message(), *GetParam().failure);
    } else {
        EXPECT_TRUE(deleted) << deleted.error().message();
    }
}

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
