#include "kopia/maintenance_task.hpp"
#include "kopia/repository_tasks.hpp"
#include "kopia/restore_task.hpp"
#include "kopia/snapshot_tasks.hpp"
#include "runtime/manual_time.hpp"
#include "support/testing/process_gone.hpp"
#include "support/testing/standin_fixture.hpp"

#include <csignal>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <signal.h>

namespace hoardline {
namespace {

using test_support::STANDIN_PASSWORD;

// One kind of Kopia run that hangs: the run as the engine starts it, and how it must end at its time limit.
struct LimitCase {
    // Becomes the last part of the test's name through the generator at the end of the table, so
    // it must be unique there and made of characters GoogleTest accepts in a name.
    const char* name;
    // Goes into the fault's "cmd" field and must be the command that the case's task runs, or the
    // run would not hang.
    const char* hung_command;
    // Returns a plain Status so that tasks with different result types fit one table; the control
    // it receives carries the manual clock and must be passed on to the task.
    std::function<Status(const KopiaHost&, const RepoSession&, KopiaRunControl)> run;
    // Also the step by which the test moves the clock, so a value below the task's real limit
    // would need more than one look to end the run.
    std::chrono::minutes limit;
    // Compared as the whole message, so it also pins the unit: six hours must read as 360 minutes.
    const char* failure;
    // GoogleTest finds this by argument-dependent lookup and prints the name in place of the
    // struct's raw bytes.
    friend void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }
};

// Uses WithParamInterface and not TestWithParam because the fixture already brings in
// ::testing::Test, which must not be inherited twice.
class KopiaTimeLimit : public test_support::StandinFixture, public ::testing::WithParamInterface<LimitCase> {};

// The clock moves only when the test moves it: each step is a whole limit, so the run is killed at the first
// look after its start whenever its watch began.
TEST_P(KopiaTimeLimit, AHungRunIsKilledWithItsOwnText) {
    // Connects as a writer with no fault, which creates the repository that the later commands
    // need.
    ASSERT_TRUE(repository_connect_task(host(), target_, STANDIN_PASSWORD, std::nullopt, true));
    // wait_for_starts takes a total over the whole log, so the connect's own runs are counted
    // first. A new repository takes three (connect, create, policy), which makes the hung run the
    // fourth start.
    const std::size_t connect_runs = new_runs().size();
    auto clock = std::make_shared<ManualClock>();
    const nlohmann::json hang{{"cmd", GetParam().hung_command}, {"hang", true}, {"stderr", "ready\n"}};
    // No stop is ever requested on this source, so a cancel cannot be what ends the run.
    std::stop_source never;
    // The async policy is needed: a deferred call would not begin until get(), and the zero-length
    // waits below would never see it ready. The lambda borrows locals by reference, which holds
    // because the future is declared after them and its destructor waits for the thread.
    auto ended = std::async(std::launch::async, [&] {
        return GetParam().run(host(hang), target_, KopiaRunControl{never.get_token(), {}, clock, std::nullopt});
    });
    // Until the hung process has logged its start, the last record belongs to the connect, and the
    // fallback kill below would take the wrong pid.
    wait_for_starts(connect_runs + 1);
    // Each look moves the clock by one whole limit and then polls without waiting. With a limit of
    // 2 minutes, a watch that began at minute 2 is due at minute 4, which the next step reaches.
    const bool killed = test_support::eventually([&] {
        clock->advance(GetParam().limit);
        return ended.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready;
    });
    // The assertion below leaves the test, and the future's destructor would then block for as
    // long as the hung process lives.
    if (!killed) {
        // Never stopped: end the run here so that the suite can go on.
        ::kill(log_records().back()["pid"].get<int>(), SIGKILL);
    }
    ASSERT_TRUE(killed) << "the run outlived its time limit";
    Status result = ended.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), GetParam().failure);
    // A run that finishes by itself logs a further record, so a start in last place shows that the
    // process was cut off.
    auto records = log_records();
    ASSERT_EQ(records.back()["event"], "start") << "a killed run logs no end";
}

// The maintenance and delete texts name just the operation, while the list and connect texts name
// the bucket and endpoint. The generator turns each case's name into the test's suffix.
INSTANTIATE_TEST_SUITE_P(
    Runs, KopiaTimeLimit,
    ::testing::Values(
        LimitCase{"Maintenance", "maintenance run",
                  [](const KopiaHost& host, const RepoSession& target, KopiaRunControl control) {
                      return maintenance_task(host, STANDIN_PASSWORD, target, std::move(control));
                  },
                  std::chrono::hours(6), "Kopia maintenance did not finish within 360 minutes"},
        LimitCase{"SnapshotDelete", "snapshot delete",
                  [](const KopiaHost& host, const RepoSession& target, KopiaRunControl control) {
                      return snapshot_delete_watched_task(host, "k123", STANDIN_PASSWORD, target, std::move(control));
                  },
                  std::chrono::minutes(30), "Kopia snapshot delete did not finish within 30 minutes"},
        LimitCase{"SnapshotList", "snapshot list",
                  [](const KopiaHost& host, const RepoSession& target, KopiaRunControl control) -> Status {
                      // The answer itself is dropped and the error alone is kept. Had the list
                      // succeeded, the empty Status would fail the test's check for an error.
                      auto present = snapshot_in_repository(host, "k123", STANDIN_PASSWORD, target, std::move(control));
                      if (!present) {
                          return fail(std::move(present.error()));
                      }
                      return {};
                  },
                  std::chrono::minutes(2),
                  "The storage bucket vault-bucket at https://s3.test.local did not answer within 2 minutes (Kopia "
                  "snapshot list)"},
        LimitCase{"RepositoryConnect", "repository connect",
                  [](const KopiaHost& host, const RepoSession& target, KopiaRunControl control) {
                      // The last argument asks for a reader's connection, which makes a single
                      // connect run and neither creates a repository nor sets a policy.
                      return repository_connect_task(host, target, STANDIN_PASSWORD, std::move(control), false);
                  },
                  std::chrono::minutes(2),
                  "The storage bucket vault-bucket at https://s3.test.local did not answer within 2 minutes (Kopia "
                  "repository connect)"}),
    [](const auto& info) { return std::string(info.param.name); });

// An upload or a restore that hangs reports no progress: it is stopped at its stall limit, in real time, with the
// storage named, and its Kopia is gone.
struct StallCase {
    const char* name;
    const char* hung_command;
    // The folder is the source of the upload in one case and the target of the restore in the
    // other.
    std::function<Status(const KopiaHost&, const RepoSession&, const std::string& folder)> run;
    // The words the message uses for the run, kept apart from the command that selects the fault.
    const char* what;
    friend void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }
};

class KopiaStalledRuns : public test_support::StandinFixture, public ::testing::WithParamInterface<StallCase> {};

TEST_P(KopiaStalledRuns, AHungRunIsStoppedNamingTheStorage) {
    ASSERT_TRUE(repository_connect_task(host(), target_, STANDIN_PASSWORD, std::nullopt, true));
    KopiaHost hung = host(nlohmann::json{{"cmd", GetParam().hung_command}, {"hang", true}, {"stderr", "ready\n"}});
    // Short enough for a test in real time. The expected text still says "1 seconds", so a limit
    // of 300 ms must not be shown as 0.
    hung.stall_limit = std::chrono::milliseconds(300);
    Status result = GetParam().run(hung, target_, (temp_.path() / "out").string());
    ASSERT_FALSE(result);
    EXPECT_EQ(
        result.error().message(),
        fmt::format("The storage bucket vault-bucket at https://s3.test.local stopped answering: Kopia {} made no "
                    "progress for 1 seconds",
                    GetParam().what));
    // The error alone would not show that the child ended; a process left behind would outlive the
    // test.
    EXPECT_TRUE(test_support::process_gone(log_records().back()["pid"].get<int>()));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, KopiaStalledRuns,
    ::testing::Values(StallCase{"SnapshotCreate", "snapshot create",
                                [](const KopiaHost& host, const RepoSession& target,
                                   const std::string& folder) -> Status {
                                    // The default control brings neither a clock nor a stop
                                    // request, which leaves the host's stall limit to end the run.
                                    auto run = snapshot_create_task(host, {folder}, "manual", std::nullopt, "run-1",
                                                                    STANDIN_PASSWORD, target, KopiaRunControl{});
                                    // The task reports through an optional failure inside its
                                    // result, which is turned into the Status the table expects.
                                    return run.failure ? fail(std::move(*run.failure)) : Status{};
                                },
                                "snapshot create"},
                      StallCase{"Restore", "restore",
                                [](const KopiaHost& host, const RepoSession& target, const std::string& folder) {
                                    return restore_task(host, "k0ffee", folder, STANDIN_PASSWORD, target,
                                                        KopiaRunControl{});
                                },
                                "restore"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
