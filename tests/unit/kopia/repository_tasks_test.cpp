#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_step.hpp"
#include "kopia/repository_args.hpp"
#include "kopia/repository_tasks.hpp"
#include "support/testing/standin_fixture.hpp"

#include <filesystem>
#include <ostream>
#include <stop_token>
#include <sys/stat.h>

namespace hoardline {
namespace {

using test_support::STANDIN_PASSWORD;
using Args = std::vector<std::string>;
using Runs = std::vector<Args>;

class RepositoryTasks : public test_support::StandinFixture {
protected:
    // The writer flag decides whether a missing repository may be created and the policy set;
    // target_.mode is separate, and the tests for readers set it themselves.
    Status connect(bool writer, const std::optional<nlohmann::json>& fault = std::nullopt,
                   std::string_view password = STANDIN_PASSWORD) {
        return repository_connect_task(host(fault), target_, password, std::nullopt, writer);
    }

    // Built with the program's own argument functions, so it proves which runs were made and not
    // how the arguments read; one test below spells them out.
    Args connect_args(const char* verb) const { return repository_args(verb, s3_repository_args(target_)); }
    // A restore's connection keeps no copy of what it reads: no content cache at all.
    Args reader_connect_args() const {
        Args args = connect_args("connect");
        args.emplace_back("--content-cache-size-mb=0");
        return args;
    }
    // The variables every run of the session started with.
    std::vector<nlohmann::json> started_env() const {
        // Reads the whole log and not just the newest runs, so results add up over a test. End
        // records are skipped.
        std::vector<nlohmann::json> env;
        for (const auto& record : log_records()) {
            if (record["event"] == "start") {
                env.push_back(record["env"]);
            }
        }
        return env;
    }
    // The managed vault's maintenance is the program's own, never Kopia's automatic one after a write.
    static Args managed_policy_args(bool created) {
        // Last in the list, as the runs are compared in order.
        Args args = reliability_policy_args(created);
        args.emplace_back("--no-auto-maintenance");
        return args;
    }
};

TEST_F(RepositoryTasks, WriterCreatesAMissingRepositoryThenAppliesThePolicyWithCompression) {
    ASSERT_TRUE(connect(true)) << "first backup to an empty bucket";
    // The first connect fails because nothing is there yet, which leads to the create; the policy
    // then includes compression because the repository is new.
    EXPECT_EQ(new_runs(), (Runs{connect_args("connect"), connect_args("create"), managed_policy_args(true)}));
    // Written out in full once, since the helper uses the same functions as the task.
    EXPECT_EQ(connect_args("connect"),
              (Args{"repository", "connect", "s3", "--bucket=vault-bucket", "--endpoint=s3.test.local",
                    "--prefix=users/42/", "--region=us-east-1", "--no-persist-credentials", "--no-check-for-updates"}));
    // Names without values: the log is compared with the names of the variables alone. The list is
    // exact, so a further variable reaching the child would fail the test.
    const nlohmann::json writer_env{"AWS_ACCESS_KEY_ID",     "AWS_REGION",    "AWS_SECRET_ACCESS_KEY",
                                    "KOPIA_CACHE_DIRECTORY", "KOPIA_LOG_DIR", "KOPIA_PASSWORD"};
    // One equal entry for each of the three runs.
    EXPECT_EQ(started_env(), std::vector<nlohmann::json>(3, writer_env));
    for (const auto& dir : {data_dir() / "kopia", data_dir() / "kopia" / "repositories"}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        // The mask drops the file type bits; what remains must give access to the owner and no one
        // else.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
    // The password goes to Kopia through the environment and must not be left in the connection
    // file.
    auto config = test_support::read_bytes(config_file());
    EXPECT_EQ(config.find(STANDIN_PASSWORD), std::string::npos);
    // Told not to, Kopia arranges no update checks beside its connection file.
    EXPECT_FALSE(std::filesystem::exists(config_file().string() + ".update-info.json"));

    ASSERT_TRUE(connect(true)) << "the same bucket later";
    // With the repository already there, no create follows and the policy is set again without the
    // compression flag, which belongs to a new repository.
    EXPECT_EQ(new_runs(), (Runs{connect_args("connect"), managed_policy_args(false)}));
    target_.mode = "restore";
    ASSERT_TRUE(connect(false)) << "a reader only connects";
    EXPECT_EQ(new_runs(), (Runs{reader_connect_args()}));
    // Kopia 0.23.1 crashes on a read when a cache folder is named to a connection without a cache.
    EXPECT_EQ(started_env().back(), (nlohmann::json{"AWS_ACCESS_KEY_ID", "AWS_REGION", "AWS_SECRET_ACCESS_KEY",
                                                    "KOPIA_LOG_DIR", "KOPIA_PASSWORD"}));
}

TEST_F(RepositoryTasks, ReaderNeverCreatesAMissingRepository) {
    target_.mode = "restore";
    // Nothing has been created in this test, so the connect meets empty storage and Kopia's own
    // message is passed on behind the step's label.
    auto connected = connect(false);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message(), "Kopia repository connect failed: error connecting to repository: "
                                           "repository not initialized in the provided storage");
    EXPECT_EQ(new_runs(), (Runs{reader_connect_args()}));
}

// Once the key is wrong Kopia says "invalid repository password" on every command, connect or not.
TEST_F(RepositoryTasks, AWrongKeyIsTheKeyMismatchOnEveryCommand) {
    // Creates the repository under the right password, so that the wrong one later has something
    // to be refused by.
    ASSERT_TRUE(connect(true));
    new_runs();
    // Runs a single step directly, without the connect in front of it, to show that the mismatch
    // is recognised in a step other than connect.
    auto policy = run_kopia_step(host(), reliability_policy_args(false), "not-the-account-key", target_, std::nullopt,
                                 "backup reliability policy");
    ASSERT_FALSE(policy);
    EXPECT_EQ(policy.error().message(), REPOSITORY_KEY_MISMATCH);

    auto connected = connect(true, std::nullopt, "not-the-account-key");
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message(), REPOSITORY_KEY_MISMATCH);
    // One policy run and one connect: the refusal must not be taken for a missing repository,
    // which would lead a writer to create one.
    EXPECT_EQ(new_runs(), (Runs{reliability_policy_args(false), connect_args("connect")}))
        << "a refused password creates nothing";
}

struct FailureCase {
    const char* name;
    nlohmann::json fault;
    std::string expected;
    // Counts the failing run too, and so shows that no step follows a failure.
    std::size_t runs;
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

class RepositoryConnectFailure : public RepositoryTasks, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(RepositoryConnectFailure, EachStepHasItsLabel) {
    // Connects as a writer to empty storage, so each of the three steps can be reached.
    auto connected = connect(true, GetParam().fault);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().message(), GetParam().expected);
    EXPECT_EQ(new_runs().size(), GetParam().runs);
}

// The run counts follow the sequence: a fault at connect ends it after 1, at create after 2, at
// the policy after 3. In "quota\r\nexceeded\n" both line break characters become spaces and the
// last one is trimmed, hence the double space. The wrong-password words match in any case, while a
// bad checksum stays an ordinary connect failure.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepositoryConnectFailure,
    ::testing::Values(
        FailureCase{"ConnectRefused",
                    {{"cmd", "repository connect"}, {"exit", 1}, {"stderr", "ERROR access denied\n"}},
                    "Kopia repository connect failed: ERROR access denied",
                    1},
        FailureCase{"CreateFails",
                    {{"cmd", "repository create"}, {"exit", 1}, {"stderr", "ERROR quota\r\nexceeded\n"}},
                    "Kopia repository create failed: ERROR quota  exceeded",
                    2},
        FailureCase{"PolicyFailsAfterCreate",
                    {{"cmd", "policy set"}, {"exit", 1}, {"stderr", "ERROR no policy\n"}},
                    "Kopia backup reliability policy failed: ERROR no policy",
                    3},
        FailureCase{"WrongKeyWordsBecomeTheKeyMismatch",
                    {{"cmd", "repository connect"}, {"exit", 1}, {"stderr", "ERROR Invalid Repository Password\n"}},
                    "REPOSITORY_KEY_MISMATCH: This backup repository cannot be decrypted with the current account "
                    "key. No backup data was changed.",
                    1},
        FailureCase{"DamagedDataIsNoKeyMismatch",
                    {{"cmd", "repository connect"}, {"exit", 1}, {"stderr", "invalid checksum at p1 offset 0\n"}},
                    "Kopia repository connect failed: invalid checksum at p1 offset 0",
                    1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RepositoryTasks, SignOutStopsTheRunningStepAndAnAlreadyCancelledOperationStartsNothing) {
    std::stop_source stop;
    // Requested before the call, so the task must refuse before its first process.
    stop.request_stop();
    auto refused =
        repository_connect_task(host(), target_, STANDIN_PASSWORD, KopiaRunControl{stop.get_token(), {}}, true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "BACKUP_CANCELLED: Backup stopped because the user signed out");
    EXPECT_TRUE(new_runs().empty());

    // A stop source cannot be reset once a stop was requested, so the second half needs its own.
    std::stop_source signing_out;
    nlohmann::json hang{{"cmd", "policy set"}, {"hang", true}, {"stderr", "ready\n"}};
    // Empty until the worker has written it, and read after the join, so no lock is needed.
    std::optional<Status> result;
    std::thread worker([&] {
        result = repository_connect_task(host(hang), target_, STANDIN_PASSWORD,
                                         KopiaRunControl{signing_out.get_token(), {}}, true);
    });
    // Nothing was created above, so connect and create come first and the hanging policy step is
    // the third start. Stopping earlier would hit one of the other steps.
    wait_for_starts(3);
    signing_out.request_stop();
    worker.join();
    ASSERT_TRUE(result && !*result);
    // Differs from the text above: here a process was running, so the message tells how it ended.
    EXPECT_EQ(result->error().message(),
              "BACKUP_CANCELLED: Kopia backup stopped (process status: signal: 9 (SIGKILL))");
}

} // namespace
} // namespace hoardline
