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

// Every test has caches of its own.
class SessionCaches : public ::testing::Test {
protected:
    ::hoardline::SessionCaches caches_;
    const SteadyInstant t0 = SteadyInstant{} + std::chrono::hours(1);
};

TEST_F(SessionCaches, HitOnlyForSameOwnerAndGenerationWhileValid) {
    ASSERT_TRUE(
        store_repository_session(caches_, session_for("a"), "ada::service:7", 3, t0, repository_generation(caches_)));

    EXPECT_EQ(cached_repository_session(caches_, "ada::service:7", 3, t0 + seconds(3569)), session_for("a"));
    EXPECT_EQ(cached_repository_session(caches_, "ada::service:7", 3, t0 + seconds(3570)), std::nullopt);
    EXPECT_EQ(cached_repository_session(caches_, "ada::service:7", 4, t0), std::nullopt);
    EXPECT_EQ(cached_repository_session(caches_, "ada::service:8", 3, t0), std::nullopt);
    EXPECT_EQ(cached_repository_session(caches_, "ADA::service:7", 3, t0), std::nullopt);
}

class ShortSessions : public SessionCaches, public ::testing::WithParamInterface<std::uint64_t> {};

TEST_P(ShortSessions, AreReusedForOneSecond) {
    ASSERT_TRUE(
        store_repository_session(caches_, session_for("a", GetParam()), "ada", 1, t0, repository_generation(caches_)));
    EXPECT_TRUE(cached_repository_session(caches_, "ada", 1, t0 + std::chrono::milliseconds(999)));
    EXPECT_FALSE(cached_repository_session(caches_, "ada", 1, t0 + seconds(1)));
}

INSTANTIATE_TEST_SUITE_P(ExpiresIn, ShortSessions, ::testing::Values(0, 1, 30, 31),
                         [](const auto& info) { return "expires_in_" + std::to_string(info.param); });

TEST_F(SessionCaches, OneSlotForTheWholeEngine) {
    ASSERT_TRUE(
        store_repository_session(caches_, session_for("a"), "account-a", 1, t0, repository_generation(caches_)));
    ASSERT_TRUE(
        store_repository_session(caches_, session_for("b"), "account-b", 2, t0, repository_generation(caches_)));
    EXPECT_EQ(cached_repository_session(caches_, "account-b", 2, t0), session_for("b"));
    EXPECT_EQ(cached_repository_session(caches_, "account-a", 1, t0), std::nullopt);
}

TEST_F(SessionCaches, ClearEmptiesAndAConnectionInFlightDoesNotRefill) {
    ASSERT_TRUE(store_repository_session(caches_, session_for("a"), "ada", 1, t0, repository_generation(caches_)));
    const std::uint64_t seen = repository_generation(caches_);

    clear_session_caches(caches_);

    EXPECT_EQ(repository_generation(caches_), seen + 1);
    EXPECT_EQ(cached_repository_session(caches_, "ada", 1, t0), std::nullopt);
    EXPECT_FALSE(store_repository_session(caches_, session_for("a"), "ada", 1, t0, seen));
    EXPECT_EQ(cached_repository_session(caches_, "ada", 1, t0), std::nullopt);
}

TEST_F(SessionCaches, UncachedConnectToTheSameRepositoryDropsTheEntry) {
    ASSERT_TRUE(store_repository_session(caches_, session_for("a"), "ada", 1, t0, repository_generation(caches_)));
    forget_repository_session(caches_, session_for("b"));
    EXPECT_TRUE(cached_repository_session(caches_, "ada", 1, t0));

    RepoSession restore = session_for("a");
    restore.mode = "restore";
    restore.access_key_id = "other";
    forget_repository_session(caches_, restore);
    EXPECT_FALSE(cached_repository_session(caches_, "ada", 1, t0));
}

TEST_F(SessionCaches, RetentionAppliedOncePerOwnerGenerationAndCount) {
    EXPECT_FALSE(retention_already_applied(caches_, "ada", 1, 5));
    remember_applied_retention(caches_, "ada", 1, 5);

    EXPECT_TRUE(retention_already_applied(caches_, "ada", 1, 5));
    EXPECT_FALSE(retention_already_applied(caches_, "ada", 1, 6));
    EXPECT_FALSE(retention_already_applied(caches_, "ada", 2, 5));
    EXPECT_FALSE(retention_already_applied(caches_, "bob", 1, 5));

    clear_session_caches(caches_);
    EXPECT_FALSE(retention_already_applied(caches_, "ada", 1, 5));
}

} // namespace
} // namespace hoardline
