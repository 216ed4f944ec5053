#include "api/repository_requests.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/session_caches.hpp"
#include "operations/engine_work.hpp"
#include "operations/repository_connection.hpp"
#include "runtime/manual_time.hpp"
#include "support/testing/standin_fixture.hpp"
#include "unit/maintenance/engine_commands_fixture.hpp"

#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace hoardline {
namespace {

using test_support::EngineTest;
using test_support::eventually;

// Time that passes only while Kopia runs: each stand-in start moves it by 100 s, on top of a manual clock.
class KopiaTimedClock final : public Clock {
public:
    // The base clock is held by reference and has to outlive this one. The run counter is called
    // anew at each steady reading.
    KopiaTimedClock(const ManualClock& base, std::function<std::size_t()> runs) : base_(base), runs_(std::move(runs)) {}
    std::chrono::system_clock::time_point wall_now() const override { return base_.wall_now(); }
    // After three Kopia starts this reads 300 s ahead of the base. Wall time is passed through
    // unchanged, so only steady time shows the runs.
    std::chrono::steady_clock::time_point steady_now() const override {
        return base_.steady_now() + std::chrono::seconds(100) * static_cast<int>(runs_());
    }

private:
    const ManualClock& base_;
    std::function<std::size_t()> runs_;
};

// Adds short forms of the connect call to the engine fixture. An operation is passed only by the
// tests that cancel one; the others connect with none.
class RepositoryConnection : public EngineTest {
protected:
    // Reads the live sign-in at each call, so a test that needs an earlier generation must keep
    // its own copy from before the next sign_in.
    BackupContext context() {
        auto made = signed_in_backup_context(*app_.state);
        EXPECT_TRUE(made) << made.error().message();
        return *made;
    }

    Result<ConnectedRepository> connect(const BackupContext& ctx, std::string_view mode = "backup",
                                        const std::optional<std::string>& grant = std::nullopt,
                                        const BackupOperationPtr& operation = nullptr) {
        return connect_repository(app_, ctx, mode, grant, operation);
    }
    Result<ConnectedRepository> connect() { return connect(context()); }

    static BackupOperationPtr operation() { return std::make_shared<BackupOperation>("op-1", "Backup"); }

    // A restore grant for a catalogue entry of the fake's.
    std::optional<std::string> restore_grant() {
        EXPECT_TRUE(fake_->set_manifest(account_.service_id, fake::Json::array({{{"id", "snap-1"},
                                                                                 {"sourcePath", "/home/ann"},
                                                                                 {"startTime", "2026-01-01T00:00:00Z"},
                                                                                 {"size", 10},
                                                                                 {"fileCount", 1}}})));
        // The entry has to be in the fake's catalogue first, because the grant is asked for by its
        // id.
        auto grant = api_authorize_restore(context().api_client, "snap-1", 10);
        EXPECT_TRUE(grant && grant->grant_id) << (grant ? "no grant" : grant.error().full_text());
        return grant ? grant->grant_id : std::nullopt;
    }

    // Holds the session reply back so that another thread can act while the request is open.
    void delay_sessions(std::chrono::milliseconds delay) {
        fake_->script_route("POST", "/repo/session", fake::RouteScript{.delay = delay});
    }
};

TEST_F(RepositoryConnection, SecondCacheableConnectIsAnsweredFromTheCache) {
    auto first = connect();
    ASSERT_TRUE(first) << first.error().full_text();
    auto second = connect();
    ASSERT_TRUE(second) << second.error().full_text();

    EXPECT_EQ(second->session, first->session);
    EXPECT_EQ(second->password, context().encryption_key);
    // The second connect asked for no session, and the three runs below all belong to the first,
    // so a hit skips Kopia as well.
    EXPECT_EQ(session_requests(), 1U);
    // A new bucket: the writer creates the repository and applies the policy, once.
    EXPECT_EQ(kopia_runs(), (std::vector<std::string>{"repository connect", "repository create", "policy set"}));
}

TEST_F(RepositoryConnection, EntryLifetimeCountsFromTheSessionReplyNotFromTheEndOfTheKopiaConnect) {
    ManualClock base;
    // The session reply arrives before any Kopia run, at 0 s on this clock.
    KopiaTimedClock clock(base, [this] { return kopia_runs().size(); });
    ASSERT_TRUE(connect_repository(app_, context(), "backup", std::nullopt, nullptr, clock));
    ASSERT_EQ(kopia_runs().size(), 3U); // 300 s passed while Kopia connected

    // The fake's sessions last 900 s: reused while half of that is ahead, for 450 s after the reply.
    base.advance(std::chrono::seconds(449 - 300));
    // The clock reads 149 + 300 = 449 s after the reply, one second inside the limit. The hit
    // starts no Kopia, so the clock does not jump again.
    ASSERT_TRUE(connect_repository(app_, context(), "backup", std::nullopt, nullptr, clock));
    EXPECT_EQ(session_requests(), 1U);

    // At 450 s the entry is no longer reused. Had its life been counted from the end of the Kopia
    // connect, it would be only 150 s old here and no second request would be made.
    base.advance(std::chrono::seconds(1));
    ASSERT_TRUE(connect_repository(app_, context(), "backup", std::nullopt, nullptr, clock));
    EXPECT_EQ(session_requests(), 2U);
}

TEST_F(RepositoryConnection, AnotherGenerationMissesAndReplacesTheEntry) {
    // Kept from before the new sign-in, so that the old generation can be tried again at the end.
    const BackupContext before = context();
    ASSERT_TRUE(connect(before));
    sign_in(); // same account, new session: the generation moves on
    const BackupContext after = context();
    ASSERT_NE(after.generation, before.generation);

    ASSERT_TRUE(connect(after));
    EXPECT_EQ(session_requests(), 2U);
    ASSERT_TRUE(connect(after));
    EXPECT_EQ(session_requests(), 2U);
    // The counts run 1, 2, 2, 3: the new generation misses once and then hits, and its entry has
    // taken the place of the old one instead of standing beside it.
    ASSERT_TRUE(connect(before)); // replaced: the earlier session's entry is gone
    EXPECT_EQ(session_requests(), 3U);
}

TEST_F(RepositoryConnection, RestoreConnectsAsReaderInItsOwnFolderAndLeavesTheCachedSessionAlone) {
    ASSERT_TRUE(connect());
    auto grant = restore_grant();
    // Counted after the backup connect, so the slice below holds only what the restore started.
    const std::size_t runs_before = kopia_runs().size();

    auto restored = connect(context(), "restore", grant);
    ASSERT_TRUE(restored) << restored.error().full_text();
    EXPECT_EQ(restored->session.mode, "restore");
    const auto runs = kopia_runs();
    EXPECT_EQ(std::vector<std::string>(runs.begin() + static_cast<std::ptrdiff_t>(runs_before), runs.end()),
              std::vector<std::string>{"repository connect"}); // a reader: no create, no policy

    // The reader wrote its own connection file: the cached backup session still serves.
    ASSERT_TRUE(connect());
    // One request for the backup and one for the restore. The last connect added none, so the
    // restore did not displace the cached entry.
    EXPECT_EQ(session_requests(), 2U);
}

// Kopia keeps the storage keys in its connection file and signs with them, and a failed connect removes the file
// and its cache. So every session connects in a folder of its own (0700, the file 0600), kept while the cache or
// any work holds the session and removed after.
TEST_F(RepositoryConnection, EachSessionHasItsOwnKopiaFilesForAsLongAsItIsHeld) {
    const auto data = kopia_host(app_).data_dir;
    std::filesystem::path backup_config;
    std::string backup_bytes;
    {
        // The result is dropped at the end of this block, which leaves the cache as the only
        // holder of the backup session.
        auto backup = connect();
        ASSERT_TRUE(backup) << backup.error().full_text();
        backup_config = kopia_config_file(data, backup->session);
        // Kept to show later that the restore left this file byte for byte as it was.
        backup_bytes = test_support::read_bytes(backup_config);
        EXPECT_NE(backup_bytes.find(backup->session.access_key_id), std::string::npos);
        struct stat file {};
        struct stat folder {};
        ASSERT_EQ(::stat(backup_config.c_str(), &file), 0);
        ASSERT_EQ(::stat(backup_config.parent_path().c_str(), &folder), 0);
        // The mask drops the file type bits from the mode and leaves the permissions.
        EXPECT_EQ(file.st_mode & 0777, 0600u);
        EXPECT_EQ(folder.st_mode & 0777, 0700u);
    }
    EXPECT_TRUE(std::filesystem::exists(backup_config)) << "the cache still holds the session";

    std::filesystem::path restore_folder;
    {
        auto restored = connect(context(), "restore", restore_grant());
        ASSERT_TRUE(restored) << restored.error().full_text();
        restore_folder = kopia_session_dir(data, restored->session);
        EXPECT_NE(restore_folder, backup_config.parent_path());
        EXPECT_TRUE(std::filesystem::exists(restore_folder / "repository.config"));
        EXPECT_EQ(test_support::read_bytes(backup_config), backup_bytes) << "a restore never rewrites it";
    }
    EXPECT_FALSE(std::filesystem::exists(restore_folder)) << "nothing holds the restore's session any more";

    // Clearing the cache drops the last hold on the backup session, and its whole folder goes with
    // it, not just the connection file.
    clear_session_caches(*app_.engine->session_caches);
    EXPECT_FALSE(std::filesystem::exists(backup_config.parent_path()));
}

// Kopia writes the connection file, fails to open the repository with the wrong key, and removes the file and its
// cache; the session's folder goes too, and the connection of another session is untouched.
TEST_F(RepositoryConnection, AFailedConnectLeavesNothingBehindAndTouchesNoOtherSession) {
    auto earlier = connect();
    ASSERT_TRUE(earlier) << earlier.error().full_text();
    const auto data = kopia_host(app_).data_dir;
    const auto earlier_config = kopia_config_file(data, earlier->session);
    // Without a new generation the next connect could be answered from the cache and would never
    // get as far as the wrong key.
    sign_in(); // a new session is requested for the next connect
    BackupContext other_key = context();
    // The same length as a real key in hex, 64 digits for 32 bytes, but another value, so it fails
    // as a mismatch.
    other_key.encryption_key = SecretText(std::string(64, 'f'));

    auto failed = connect(other_key);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ErrorKind::RepositoryKeyMismatch) << failed.error().message();
    EXPECT_TRUE(std::filesystem::exists(earlier_config));
    std::size_t folders = 0;
    // Two levels above the connection file lies the directory that holds one folder for each
    // session, so counting there also finds a folder left by the failed connect.
    for (const auto& entry : std::filesystem::directory_iterator(earlier_config.parent_path().parent_path())) {
        folders += entry.is_directory() ? 1 : 0;
    }
    EXPECT_EQ(folders, 1u) << "only the earlier session's folder";
}

TEST_F(RepositoryConnection, ConnectsStartedTogetherMakeOneRequestAndOneKopiaConnect) {
    // The reply is slow enough for the second connect to arrive while the first is still waiting.
    // It then takes the first one's result and requests nothing itself.
    delay_sessions(std::chrono::milliseconds(300));
    // The threads use this by reference. It is declared before the futures, and a future from
    // std::async waits for its task when destroyed, so the context outlives both tasks.
    const BackupContext ctx = context();
    auto first = std::async(std::launch::async, [&] { return connect(ctx); });
    auto second = std::async(std::launch::async, [&] { return connect(ctx); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a) << a.error().full_text();
    ASSERT_TRUE(b) << b.error().full_text();
    EXPECT_EQ(a->session, b->session);
    EXPECT_EQ(session_requests(), 1U);
    EXPECT_EQ(kopia_runs_of("repository connect"), 1U);
}

TEST_F(RepositoryConnection, SignOutWhileTheSessionIsRequestedStopsWithoutKopiaOrCache) {
    // Far longer than the test should take: the sign-out has to break off the open request, not
    // wait for its reply.
    delay_sessions(std::chrono::seconds(20));
    auto op = operation();
    const BackupContext ctx = context();
    auto pending = std::async(std::launch::async, [&] { return connect(ctx, "backup", std::nullopt, op); });
    // The cancel must come after the request has gone out, otherwise the test would cover an
    // operation cancelled before its request.
    ASSERT_TRUE(eventually([&] { return session_requests() == 1; }));
    ASSERT_TRUE(cancel_operation_for_sign_out(*op));

    auto result = pending.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), BACKUP_CANCELLED_BY_SIGN_OUT);
    EXPECT_TRUE(kopia_runs().empty());

    // Otherwise the next connect would meet the same 20 s delay.
    fake_->clear_route_scripts();
    ASSERT_TRUE(connect(ctx)); // nothing was cached, and the connect lock is free again
    // The abandoned request and this new one make two, so the stopped connect stored nothing.
    EXPECT_EQ(session_requests(), 2U);
}

TEST_F(RepositoryConnection, SignOutWhileWaitingForTheConnectLockStops) {
    delay_sessions(std::chrono::milliseconds(1500));
    const BackupContext ctx = context();
    auto holder = std::async(std::launch::async, [&] { return connect(ctx); });
    // Once the request is out, the holder is inside its connect and keeps the lock for the rest of
    // the slow reply.
    ASSERT_TRUE(eventually([&] { return session_requests() == 1; }));

    auto op = operation();
    auto waiter = std::async(std::launch::async, [&] { return connect(ctx, "backup", std::nullopt, op); });
    // The cancel may arrive before or after the waiter reaches the lock, and the connect has to
    // stop in both cases.
    ASSERT_TRUE(cancel_operation_for_sign_out(*op));
    auto stopped = waiter.get();
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message(), BACKUP_CANCELLED_BY_SIGN_OUT);

    EXPECT_TRUE(holder.get());
    // Only the holder asked for a session, and its own connect is not disturbed by the sign-out of
    // another operation.
    EXPECT_EQ(session_requests(), 1U);
}

// The cache is consulted before the operation's cancellation is looked at, so a hit returns a
// session even here. A caller must not take a successful connect as proof that its operation is
// still running.
TEST_F(RepositoryConnection, CacheHitServesEvenAnOperationAlreadyCancelled) {
    ASSERT_TRUE(connect());
    auto op = operation();
    ASSERT_TRUE(cancel_operation_for_sign_out(*op));
    EXPECT_TRUE(connect(context(), "backup", std::nullopt, op));
    EXPECT_EQ(session_requests(), 1U);
}

TEST_F(RepositoryConnection, ClearingTheCachesDuringTheRequestKeepsTheResultOutOfTheCache) {
    delay_sessions(std::chrono::milliseconds(500));
    const BackupContext ctx = context();
    auto pending = std::async(std::launch::async, [&] { return connect(ctx); });
    ASSERT_TRUE(eventually([&] { return session_requests() == 1; }));
    // Cleared between request and reply. The caller still gets its session, but storing it would
    // put an entry back into a cache that has just been emptied.
    clear_session_caches(*app_.engine->session_caches);
    EXPECT_TRUE(pending.get());

    fake_->clear_route_scripts();
    ASSERT_TRUE(connect(ctx));
    // A cached result would have left this at 1.
    EXPECT_EQ(session_requests(), 2U);
}

// A case sets one of the two faults: a scripted reply to the session request, or a failing Kopia
// command after a good reply.
struct FailureCase {
    const char* name;
    std::optional<fake::RouteScript> session_reply;
    std::optional<nlohmann::json> kopia_fault;
    const char* text;
};

// Adds the parameter through WithParamInterface, because the fixture already derives from
// testing::Test and TestWithParam would bring in that base a second time.
class ConnectionFailure : public RepositoryConnection, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ConnectionFailure, FailsWithItsTextAndKeepsTheEarlierEntry) {
    const BackupContext earlier = context();
    ASSERT_TRUE(connect(earlier));
    // The new generation makes the next connect miss the cache, so it really meets the scripted
    // fault.
    sign_in();
    if (GetParam().session_reply) {
        fake_->script_route("POST", "/repo/session", *GetParam().session_reply);
    }
    if (GetParam().kopia_fault) {
        set_kopia_fault(*GetParam().kopia_fault);
    }

    auto failed = connect();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), GetParam().text);

    // Counted after the failure, so the check does not depend on how many requests the failed
    // connect made.
    const std::size_t requests = session_requests();
    // The fault is still in place, so this can succeed only from the cache: a failed connect does
    // not replace the earlier entry.
    EXPECT_TRUE(connect(earlier)); // still cached for the earlier session
    EXPECT_EQ(session_requests(), requests);
}

// The text shows where the connect stopped. A 500 with body "x" reports status and body, a reply
// that lacks only expiresIn fails in parsing, and a Kopia fault carries its stderr without the
// trailing newline.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionFailure,
    ::testing::Values(
        FailureCase{"ServerError", fake::RouteScript{.status = 500, .body = "x", .content_type = "text/plain"},
                    std::nullopt, "Repo session failed: 500 Internal Server Error \u2014 x"},
        FailureCase{"ReplyWithoutExpiresIn",
                    fake::RouteScript{.status = 200,
                                      .body = R"({"mode":"backup","bucket":"b","prefix":"p","endpoint":"https://e",)"
                                              R"("region":"r","accessKeyId":"k","secretAccessKey":"s"})"},
                    std::nullopt, "Failed to parse repo session response"},
        FailureCase{"KopiaConnectFails", std::nullopt,
                    nlohmann::json{{"cmd", "repository connect"}, {"exit", 1}, {"stderr", "ERROR disk on fire\n"}},
                    "Kopia repository connect failed: ERROR disk on fire"}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
