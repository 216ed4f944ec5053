// The managed vault's housekeeping through the host on the real Kopia: the maintenance a backup runs first when
// the service asks for it, a full maintenance on demand, a requested storage cleanup, the warm-up and the
// listing. Each maintenance shows in the repository as a new run of Kopia's snapshot garbage collection; a run
// on demand takes maintenance over from another machine's Kopia.

#include "real_engine_fixture.hpp"

namespace hoardline::real_kopia {
namespace {

using test_support::eventually;
using test_support::write_bytes;

// Maintenance is proved by comparison: a test reads the start times of the recorded runs of this
// task, lets the program act, and looks for one that was not there. Events, the service's job
// reports and the snapshot ids are checked beside it, so that a run is seen to be announced,
// reported and harmless to the backups. The baseline must be read after any earlier maintenance
// and just before the step under test. The parameterized test at the end instead holds the storage
// relay and signs out while Kopia hangs on it.
constexpr const char* FULL_MAINTENANCE_TASK = "snapshot-gc";

class RealMaintenance : public RealEngineTest {
protected:
    fs::path make_source() const {
        const fs::path root = folder_.path() / "sources" / "ledger";
        write_bytes(root / "2026.csv", "date,amount\n2026-01-01,12\n");
        write_bytes(root / "sub" / "receipts.txt", "paid\n");
        return root;
    }

    // A failure is recorded without ending the test, since googletest's ASSERT macros work only in
    // functions returning void. The caller then gets an empty id.
    std::string back_up(const fs::path& source) const {
        auto backed_up = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/"}});
        EXPECT_TRUE(backed_up) << backed_up.error().full_text();
        return backed_up ? backed_up->get<std::string>() : "";
    }

    // Whether the repository records a full maintenance that `before` did not hold.
    bool ran_full_maintenance_since(const std::vector<std::string>& before) const {
        // Looks for a new start time instead of comparing counts: with A and B before and A, B and
        // C now, C makes it true. With an empty baseline one recorded run is enough.
        return std::ranges::any_of(maintenance_runs(FULL_MAINTENANCE_TASK), [&](const std::string& start) {
            return std::ranges::find(before, start) == before.end();
        });
    }

    // Who the repository says runs its maintenance ("user@host").
    std::string maintenance_owner() const {
        auto info = vault().run({"maintenance", "info", "--json"});
        EXPECT_TRUE(info) << (info ? "" : info.error().full_text());
        // Parsing without exceptions turns malformed output into a value that is no object. That,
        // a failed command and an absent owner all give an empty string.
        const Json parsed = Json::parse(info.value_or("{}"), nullptr, false);
        return parsed.is_object() ? parsed.value("owner", "") : "";
    }

    std::size_t succeeded_maintenance_jobs() const {
        // Counts over the whole life of the fake service, so the expected number grows from 1 to 2
        // within a test. A report without one of the fields counts as no match.
        return std::ranges::count_if(fake_->job_reports(), [](const fake::PostedRecord& report) {
            return report.body.value("kind", "") == "maintenance" && report.body.value("status", "") == "succeeded";
        });
    }

    // Keeps the order of arrival and drops events of other names, so that a test can compare the
    // complete sequence.
    static std::vector<std::pair<std::string, std::string>> cleanup_events(const std::vector<HostEvent>& events) {
        std::vector<std::pair<std::string, std::string>> seen;
        for (const HostEvent& event : events) {
            if (event.name == "storage-cleanup") {
                seen.emplace_back(event.payload["status"], event.payload["message"]);
            }
        }
        return seen;
    }
};

TEST_F(RealMaintenance, ABackupMaintainsTheRepositoryFirstWhenAskedAndARunOnDemandTakesMaintenanceOver) {
    start_signed_in_host();
    const fs::path source = make_source();
    const std::string first = back_up(source);

    // Read after the first backup, so that no maintenance up to then can pass for the one the
    // second backup must run.
    const auto before_backup = maintenance_runs(FULL_MAINTENANCE_TASK);
    ASSERT_TRUE(fake_->script_retention(account_.service_id, {{.maintenance_recommended = true}}));
    // Opened before the backup starts, as its first cleanup event comes before the upload.
    auto events = open_events();
    ASSERT_TRUE(events);
    write_bytes(source / "2026.csv", "date,amount\n2026-01-01,12\n2026-01-02,30\n");
    const std::string second = back_up(source);
    EXPECT_EQ(cleanup_outcome(*events).first, "complete");
    EXPECT_EQ(cleanup_events(events->events()), (std::vector<std::pair<std::string, std::string>>{
                                                    {"running", "Optimizing repository storage before backup…"},
                                                    {"complete", "Repository optimization completed"}}));
    EXPECT_TRUE(ran_full_maintenance_since(before_backup));
    EXPECT_EQ(vault_snapshots(), (std::set<std::string>{first, second}));
    EXPECT_EQ(catalogue_ids(), (std::set<std::string>{first, second}));
    // Awaited, because the service may receive the report after the backup has answered.
    EXPECT_TRUE(eventually([&] { return succeeded_maintenance_jobs() == 1; }));

    // Maintenance owned by another machine's Kopia: the run on demand takes it over and then runs.
    const std::string program_owner = maintenance_owner();
    // Two failed readings would both be empty and would pass the comparison of owners below.
    ASSERT_FALSE(program_owner.empty());
    auto handed = vault().write({"maintenance", "set", "--owner=someone@elsewhere"});
    ASSERT_TRUE(handed) << handed.error().full_text();
    ASSERT_EQ(maintenance_owner(), "someone@elsewhere");
    // A new baseline: the run made by the second backup is already recorded and would satisfy the
    // older one.
    const auto before_run = maintenance_runs(FULL_MAINTENANCE_TASK);
    auto maintained = invoke_ok("cmd_kopia_maintenance", Json::object());
    ASSERT_TRUE(maintained) << maintained.error().full_text();
    EXPECT_TRUE(maintained->is_null()) << *maintained;
    EXPECT_EQ(maintenance_owner(), program_owner);
    EXPECT_TRUE(ran_full_maintenance_since(before_run));
    EXPECT_TRUE(eventually([&] { return succeeded_maintenance_jobs() == 2; }));
    EXPECT_EQ(vault_snapshots(), (std::set<std::string>{first, second})) << "maintenance keeps every snapshot";
}

TEST_F(RealMaintenance, WarmUpListingAndARequestedStorageCleanup) {
    start_signed_in_host();
    auto warmed = invoke_ok("cmd_warm_repository", Json::object());
    ASSERT_TRUE(warmed) << warmed.error().full_text();
    EXPECT_TRUE(warmed->is_null()) << *warmed;
    ASSERT_EQ(fake_->repo_sessions().size(), 1u);
    EXPECT_TRUE(vault_snapshots().empty()) << "the warm-up made the repository";
    auto again = invoke_ok("cmd_warm_repository", Json::object());
    ASSERT_TRUE(again) << again.error().full_text();

    const fs::path source = make_source();
    const std::string key = back_up(source);
    // Still 1 after two warm-ups and a backup, so neither the second warm-up nor the backup asked
    // for another session.
    EXPECT_EQ(fake_->repo_sessions().size(), 1u) << "the backup used the warmed session";
    auto listed = invoke_ok("cmd_kopia_list_snapshots", Json::object());
    ASSERT_TRUE(listed) << listed.error().full_text();
    ASSERT_TRUE(listed->is_array() && listed->size() == 1) << *listed;
    EXPECT_EQ((*listed)[0]["id"], key);
    EXPECT_EQ((*listed)[0]["sourcePath"], source.string());
    EXPECT_EQ((*listed)[0]["folder"], "/");
    EXPECT_EQ((*listed)[0]["backupKind"], "files");
    // Read from Kopia's own summary of the snapshot.
    EXPECT_EQ((*listed)[0]["fileCount"], 2);
    // The two files hold 26 and 5 bytes, so the size is 31: contents only, with nothing added for
    // the subfolder.
    EXPECT_EQ((*listed)[0]["size"],
              fs::file_size(source / "2026.csv") + fs::file_size(source / "sub" / "receipts.txt"));
    EXPECT_TRUE((*listed)[0]["rootObjectId"].is_string() && !(*listed)[0]["rootObjectId"].get<std::string>().empty())
        << (*listed)[0];
    EXPECT_EQ(*listed, fake_->manifest(account_.service_id)) << "the listing is the service's catalogue";

    const auto before = maintenance_runs(FULL_MAINTENANCE_TASK);
    auto events = open_events();
    ASSERT_TRUE(events);
    auto scheduled = invoke_ok("cmd_schedule_storage_cleanup", Json::object());
    ASSERT_TRUE(scheduled) << scheduled.error().full_text();
    EXPECT_EQ(*scheduled, "scheduled");
    // Asked again while the first cleanup is outstanding, it starts no second one: the event list
    // below has a single pending, running and complete. Asked once more after completion, the
    // answer is a cooldown.
    auto twice = invoke_ok("cmd_schedule_storage_cleanup", Json::object());
    ASSERT_TRUE(twice) << twice.error().full_text();
    EXPECT_EQ(*twice, "running");
    EXPECT_EQ(cleanup_outcome(*events),
              (std::pair<std::string, std::string>{"complete", "Storage cleanup completed. Usage is refreshing…"}));
    EXPECT_EQ(cleanup_events(events->events()), (std::vector<std::pair<std::string, std::string>>{
                                                    {"pending", "Deleted storage is queued for safe cleanup"},
                                                    {"running", "Reclaiming deleted storage…"},
                                                    {"complete", "Storage cleanup completed. Usage is refreshing…"}}));
    EXPECT_TRUE(ran_full_maintenance_since(before));
    EXPECT_EQ(vault_snapshots(), std::set<std::string>{key});
    auto cooled = invoke_ok("cmd_schedule_storage_cleanup", Json::object());
    ASSERT_TRUE(cooled) << cooled.error().full_text();
    EXPECT_EQ(*cooled, "cooldown");
}

// Engine work held on its storage: Kopia never ends by itself, and a sign-out must stop it.
struct HeldWorkCase {
    const char* name;
    const char* command;
    // The words by which the test recognises the Kopia process this command starts.
    std::vector<std::string> kopia_words;
    // googletest finds this by argument-dependent lookup and shows the case's name in its messages
    // instead of the raw bytes of the struct.
    friend void PrintTo(const HeldWorkCase& c, std::ostream* os) { *os << c.name; }
};

class RealHeldWork : public RealMaintenance, public ::testing::WithParamInterface<HeldWorkCase> {
protected:
    RealHeldWork() { storage_route_ = StorageRoute::Relayed; }
};

TEST_P(RealHeldWork, IsStoppedBySignOutWhichThenSucceeds) {
    start_signed_in_host();
    const std::string id = back_up(make_source());
    ASSERT_FALSE(id.empty());
    // Held only after the backup is done, which needs the storage itself and gives the deletion
    // its target.
    relay_->hold();
    // Runs on its own thread because the command cannot answer while the relay holds. The id is
    // captured by value, since a failed assertion can leave the test body before the thread ends.
    running_ = std::async(std::launch::async, [this, id] {
        // The string_view makes this a comparison of text; two plain char pointers would be
        // compared by address.
        return invoke(GetParam().command,
                      std::string_view(GetParam().command) == "cmd_delete_backup" ? Json{{"key", id}} : Json::object());
    });
    // Signing out before Kopia runs would leave no process to stop, and the pid is what the
    // sign-out is checked against.
    auto kopia = wait_for_kopia(GetParam().kopia_words);
    ASSERT_TRUE(kopia) << "Kopia started";

    Result<CommandOutcome> signed_out = sign_out_stopping(*kopia);
    ASSERT_TRUE(signed_out && *signed_out) << (signed_out ? signed_out->error() : signed_out.error().full_text());
    // Neither maintenance nor a deletion counts as a cancelled backup, although the stopped
    // command itself fails with BACKUP_CANCELLED.
    EXPECT_EQ(**signed_out, Json({{"cancelledBackups", 0}}));
    EXPECT_TRUE(failure_of_running().starts_with("BACKUP_CANCELLED: "));
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{id}) << "nothing was deleted";
}

// The case's name ends the test's name, as in
// Cases/RealHeldWork.IsStoppedBySignOutWhichThenSucceeds/Deletion, so it must be unique and made
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, RealHeldWork,
                         ::testing::Values(HeldWorkCase{"Maintenance", "cmd_kopia_maintenance", {"maintenance", "run"}},
                                           HeldWorkCase{"Deletion", "cmd_delete_backup", {"snapshot", "delete"}}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline::real_kopia
