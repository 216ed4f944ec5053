#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_runner.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/kopia_texts.hpp"
#include "support/testing/standin_fixture.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <thread>

namespace hoardline {
namespace {

using test_support::TempFolder;

// Used by each run that names no other password, so a repository made by one call opens in the
// next.
constexpr const char* PASSWORD = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The Kopia runner against the stand-in, on a drive vault in a temporary folder.
class KopiaStandinRun : public ::testing::Test {
protected:
    KopiaHost host(std::optional<std::string> fault = std::nullopt) const {
        KopiaHost h{KOPIA_STANDIN_BIN, std::nullopt, temp_.path() / "data", {{"PATH", "/usr/bin:/bin"}}};
        h.environment["HOARDLINE_STANDIN_LOG"] = log().string();
        if (fault) {
            h.environment["HOARDLINE_STANDIN_FAULT"] = *fault;
        }
        return h;
    }

    Result<KopiaOutput> run(const std::vector<std::string>& args, std::string_view password = PASSWORD) const {
        return run_kopia(host(), args, password, vault_);
    }

    // Create and connect differ only in the verb, so both mean the same vault folder.
    std::vector<std::string> create_args(const char* verb) const {
        return {"repository", verb, "filesystem", "--path=" + (temp_.path() / "vault").string()};
    }

    // Reads the log again on each call, so it can be polled while a run is still going.
    std::vector<nlohmann::json> log_records() const { return test_support::invocation_log_records(log()); }

    std::filesystem::path log() const { return temp_.path() / "invocations.log"; }

    // Must stay above vault_, whose initialiser reads its path; members are built in the order
    // they are declared.
    TempFolder temp_;
    RepoSession vault_{"backup", "vault-7f3a", "", (temp_.path() / "vault").string(), std::nullopt, "",
                       "",       "",           0,  (temp_.path() / "vault").string()};
};

TEST_F(KopiaStandinRun, CreateThenListWithConfigFileFirstAndNoStorageKeys) {
    auto created = run(create_args("create"));
    ASSERT_TRUE(created) << created.error().full_text();
    ASSERT_EQ(created->exit_code, 0u) << created->stderr_bytes;
    auto listed = run({"snapshot", "list", "--all", "--json"});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->exit_code, 0u) << listed->stderr_bytes;
    EXPECT_EQ(nlohmann::json::parse(listed->stdout_bytes), nlohmann::json::array());

    auto config = kopia_config_file(temp_.path() / "data", vault_);
    EXPECT_TRUE(std::filesystem::exists(config));
    for (const auto& record : log_records()) {
        // Only start records are checked here for arguments and environment.
        if (record["event"] != "start") {
            continue;
        }
        EXPECT_EQ(record["args"][0], "--config-file");
        EXPECT_EQ(record["args"][1], config.string());
        EXPECT_EQ(record["env"], (nlohmann::json{"KOPIA_CACHE_DIRECTORY", "KOPIA_LOG_DIR", "KOPIA_PASSWORD"}));
    }
}

TEST_F(KopiaStandinRun, MissingRepositoryIsRecognised) {
    // A drive vault's folder is there (the program checks that first) but holds no repository.
    std::filesystem::create_directories(temp_.path() / "vault");
    auto out = run(create_args("connect"));
    ASSERT_TRUE(out);
    // Without a failing exit code kopia_failure_error would give no error to check.
    ASSERT_NE(out->exit_code, 0u);
    EXPECT_TRUE(is_repository_missing_error(out->stderr_bytes));
    auto error = kopia_failure_error(*out, "repository connect");
    ASSERT_TRUE(error);
    // A missing repository has no coded text of its own: the message is the ordinary failure with
    // Kopia's line in it.
    EXPECT_EQ(error->message(),
              "Kopia repository connect failed: " + test_support::kopia_text("NotInitializedOnConnect"));
}

TEST_F(KopiaStandinRun, WrongKeyGivesTheKeyMismatchText) {
    // This creates the repository with the default password, so that the "ff" below is a wrong key
    // and not a missing repository.
    ASSERT_EQ(run(create_args("create")).value().exit_code, 0u);
    auto out = run({"snapshot", "list", "--all", "--json"}, "ff");
    ASSERT_TRUE(out);
    auto error = kopia_failure_error(*out, "snapshot list");
    ASSERT_TRUE(error);
    // The step's label is not in the message, because the coded text replaces the whole of it.
    EXPECT_EQ(error->message(), REPOSITORY_KEY_MISMATCH);
}

TEST_F(KopiaStandinRun, FiftyMegabytesOfErrorOutputArriveWhole) {
    // With its line break each line is 1024 bytes; repeated 51200 times that makes 52428800, the
    // 50 megabytes expected below.
    std::string line(1023, 'e');
    auto fault = nlohmann::json{{"cmd", "snapshot list"}, {"stderr", line + "\n"}, {"repeat", 51200}, {"exit", 0}};
    // Never asked to stop; it only makes the runner take the path that watches for one.
    std::stop_source never;
    auto out = run_kopia_cancellable(host(fault.dump()), {"snapshot", "list", "--all", "--json"}, PASSWORD, vault_,
                                     KopiaRunControl{never.get_token(), {}});
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(out->stderr_bytes.size(), 50u * 1024 * 1024);
}

TEST_F(KopiaStandinRun, SignOutStopsAKopiaThatIgnoresSigterm) {
    auto fault = nlohmann::json{{"cmd", "snapshot create"}, {"hang", true}, {"ignoreSigterm", true}};
    std::stop_source stop;
    std::optional<Result<KopiaOutput>> out;
    std::thread runner([&] {
        out.emplace(run_kopia_cancellable(host(fault.dump()), {"snapshot", "create", "/tmp", "--json"}, PASSWORD,
                                          vault_, KopiaRunControl{stop.get_token(), {}}));
    });
    EXPECT_TRUE(test_support::eventually([&] { return !log_records().empty(); }));
    stop.request_stop();
    runner.join();
    // The outer check is that the thread stored a result, the inner one that this result is an
    // error.
    ASSERT_TRUE(out && !*out);
    EXPECT_EQ(out->error().message(), "BACKUP_CANCELLED: Kopia backup stopped (process status: signal: 9 (SIGKILL))");
    auto records = log_records();
    ASSERT_EQ(records.size(), 1u) << "a killed run logs its start and no end";
    EXPECT_EQ(records[0]["event"], "start");
}

} // namespace
} // namespace hoardline
