/*
 * Checks how maintenance_task runs Kopia when the repository's maintenance belongs to another
 * user. A refusal that speaks of the designated user makes the task read user and host from the
 * connection file, set itself as owner and run once more; other failures end it at the first run.
 * The tests prove this by comparing the runs made. new_runs() hands out what was started since its
 * last call, so tests that connect first call it once to discard those runs.
 */
#include "kopia/kopia_errors.hpp"
#include "kopia/maintenance_task.hpp"
#include "kopia/repository_tasks.hpp"
#include "support/testing/standin_fixture.hpp"

#include <ostream>

namespace hoardline {
namespace {

using test_support::STANDIN_PASSWORD;
using Args = std::vector<std::string>;
using Runs = std::vector<Args>;

// Compared as a whole list, so an added, missing or moved argument fails the tests.
const Args RUN{"maintenance", "run", "--full", "--no-progress"};

class MaintenanceTask : public test_support::StandinFixture {
protected:
    Status maintain(const std::optional<nlohmann::json>& fault = std::nullopt) {
        return maintenance_task(host(fault), STANDIN_PASSWORD, target_);
    }

    // Plays another machine: the connection file names a different Kopia user.
    void become(std::string_view username) {
        // Needs the file a connect has written. Only the username changes, so the new identity
        // keeps the old hostname.
        auto config = nlohmann::json::parse(test_support::read_bytes(config_file()));
        config["username"] = username;
        test_support::write_bytes(config_file(), config.dump());
    }
};

TEST_F(MaintenanceTask, TakesOverOwnershipOnceWhenAnotherUserHoldsIt) {
    ASSERT_TRUE(repository_connect_task(host(), target_, STANDIN_PASSWORD, std::nullopt, true));
    // Run under the first identity, so that the next user finds the maintenance already owned.
    ASSERT_TRUE(maintain());
    new_runs();
    auto config = nlohmann::json::parse(test_support::read_bytes(config_file()));
    become("second-machine");

    ASSERT_TRUE(maintain());
    std::string owner = "--owner=second-machine@" + config["hostname"].get<std::string>();
    // The first run is refused, the takeover names user@host from the connection file, and the
    // second run succeeds.
    EXPECT_EQ(new_runs(), (Runs{RUN, {"maintenance", "set", owner, "--no-progress"}, RUN}));
    ASSERT_TRUE(maintain());
    EXPECT_EQ(new_runs(), (Runs{RUN})) << "the new owner runs without a takeover";
}

TEST_F(MaintenanceTask, ARefusalAfterTheTakeoverIsReportedWithoutAThirdRun) {
    ASSERT_TRUE(repository_connect_task(host(), target_, STANDIN_PASSWORD, std::nullopt, true));
    new_runs();
    // The fault hits both maintenance runs but not the "maintenance set" between them, which gives
    // three runs in all. The capitals here and the "Designated User" used further down show that
    // case does not matter.
    nlohmann::json refuse{
        {"cmd", "maintenance run"}, {"exit", 1}, {"stderr", "ERROR maintenance must be run by DESIGNATED USER: x@y\n"}};
    auto result = maintain(refuse);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), MAINTENANCE_OWNER_MISMATCH);
    EXPECT_EQ(new_runs().size(), 3u);
}

struct ConfigCase {
    const char* name;
    // Written byte for byte, which lets a case hold text that is not valid UTF-8 or JSON.
    std::optional<std::string> config; // none: no file at all
    std::string expected;
    friend void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.name; }
};

class MaintenanceOwnerConfig : public MaintenanceTask, public ::testing::WithParamInterface<ConfigCase> {};

// No connect comes first, so the connection file is exactly what the case wrote, or absent.
TEST_P(MaintenanceOwnerConfig, AnUnusableConfigEndsBeforeAnyOwnershipRun) {
    if (GetParam().config) {
        test_support::write_bytes(config_file(), *GetParam().config);
    }
    auto result = maintain(nlohmann::json{{"cmd", "maintenance run"}, {"exit", 1}, {"stderr", "Designated User"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), GetParam().expected);
    // A single run: neither the takeover nor the second attempt may start without a usable owner.
    EXPECT_EQ(new_runs(), (Runs{RUN}));
}

// The cases follow the checks in order: readable as UTF-8, valid JSON without repeated keys, then
// username, then hostname. An array is valid JSON and so fails at the username; an empty or
// numeric username counts as missing.
INSTANTIATE_TEST_SUITE_P(
    Cases, MaintenanceOwnerConfig,
    ::testing::Values(
        ConfigCase{"Missing", std::nullopt, "Failed to read Kopia repository config"},
        ConfigCase{"NotUtf8", "{\"username\":\"\xff\"}", "Failed to read Kopia repository config"},
        ConfigCase{"NotJson", "username=ann", "Invalid Kopia repository config"},
        ConfigCase{"DuplicateKey", R"({"username":"a","username":"b","hostname":"h"})",
                   "Invalid Kopia repository config"},
        ConfigCase{"Array", R"(["ann","pc"])", "Kopia repository username is missing"},
        ConfigCase{"EmptyUsername", R"({"username":"","hostname":"pc"})", "Kopia repository username is missing"},
        ConfigCase{"UsernameNotText", R"({"username":7,"hostname":"pc"})", "Kopia repository username is missing"},
        ConfigCase{"NoHostname", R"({"username":"ann"})", "Kopia repository hostname is missing"}),
    [](const auto& info) { return std::string(info.param.name); });

// There is no connection file here, so an attempt to read it would have replaced Kopia's own error
// with the config one.
TEST_F(MaintenanceTask, AnotherFailureNeverReadsTheConfig) {
    auto result = maintain(nlohmann::json{{"cmd", "maintenance run"}, {"exit", 1}, {"stderr", "ERROR disk full\n"}});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "Kopia maintenance run failed: ERROR disk full");
    EXPECT_EQ(new_runs(), (Runs{RUN}));
}

} // namespace
} // namespace hoardline
