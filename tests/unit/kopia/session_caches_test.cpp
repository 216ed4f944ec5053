/*
 * Tests the caches that let one backup run reuse the repository session of an earlier one. A
 * session is stored under an owner and a number and given out again for the same pair while enough
 * of its lifetime is left. Storing also needs the caches' own generation, read beforehand, which a
 * clear moves on, so a connection begun before the clear cannot put its session back. The same
 * object keeps the hold on a session's files and the note of which retention was applied, and a
 * clear empties both. Time is passed in as an argument, so no test sleeps.
 */
#include "kopia/session_caches.hpp"
#include "support/testing/temp_folder.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

using std::chrono::seconds;

// The default lifetime of 3600 s puts the reuse limit at 1800 s, which the first test relies on.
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
    // A fixed instant that the tests add offsets to, so limits can be checked to the second or
    // millisecond without reading the clock.
    const SteadyInstant t0 = SteadyInstant{} + std::chrono::hours(1);
};

// A run that takes a cached session has at least half of its keys' lifetime ahead: Kopia signs the whole run with
// them.
TEST_F(SessionCaches, HitOnlyForSameOwnerAndGenerationWhileMostOfTheLifetimeIsAhead) {
    // The 3 belongs to the session and must match again at lookup. The last argument is a
    // different number, the generation of the caches themselves, read here just before the store
    // so that it is current.
    ASSERT_TRUE(store_repository_session(caches_, session_for("a"), nullptr, "ada::service:7", 3, t0,
                                         repository_generation(caches_)));

    // Of 3600 s, half is 1800 s: at 1799 s the session is still given out, at exactly 1800 s it no
    // longer is.
    auto hit = cached_repository_session(caches_, "ada::service:7", 3, t0 + seconds(1799));
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->session, session_for("a"));
    EXPECT_FALSE(cached_repository_session(caches_, "ada::service:7", 3, t0 + seconds(1800)));
    EXPECT_FALSE(cached_repository_session(caches_, "ada::service:7", 4, t0));
    // The owner is compared as a whole text, case included, so neither another number at its end
    // nor capitals find the session.
    EXPECT_FALSE(cached_repository_session(caches_, "ada::service:8", 3, t0));
    EXPECT_FALSE(cached_repository_session(caches_, "ADA::service:7", 3, t0));
}

class ShortSessions : public SessionCaches, public ::testing::WithParamInterface<std::uint64_t> {};

// However short the lifetime, even 0, a fresh session can be reused for one second. The limit is
// exclusive: 999 ms is a hit, 1 s a miss.
TEST_P(ShortSessions, AreReusedForOneSecond) {
    ASSERT_TRUE(store_repository_session(caches_, session_for("a", GetParam()), nullptr, "ada", 1, t0,
                                         repository_generation(caches_)));
    EXPECT_TRUE(cached_repository_session(caches_, "ada", 1, t0 + std::chrono::milliseconds(999)));
    EXPECT_FALSE(cached_repository_session(caches_, "ada", 1, t0 + seconds(1)));
}

// Up to a minute the last 30 s are what is held back.
TEST_F(SessionCaches, AMinuteLongSessionIsReusedForItsFirstThirtySeconds) {
    // With 60 s, half the lifetime and the 30 s held back are the same amount, so this is where
    // the two rules meet: 60 - 30 = 30 s of reuse.
    ASSERT_TRUE(
        store_repository_session(caches_, session_for("a", 60), nullptr, "ada", 1, t0, repository_generation(caches_)));
    EXPECT_TRUE(cached_repository_session(caches_, "ada", 1, t0 + seconds(29)));
    EXPECT_FALSE(cached_repository_session(caches_, "ada", 1, t0 + seconds(30)));
}

// Lifetimes of 0, 1 and 30 s leave nothing once 30 s are held back, so the one-second minimum
// applies; 31 s leaves exactly that one second.
INSTANTIATE_TEST_SUITE_P(ExpiresIn, ShortSessions, ::testing::Values(0, 1, 30, 31),
                         [](const auto& info) { return "expires_in_" + std::to_string(info.param); });

TEST_F(SessionCaches, OneSlotForTheWholeEngine) {
    ASSERT_TRUE(store_repository_session(caches_, session_for("a"), nullptr, "account-a", 1, t0,
                                         repository_generation(caches_)));
    // Storing for a second owner replaces the first one's session, although the owners differ and
    // the first has not expired.
    ASSERT_TRUE(store_repository_session(caches_, session_for("b"), nullptr, "account-b", 2, t0,
                                         repository_generation(caches_)));
    EXPECT_EQ(cached_repository_session(caches_, "account-b", 2, t0)->session, session_for("b"));
    EXPECT_FALSE(cached_repository_session(caches_, "account-a", 1, t0));
}

TEST_F(SessionCaches, ClearEmptiesAndAConnectionInFlightDoesNotRefill) {
    ASSERT_TRUE(
        store_repository_session(caches_, session_for("a"), nullptr, "ada", 1, t0, repository_generation(caches_)));
    // Stands for the number a connection reads when it starts, before the clear overtakes it.
    const std::uint64_t seen = repository_generation(caches_);

    clear_session_caches(caches_);

    EXPECT_EQ(repository_generation(caches_), seen + 1);
    EXPECT_FALSE(cached_repository_session(caches_, "ada", 1, t0));
    // The stale number makes the store return false and leave the slot empty. The lookup after it
    // shows that nothing was written in spite of the refusal.
    EXPECT_FALSE(store_repository_session(caches_, session_for("a"), nullptr, "ada", 1, t0, seen));
    EXPECT_FALSE(cached_repository_session(caches_, "ada", 1, t0));
}

// The cache holds its session's Kopia files: they go when it drops the session, unless work still holds them.
TEST_F(SessionCaches, ADroppedSessionGivesUpItsFiles) {
    test_support::TempFolder temp;
    KopiaSessionFolders folders;
    // Returns the hold straight into the store call, so the cache is the one holder of a new
    // folder until a lookup hands out another.
    auto make_folder = [&](const char* name) {
        std::filesystem::create_directories(temp.path() / name / "cache");
        std::ofstream(temp.path() / name / "repository.config") << "{}";
        return hold_session_files(folders, temp.path() / name);
    };
    ASSERT_TRUE(store_repository_session(caches_, session_for("a"), make_folder("first"), "ada", 1, t0,
                                         repository_generation(caches_)));
    auto in_use = cached_repository_session(caches_, "ada", 1, t0);
    ASSERT_TRUE(in_use && in_use->files);
    // The second hold on this folder is a temporary that ends with the statement, so it does not
    // keep the folder alive later on.
    EXPECT_EQ(hold_session_files(folders, temp.path() / "first"), in_use->files) << "one hold per folder";

    // The same owner and number again: the new session takes the slot and the cache lets go of the
    // first folder, which in_use still keeps.
    ASSERT_TRUE(store_repository_session(caches_, session_for("b"), make_folder("second"), "ada", 1, t0,
                                         repository_generation(caches_)));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "first")) << "a running piece of work still holds it";
    // The last hold on the first folder goes here, and the folder is deleted at once, not at some
    // later sweep.
    in_use.reset();
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "first"));

    EXPECT_TRUE(std::filesystem::exists(temp.path() / "second"));
    clear_session_caches(caches_);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "second"));
}

TEST_F(SessionCaches, RetentionAppliedOncePerOwnerGenerationAndCount) {
    EXPECT_FALSE(retention_already_applied(caches_, "ada", 1, 5));
    // The note covers owner, generation and count together. A changed count, as 6 instead of 5,
    // must be applied anew, and so must the same count for another generation or owner.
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
