#include "kopia/session_caches.hpp"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

using std::chrono::seconds;

RepoSession session_for(std::string bucket, std::uint64_t expires_in = 3600) {
    RepoSession session;
    session.mode = "backup";
    session.bucket = std::move(bucket);
    session.prefix = "acct/";
    session.endpoint = "https://s3.example.test";
    session.region = "eu";
    session.access_key_id = "AKID";
    session.secret_access_key = "secret";
    session.expires_in = expires_in;
    return session;
}

// The caches are process-wide: every test starts from a clear.
class SessionCaches : public ::testing::Test {
protected:
    void SetUp() override { clear_global_session_caches(); }
    void TearDown() override { clear_global_session_caches(); }

    const SteadyInstant t0 = SteadyInstant{} + std::chrono::hours(1);
};

TEST_F(SessionCaches, HitOnlyForSameOwnerAndGenerationWhileValid) {
    ASSERT_TRUE(store_repository_session(session_for("a"), "ada::service:7", 3, t0, repository_generation()));

    EXPECT_EQ(cached_repository_session("ada::service:7", 3, t0 + seconds(3569)), session_for("a"));
    EXPECT_EQ(cached_repository_session("ada::service:7", 3, t0 + seconds(3570)), std::nullopt);
    EXPECT_EQ(cached_repository_session("ada::service:7", 4, t0), std::nullopt);
    EXPECT_EQ(cached_repository_session("ada::service:8", 3, t0), std::nullopt);
    EXPECT_EQ(cached_repository_session("ADA::service:7", 3, t0), std::nullopt);
}

class ShortSessions : public SessionCaches, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(ShortSessions, AreReusedForOneSecond) {
    ASSERT_TRUE(store_repository_session(session_for("a", GetParam()), "ada", 1, t0, repository_generation()));
    EXPECT_TRUE(cached_repository_session("ada", 1, t0 + std::chrono::milliseconds(999)));
    EXPECT_FALSE(cached_repository_session("ada", 1, t0 + seconds(1)));
}

INSTANTIATE_TEST_SUITE_P(ExpiresIn, ShortSessions, ::testing::Values(0, 1, 30, 31),
                         [](const auto& info) { return "expires_in_" + std::to_string(info.param); });

TEST_F(SessionCaches, OneSlotForTheWholeProcess) {
    ASSERT_TRUE(store_repository_session(session_for("a"), "account-a", 1, t0, repository_generation()));
    ASSERT_TRUE(store_repository_session(session_for("b"), "account-b", 2, t0, repository_generation()));
    EXPECT_EQ(cached_repository_session("account-b", 2, t0), session_for("b"));
    EXPECT_EQ(cached_repository_session("account-a", 1, t0), std::nullopt);
}

TEST_F(SessionCaches, ClearEmptiesAndAConnectionInFlightDoesNotRefill) {
    ASSERT_TRUE(store_repository_session(session_for("a"), "ada", 1, t0, repository_generation()));
    const std::uint64_t seen = repository_generation();

    clear_global_session_caches();

    EXPECT_EQ(repository_generation(), seen + 1);
    EXPECT_EQ(cached_repository_session("ada", 1, t0), std::nullopt);
    EXPECT_FALSE(store_repository_session(session_for("a"), "ada", 1, t0, seen));
    EXPECT_EQ(cached_repository_session("ada", 1, t0), std::nullopt);
}

TEST_F(SessionCaches, UncachedConnectToTheSameRepositoryDropsTheEntry) {
    ASSERT_TRUE(store_repository_session(session_for("a"), "ada", 1, t0, repository_generation()));
    forget_repository_session(session_for("b"));
    EXPECT_TRUE(cached_repository_session("ada", 1, t0));

    RepoSession restore = session_for("a");
    restore.mode = "restore";
    restore.access_key_id = "other";
    forget_repository_session(restore);
    EXPECT_FALSE(cached_repository_session("ada", 1, t0));
}

TEST_F(SessionCaches, RetentionAppliedOncePerOwnerGenerationAndCount) {
    EXPECT_FALSE(retention_already_applied("ada", 1, 5));
    remember_applied_retention("ada", 1, 5);

    EXPECT_TRUE(retention_already_applied("ada", 1, 5));
    EXPECT_FALSE(retention_already_applied("ada", 1, 6));
    EXPECT_FALSE(retention_already_applied("ada", 2, 5));
    EXPECT_FALSE(retention_already_applied("bob", 1, 5));

    clear_global_session_caches();
    EXPECT_FALSE(retention_already_applied("ada", 1, 5));
}

} // namespace
} // namespace hoardline
