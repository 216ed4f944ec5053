/*
 * Sends the maintenance and retention commands through the dispatcher and compares the answer with
 * three traces: the job reports posted to the fake service, the Kopia processes that ran, and the
 * state of the engine lock. Maintenance needs the exclusive permit, so several tests hold a shared
 * permit to keep it queued and act in the meantime. The retention tests first make real entries
 * with a backup helper, then compare the service's catalogue with Kopia's own snapshot list, which
 * must agree after each successful call. Reports arrive in the background, so a test waits for the
 * final one before judging a job.
 */
#include "catalogue/server_manifest.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/session_caches.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "maintenance/storage_cleanup.hpp"
#include "operations/backup_context.hpp"
#include "operations/engine_gates.hpp"
#include "operations/engine_work.hpp"
#include "operations/repository_connection.hpp"
#include "runtime/engine_lock.hpp"
#include "unit/maintenance/engine_commands_fixture.hpp"

#include <algorithm>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <stop_token>
#include <thread>

namespace hoardline {
namespace {

using test_support::EngineTest;
using test_support::eventually;

// A text member, or "" when absent or not a text (reports write absent values as null).
std::string text_of(const fake::Json& body, const char* key) {
    auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Adds two things to the common engine fixture: a probe that tells when maintenance is queued for
// the lock, and a filtered view of the job reports posted so far.
class EngineMaintenance : public EngineTest {
protected:
    // True once someone waits for the exclusive permit: shared permits are refused from then on.
    bool writer_waiting() const { return !app_.engine->lock->try_shared().has_value(); }

    // Starts cmd_kopia_maintenance while the caller holds a shared permit, and waits until it queues.
    void start_maintenance_behind_running_work(test_support::AnswerSlot& slot) {
        // The answer goes to a slot because it cannot come while the caller holds its shared
        // permit; a blocking call from the same thread would never return.
        Dispatcher(registry_, app_).invoke("cmd_kopia_maintenance", "{}", slot.reply());
        // A successful probe takes a shared permit only as a temporary and gives it back at once,
        // so polling does not itself hold maintenance up. Callers must already hold a permit, or
        // maintenance could pass through the lock without ever being seen waiting.
        ASSERT_TRUE(eventually([this] { return writer_waiting(); }));
    }

    // Each call reads the posted reports afresh and returns copies, so a later call may hold more
    // entries than an earlier one.
    std::vector<fake::Json> maintenance_reports() const {
        std::vector<fake::Json> reports;
        for (const auto& posted : fake_->job_reports()) {
            if (text_of(posted.body, "kind") == "maintenance") {
                reports.push_back(posted.body);
            }
        }
        return reports;
    }
    // Waits (bounded) for the job's final report: reports go out in the background and may arrive in any
    // order, so it is the one whose status is not "running", wherever it landed.
    fake::Json final_report() const {
        fake::Json last;
        // The result of the wait is dropped on purpose: on a timeout `last` stays empty, and the
        // caller's own comparison of status or error code is what fails.
        eventually([&] {
            for (const fake::Json& report : maintenance_reports()) {
                if (text_of(report, "status") != "running") {
                    last = report;
                    return true;
                }
            }
            return false;
        });
        return last;
    }
};

TEST_F(EngineMaintenance, RunsFullMaintenanceAndReportsAnAutomaticJob) {
    auto answer = call("cmd_kopia_maintenance");
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, "null");
    EXPECT_EQ(kopia_runs_of("maintenance run"), 1U);

    fake::Json last = final_report();
    EXPECT_EQ(text_of(last, "status"), "succeeded");
    EXPECT_EQ(text_of(last, "stage"), "completed");
    EXPECT_EQ(text_of(last, "trigger"), "automatic");
    std::vector<std::string> phases;
    for (const auto& report : maintenance_reports()) {
        phases.push_back(text_of(report, "stage"));
    }
    // The stages are looked up by presence and not by position, since reports may land out of
    // order.
    EXPECT_NE(std::find(phases.begin(), phases.end(), "repository_connect"), phases.end());
    EXPECT_NE(std::find(phases.begin(), phases.end(), "maintenance_run"), phases.end());
    EXPECT_TRUE(app_.engine->lock->try_exclusive().has_value()); // released
}

// Storage keys that expire while a maintenance still runs.
class ShortKeysMaintenance : public EngineMaintenance {
protected:
    // Set in the constructor because GoogleTest runs it before SetUp, so the short lifetime is in
    // place before the fixture is set up.
    ShortKeysMaintenance() { repo_session_lifetime_ = std::chrono::seconds(3); }
};

// A maintenance stopped when its keys expire goes on with renewed keys, as one job.
TEST_F(ShortKeysMaintenance, AMaintenanceThatOutlastsItsKeysGoesOnWithNewKeys) {
    // The first maintenance run hangs, so it can end only by being stopped; this makes the expiry
    // of the keys the event that decides the test.
    set_kopia_fault(nlohmann::json::array({{{"cmd", "maintenance run"}, {"hang", true}}}));
    test_support::AnswerSlot slot;
    Dispatcher(registry_, app_).invoke("cmd_kopia_maintenance", "{}", slot.reply());
    // The fault may be cleared only after the first run has started. Cleared sooner, that run
    // would finish normally and no renewal would happen.
    ASSERT_TRUE(eventually([&] { return kopia_runs_of("maintenance run") == 1; }));
    // Counted once the first run is under way, so its own connection is already included and the
    // one extra request expected below is the renewal.
    const std::size_t sessions = session_requests();
    set_kopia_fault(nlohmann::json::array());

    auto answer = slot.wait();
    ASSERT_TRUE(answer.ok) << answer.body;
    // The hung run and its successor make two Kopia processes.
    EXPECT_EQ(kopia_runs_of("maintenance run"), 2U);
    EXPECT_EQ(session_requests(), sessions + 1);
    EXPECT_EQ(text_of(final_report(), "status"), "succeeded");
    // Two processes must still look like one job from outside: a stopped first run that posted its
    // own final status would raise this count to 2.
    std::size_t finished = 0;
    for (const auto& report : maintenance_reports()) {
        finished += text_of(report, "status") != "running" ? 1 : 0;
    }
    EXPECT_EQ(finished, 1U) << "one job";
}

TEST_F(EngineMaintenance, WaitsForRunningWorkAndRefusesNewSharedWorkMeanwhile) {
    // Stands in for a running backup: it holds the shared permit that keeps maintenance from
    // getting the exclusive one.
    auto backup = app_.engine->lock->try_shared();
    ASSERT_TRUE(backup);
    test_support::AnswerSlot maintenance;
    start_maintenance_behind_running_work(maintenance);

    // Both commands get well-formed arguments, so the refusal can only come from the waiting
    // writer and not from argument checks.
    for (auto [name, args] :
         {std::pair{"cmd_warm_repository", "{}"}, std::pair{"cmd_kopia_set_retention", R"({"keepLatest":3})"}}) {
        auto refused = call(name, args);
        EXPECT_FALSE(refused.ok) << name;
        EXPECT_EQ(refused.body, ENGINE_BUSY) << name;
    }
    // The refused commands must leave the queued maintenance as it was: unanswered, and with no
    // Kopia process started before the permit is granted.
    EXPECT_FALSE(maintenance.answered());
    EXPECT_EQ(kopia_runs_of("maintenance run"), 0U);

    // The permit has to go before the wait, since maintenance cannot answer while it is held.
    backup.reset();
    auto done = maintenance.wait();
    EXPECT_TRUE(done.ok) << done.body;
    EXPECT_EQ(kopia_runs_of("maintenance run"), 1U);
}

TEST_F(EngineMaintenance, FailedConnectionReportsTheJobFailedAndFreesTheEngine) {
    // Only the session route fails; the report route still works, so the failure of the job can be
    // observed.
    fake_->script_route("POST", "/repo/session", fake::RouteScript{.status = 503, .body = "down"});
    auto answer = call("cmd_kopia_maintenance");
    EXPECT_FALSE(answer.ok);
    // The message is put together from the code, its standard reason and the body: 503, "Service
    // Unavailable" and "down".
    EXPECT_EQ(answer.body, "Repo session failed: 503 Service Unavailable \u2014 down");
    // A final report is expected even though Kopia was never connected, so the failure path must
    // close the job as well as answer the caller.
    EXPECT_EQ(text_of(final_report(), "errorCode"), "operation_failed");
    EXPECT_TRUE(app_.engine->lock->try_exclusive().has_value());
}

TEST_F(EngineMaintenance, AccountChangedWhileWaitingFailsAndReportsNoJob) {
    auto backup = app_.engine->lock->try_shared();
    ASSERT_TRUE(backup);
    test_support::AnswerSlot maintenance;
    start_maintenance_behind_running_work(maintenance);
    // Signing in again replaces the session that the queued command started with, even though
    // nobody signed out first.
    sign_in(); // a new session meanwhile

    backup.reset();
    auto answer = maintenance.wait();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, ACCOUNT_CHANGED_BEFORE_OPERATION);
    // No report and no session request means the account is compared after the permit is granted
    // but before the job is announced or the repository contacted.
    EXPECT_TRUE(maintenance_reports().empty());
    EXPECT_EQ(session_requests(), 0U);
}

// Gives the tests two independent views of the same snapshots, the service's catalogue and Kopia's
// repository. Both lists of ids come back sorted, so they can be compared directly whatever order
// the entries were stored in.
class SetRetention : public EngineMaintenance {
protected:
    // A snapshot of `source` made by Kopia and entered into the catalogue, as a backup leaves it.
    KopiaSnapshot back_up(const std::filesystem::path& source) {
        auto context = signed_in_backup_context(*app_.state);
        // EXPECT is used here because GoogleTest's ASSERT macros return without a value and so
        // cannot be used in a function that returns one.
        EXPECT_TRUE(context);
        auto connected = connect_repository(app_, *context, "backup", std::nullopt, nullptr);
        EXPECT_TRUE(connected) << connected.error().full_text();
        // Nobody requests a stop on this source; it only supplies the token that the run control
        // needs.
        std::stop_source never;
        auto made = snapshot_create_task(kopia_host(app_), {source.string()}, "manual", std::nullopt, "run-1",
                                         connected->password.view(), connected->session,
                                         KopiaRunControl{never.get_token(), {}});
        EXPECT_FALSE(made.failure) << made.failure->full_text();
        EXPECT_EQ(made.saved.size(), 1U);
        KopiaSnapshot record = made.saved.front();
        // The catalogue entry follows the snapshot, so the catalogue does not name one that Kopia
        // has yet to make. The edit is given the engine's manifest lock, the same one the
        // application holds for this purpose.
        EXPECT_TRUE(add_manifest_snapshot(context->api_client, *app_.engine->manifest_lock, record, std::nullopt));
        return record;
    }

    std::filesystem::path source(const char* name) const {
        auto dir = temp_.path() / "sources" / name;
        std::filesystem::create_directories(dir);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Kopia reads it. Repeated backups of one source see the same content.
        std::ofstream(dir / "file.txt") << name;
        return dir;
    }

    std::vector<std::string> catalogue_ids() const {
        std::vector<std::string> ids;
        for (const auto& entry : fake_->manifest(account_.service_id)) {
            ids.push_back(entry["id"]);
        }
        std::ranges::sort(ids);
        return ids;
    }

    std::vector<std::string> repository_ids() {
        auto context = signed_in_backup_context(*app_.state);
        auto connected = connect_repository(app_, *context, "backup", std::nullopt, nullptr);
        EXPECT_TRUE(connected) << connected.error().full_text();
        // Asks Kopia itself, over a fresh connection, so the result does not depend on what the
        // catalogue claims. With --all the list is not limited to the current user and host.
        auto listed = run_kopia(kopia_host(app_), {"snapshot", "list", "--all", "--json"}, connected->password.view(),
                                connected->session);
        EXPECT_TRUE(listed && listed->exit_code == 0);
        std::vector<std::string> ids;
        for (const auto& snapshot : nlohmann::json::parse(listed->stdout_bytes)) {
            ids.push_back(snapshot["id"]);
        }
        std::ranges::sort(ids);
        return ids;
    }

    // Lets a test tell whether a retention call looked at the catalogue at all, even when it
    // changed nothing.
    std::size_t catalogue_reads() const { return fake_->requests("GET", "/backup/kopia-manifest").size(); }
};

// Kopia would apply a keep-latest count at every snapshot, per source, deleting snapshots the catalogue still
// lists. The count is applied through the catalogue instead, and Kopia's own policy keeps everything.
TEST_F(SetRetention, PrunesEverySourceThroughTheCatalogueAndNothingBehindItsBack) {
    auto docs = source("docs");
    auto photos = source("photos");
    std::vector<std::string> doc_ids;
    doc_ids.reserve(3);
    for (int i = 0; i < 3; ++i) {
        doc_ids.push_back(back_up(docs).id);
    }
    std::string photo = back_up(photos).id;

    auto applied = call("cmd_kopia_set_retention", R"({"keepLatest":1})");
    ASSERT_TRUE(applied.ok) << applied.body;
    EXPECT_EQ(applied.body, "null");
    // With a count of 1, three snapshots of docs shrink to the last one made, index 2, and the
    // single photo snapshot stays. Counting across sources instead would have left only the photo.
    std::vector<std::string> kept{doc_ids[2], photo};
    std::ranges::sort(kept);
    EXPECT_EQ(catalogue_ids(), kept);
    EXPECT_EQ(repository_ids(), kept);
    // Four snapshots less the two kept leaves two deletions, each a Kopia run of its own.
    EXPECT_EQ(kopia_runs_of("snapshot delete"), 2U);

    // Later backups of the same source keep every snapshot the catalogue lists.
    std::string later = back_up(docs).id;
    // The docs source now has two snapshots against a count of 1, and both must stay: a backup
    // alone trims nothing until retention is applied again.
    kept.push_back(later);
    std::ranges::sort(kept);
    EXPECT_EQ(catalogue_ids(), kept);
    EXPECT_EQ(repository_ids(), kept);
}

TEST_F(SetRetention, ARepeatOfTheSameCountDoesNothingUntilTheSessionChanges) {
    auto docs = source("docs");
    back_up(docs);
    back_up(docs);
    auto first = call("cmd_kopia_set_retention", R"({"keepLatest":1})");
    ASSERT_TRUE(first.ok) << first.body;
    // The deletion started a storage reclaim, which holds the engine exclusively while it runs.
    ASSERT_TRUE(test_support::eventually([&] { return !app_.engine->storage_cleanup->running(); }));
    // The baseline is taken after the first application, so its own catalogue reads do not count
    // below.
    const std::size_t reads = catalogue_reads();
    back_up(docs);
    auto repeat = call("cmd_kopia_set_retention", R"({"keepLatest":1})");
    ASSERT_TRUE(repeat.ok) << repeat.body;
    EXPECT_EQ(catalogue_reads(), reads + 1) << "only the backup's own catalogue edit";
    // The kept snapshot and the new one are both still there, which shows the repeat was answered
    // without pruning.
    EXPECT_EQ(catalogue_ids().size(), 2U);

    clear_session_caches(*app_.engine->session_caches); // a workspace switch
    sign_in();
    auto after_switch = call("cmd_kopia_set_retention", R"({"keepLatest":1})");
    ASSERT_TRUE(after_switch.ok) << after_switch.body;
    // After the caches are cleared and a new session begins, the same count is applied afresh and
    // cuts the two entries to one.
    EXPECT_EQ(catalogue_ids().size(), 1U);
}

TEST_F(SetRetention, ZeroAndTheLargestCountDeleteNothing) {
    auto docs = source("docs");
    back_up(docs);
    back_up(docs);
    // The backups above ran Kopia too, so the check below compares against this number and not
    // against zero.
    const std::size_t runs = kopia_runs().size();
    // Zero must not be taken as "keep none". The other value is 2^32 - 1, the largest count
    // accepted; one more is refused as invalid.
    for (const char* count : {"0", "4294967295"}) {
        auto applied = call("cmd_kopia_set_retention", std::string(R"({"keepLatest":)") + count + "}");
        ASSERT_TRUE(applied.ok) << count << ": " << applied.body;
    }
    // Not even a listing or a connection may start Kopia for these counts.
    EXPECT_EQ(kopia_runs().size(), runs);
    EXPECT_EQ(catalogue_ids().size(), 2U);
}

TEST_F(SetRetention, AFailedDeletionIsReportedAndTriedAgainNextTime) {
    auto docs = source("docs");
    back_up(docs);
    back_up(docs);
    // The fault leaves the connection working and fails only the deletion, with a line break at
    // the end of its error text that the answer must not carry.
    set_kopia_fault({{"cmd", "snapshot delete"}, {"exit", 1}, {"stderr", "storage offline\n"}});
    auto failed = call("cmd_kopia_set_retention", R"({"keepLatest":1})");
    EXPECT_FALSE(failed.ok);
    EXPECT_EQ(failed.body, "Kopia snapshot delete failed: storage offline");
    ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());

    // The count equals that of the failed call, so a failure must not be remembered as applied;
    // otherwise this call would do nothing and both snapshots would remain.
    ASSERT_TRUE(call("cmd_kopia_set_retention", R"({"keepLatest":1})").ok);
    EXPECT_EQ(catalogue_ids().size(), 1U);
    EXPECT_EQ(repository_ids().size(), 1U);
}

TEST_F(SetRetention, InvalidCountsAreRefusedBeforeAnythingRuns) {
    // One value for each way to be wrong: negative, fractional, one above the 32-bit maximum, a
    // number given as text, and null.
    for (const char* value : {"-1", "1.5", "4294967296", "\"3\"", "null"}) {
        auto refused = call("cmd_kopia_set_retention", std::string(R"({"keepLatest":)") + value + "}");
        EXPECT_FALSE(refused.ok) << value;
        EXPECT_TRUE(refused.body.starts_with("invalid args `keepLatest` for command `cmd_kopia_set_retention`"))
            << refused.body;
    }
    EXPECT_EQ(session_requests(), 0U);
    EXPECT_TRUE(kopia_runs().empty());
}

} // namespace
} // namespace hoardline
