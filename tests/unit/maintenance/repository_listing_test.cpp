#include "kopia/session_caches.hpp"
#include "operations/engine_gates.hpp"
#include "runtime/engine_lock.hpp"
#include "unit/maintenance/engine_commands_fixture.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

using test_support::EngineTest;

// Builds one catalogue entry. A null profile leaves "profileId" out altogether instead of writing
// a JSON null.
fake::Json entry(const char* id, const char* folder, const char* kind, const char* profile) {
    fake::Json e = {{"id", id},          {"sourcePath", "/data"}, {"startTime", "2026-03-01T10:00:00Z"},
                    {"size", 5},         {"fileCount", 1},        {"folder", folder},
                    {"backupKind", kind}};
    if (profile != nullptr) {
        e["profileId"] = profile;
    }
    return e;
}

using ListSnapshots = EngineTest;

TEST_F(ListSnapshots, ReturnsTheWholeCatalogueInTheServicesOrder) {
    // The ids stand in the order 3, 1, 2, so sorting them either way would show in the checks
    // below.
    ASSERT_TRUE(fake_->set_manifest(account_.service_id, fake::Json::array({
                                                             entry("s-3", "/work", "files", "p-1"),
                                                             entry("s-1", "/", "database", nullptr),
                                                             entry("s-2", "/photos", "files", "p-2"),
                                                         })));
    auto answer = call("cmd_kopia_list_snapshots");
    ASSERT_TRUE(answer.ok) << answer.body;
    auto listed = nlohmann::json::parse(answer.body);
    ASSERT_EQ(listed.size(), 3U);
    EXPECT_EQ(listed[0]["id"], "s-3");
    EXPECT_EQ(listed[1]["id"], "s-1");
    EXPECT_EQ(listed[1]["backupKind"], "database");
    EXPECT_EQ(listed[2]["folder"], "/photos");
    EXPECT_EQ(listed[0]["profileId"], "p-1");
    // The whole answer came from the service; Kopia was not started.
    EXPECT_TRUE(kopia_runs().empty());
}

TEST_F(ListSnapshots, AnEmptyCatalogueListsAsAnEmptyArrayEvenWithTheVaultLocked) {
    // The list needs a signed-in account but not the master key. No catalogue was set for this
    // account, so it is empty.
    lock_vault();
    auto answer = call("cmd_kopia_list_snapshots");
    ASSERT_TRUE(answer.ok) << answer.body;
    EXPECT_EQ(answer.body, "[]");
}

TEST_F(ListSnapshots, SignedOutFailsWithoutSendingAnything) {
    sign_out();
    // Drops what the set-up may have sent, so the check below sees this call's requests only.
    fake_->clear_requests();
    auto answer = call("cmd_kopia_list_snapshots");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, "Not authenticated");
    EXPECT_TRUE(fake_->requests().empty());
}

// A catalogue body that is valid JSON but not a usable list of snapshots.
struct BadCatalogue {
    const char* name;
    const char* body;
};

class UnreadableCatalogue : public EngineTest, public ::testing::WithParamInterface<BadCatalogue> {};

TEST_P(UnreadableCatalogue, FailsAsAWhole) {
    // Status 200 makes the body the only thing wrong, so the error must come from reading it.
    fake_->script_route("GET", "/backup/kopia-manifest", fake::RouteScript{.status = 200, .body = GetParam().body});
    auto answer = call("cmd_kopia_list_snapshots");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, "Invalid kopia snapshot manifest");
}

// The last case puts a complete entry before one that lacks its size. The good one must not be
// returned alone, since a shortened list would look like lost backups.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableCatalogue,
    ::testing::Values(
        BadCatalogue{"Object", R"({"id":"s-1"})"}, BadCatalogue{"Number", "7"}, BadCatalogue{"Null", "null"},
        BadCatalogue{"EntryWithoutSize",
                     R"([{"id":"s-1","sourcePath":"/a","startTime":"2026-03-01T10:00:00Z","size":1,"fileCount":1},)"
                     R"({"id":"s-2","sourcePath":"/a","startTime":"2026-03-01T10:00:00Z","fileCount":1}])"}),
    [](const ::testing::TestParamInfo<BadCatalogue>& info) { return std::string(info.param.name); });

using WarmRepository = EngineTest;

TEST_F(WarmRepository, TwiceMakesOneSessionRequestAndOneConnect) {
    auto first = call("cmd_warm_repository");
    ASSERT_TRUE(first.ok) << first.body;
    EXPECT_EQ(first.body, "null");
    auto second = call("cmd_warm_repository");
    ASSERT_TRUE(second.ok) << second.body;
    // Both counts cover the two calls together: the first made the session and the connection, the
    // second made neither.
    EXPECT_EQ(session_requests(), 1U);
    EXPECT_EQ(kopia_runs_of("repository connect"), 1U);
}

TEST_F(WarmRepository, SignedOutFailsWithoutARequest) {
    // Clears the tokens and the master key together; the answer names the missing sign-in.
    sign_out();
    auto answer = call("cmd_warm_repository");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.body, "Sign in before starting a backup");
    EXPECT_EQ(session_requests(), 0U);
}

TEST_F(WarmRepository, VaultLockedFailsWithoutARequest) {
    // The account stays signed in here, so the missing master key alone has to stop the call
    // before the session request.
    lock_vault();
    auto answer = call("cmd_warm_repository");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(session_requests(), 0U);
    EXPECT_TRUE(kopia_runs().empty());
}

TEST_F(WarmRepository, RefusedAtOnceWhileTheEngineIsHeldExclusively) {
    // The permit is held until the test ends, so the engine is taken for the whole call.
    auto permit = app_.engine->lock->try_exclusive();
    ASSERT_TRUE(permit);
    auto answer = call("cmd_warm_repository");
    EXPECT_FALSE(answer.ok);
    // The call returns the busy message while the permit is still held: it does not wait for the
    // engine to become free.
    EXPECT_EQ(answer.body, ENGINE_BUSY);
    EXPECT_EQ(session_requests(), 0U);
}

TEST_F(WarmRepository, AfterSignOutAndSignInTheNextWarmUpRequestsAgain) {
    ASSERT_TRUE(call("cmd_warm_repository").ok);
    // What a session change does to the caches.
    clear_session_caches(*app_.engine->session_caches);
    // Issues new tokens and raises the generation, as a real sign-in would.
    sign_in();
    ASSERT_TRUE(call("cmd_warm_repository").ok);
    // One request before the caches were cleared and one after; a count of 1 would mean the old
    // session was used again.
    EXPECT_EQ(session_requests(), 2U);
}

} // namespace
} // namespace hoardline
