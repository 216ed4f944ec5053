// Backup profiles through the host on the real Kopia, on the host's hand clock: runs started now and by the
// schedule, pruned to the profile's retention count; a profile whose source folder is gone.

#include "real_engine_fixture.hpp"

namespace hoardline::real_kopia {
namespace {

using test_support::write_bytes;

// One minute before the 08:01 that create_profile schedules, so moving the clock on by 60 seconds
// lands exactly on the due time. Change one of the two alone and the ticks in both tests no longer
// meet the schedule.
constexpr const char* START = "2026-06-01T08:00:00+00:00";

class RealProfiles : public RealEngineTest {
protected:
    void SetUp() override {
        RealEngineTest::SetUp();
        // A failed ASSERT in the base SetUp only returns from that function; without this check
        // the host would start although its storage or service never came up.
        if (HasFatalFailure()) {
            return;
        }
        start_signed_in_on_hand_clock(START);
    }

    // Answers the new profile's id, or "" with the failure recorded: ASSERT cannot be used in a
    // function that returns a value.
    std::string create_profile(const std::string& name, const fs::path& source, std::int64_t retention) const {
        auto made = invoke_ok("cmd_create_profile", {{"name", name},
                                                     {"sourcePath", source.string()},
                                                     {"schedule", R"({"times":["08:01"],"intervalDays":1})"},
                                                     {"retention", retention},
                                                     {"folder", nullptr},
                                                     {"vaultId", nullptr}});
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? (*made)["id"].get<std::string>() : "";
    }

    fs::path make_source(const std::string& name) const {
        const fs::path root = folder_.path() / "sources" / name;
        write_bytes(root / "report.txt", "quarterly figures\n");
        write_bytes(root / "sub" / "notes.md", "# notes\n");
        return root;
    }
};

TEST_F(RealProfiles, RunsNowAndOnScheduleArePrunedToTheRetentionCount) {
    const fs::path source = make_source("Reports");
    // Two runs by hand fill the retention count of 2, so the scheduled third run has to prune
    // exactly one.
    const std::string id = create_profile("Reports", source, 2);

    std::vector<std::string> runs;
    for (int run = 0; run < 2; ++run) {
        write_bytes(source / "report.txt", "quarterly figures, take " + std::to_string(run) + "\n");
        auto ran = invoke_ok("cmd_run_profile_backup", {{"profileId", id}});
        ASSERT_TRUE(ran) << ran.error().full_text();
        // Kept in run order, so that runs[0] is the one to be pruned later and runs[1] the one to
        // stay.
        runs.push_back(ran->get<std::string>());
    }
    EXPECT_EQ(vault_snapshots(), (std::set<std::string>(runs.begin(), runs.end())));

    // Opened before the clock moves, so that the stream is already listening when the scheduled
    // run's pruning sets off the cleanup awaited below.
    auto events = open_events();
    ASSERT_TRUE(events);
    // The clock reaches the schedule's time; the host answers once the run that came due has ended.
    auto now = test_support::advance_host_clock(*host_, 60);
    ASSERT_TRUE(now) << now.error().full_text();
    EXPECT_EQ(*now, "2026-06-01T08:01:00+00:00");
    auto listed = test_support::listed_profile(*host_, id);
    ASSERT_TRUE(listed) << listed.error().full_text();
    const Json& ran = *listed;
    EXPECT_EQ(ran["last_run"], "2026-06-01T08:01:00+00:00");
    EXPECT_EQ(ran["next_run"], "2026-06-02T08:01:00+00:00");
    EXPECT_EQ(ran["schedule_state"], "scheduled");

    const Json catalogue = fake_->manifest(account_.service_id);
    ASSERT_EQ(catalogue.size(), 2u) << catalogue;
    // No command answers the scheduled run's id, so it is picked out of the catalogue by its
    // trigger.
    std::set<std::string> kept;
    std::string scheduled;
    for (const Json& entry : catalogue) {
        kept.insert(entry["id"].get<std::string>());
        EXPECT_EQ(entry["profileId"], id);
        EXPECT_EQ(entry["folder"], "/Reports");
        if (entry["trigger"] == "scheduled") {
            scheduled = entry["id"];
        }
    }
    EXPECT_FALSE(scheduled.empty()) << catalogue;
    EXPECT_EQ(kept, (std::set<std::string>{runs[1], scheduled})) << "the oldest run was pruned";
    EXPECT_EQ(vault_snapshots(), kept) << "the repository holds exactly what the catalogue lists";
    // Pruning asks for a storage cleanup, which runs Kopia's maintenance over the repository.
    EXPECT_EQ(cleanup_outcome(*events).first, "complete");
    // Asked again after the cleanup: maintenance must leave the kept snapshots in place.
    EXPECT_EQ(vault_snapshots(), kept);
}

TEST_F(RealProfiles, AProfileWhoseSourceFolderIsGoneFailsWithItsErrorAndSavesNothing) {
    const fs::path source = make_source("Gone");
    const std::string id = create_profile("Gone", source, 0);
    // Removed only once the profile exists, so that the run meets the missing folder, not the
    // profile's creation.
    fs::remove_all(source);

    auto ran = invoke("cmd_run_profile_backup", {{"profileId", id}});
    // The outer result says whether the host answered at all, the inner one whether the command
    // succeeded; a refusal is an answer holding an error.
    ASSERT_TRUE(ran) << ran.error().full_text();
    // The streamed value() is evaluated only when the assertion fails, which is just when there is
    // a value to print.
    ASSERT_FALSE(ran->has_value()) << ran->value();
    EXPECT_EQ(ran->error(), "Source path does not exist: " + source.string());

    auto now = test_support::advance_host_clock(*host_, 60);
    ASSERT_TRUE(now) << now.error().full_text();
    auto listed = test_support::listed_profile(*host_, id);
    ASSERT_TRUE(listed) << listed.error().full_text();
    const Json& failed = *listed;
    // The due run fails too, yet the tick itself succeeds; the profile is set aside at once, with
    // no retry counted.
    EXPECT_EQ(failed["schedule_state"], "needs_attention");
    EXPECT_EQ(failed["last_error_code"], "source_missing");
    EXPECT_EQ(failed["retry_count"], 0);
    EXPECT_TRUE(fake_->manifest(account_.service_id).empty());
    // The order matters: vault_snapshots() fails the test when no repository session was ever
    // asked for, so that case has to be settled first.
    EXPECT_TRUE(fake_->repo_sessions().empty() || vault_snapshots().empty());

    // A backup given the path directly, without a profile: here the missing folder is reported by
    // Kopia, not by the check that answered the profile's run.
    auto quick = invoke("cmd_kopia_backup", {{"sourcePath", source.string()}});
    ASSERT_TRUE(quick) << quick.error().full_text();
    ASSERT_FALSE(quick->has_value()) << quick->value();
    // Kopia's own words for a source it cannot find reach the user.
    EXPECT_TRUE(quick->error().starts_with("Kopia snapshot create failed: ")) << quick->error();
    EXPECT_NE(quick->error().find("unable to get local filesystem entry"), std::string::npos) << quick->error();
    // Asked without the guard used above, so this also requires that the direct backup opened a
    // repository session.
    EXPECT_TRUE(vault_snapshots().empty());
}

} // namespace
} // namespace hoardline::real_kopia
