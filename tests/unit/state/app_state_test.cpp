/*
 * Checks that the application state is reached through a lock that hands out a guard, and that API
 * client copies share their session with the state. Each test starts from a signed-out state over
 * a new database in a temporary folder. Changes made under one guard must be there for the next,
 * also with several threads at work. The last test follows tokens through a copied client until
 * clearing the session separates the two.
 */
#include "db/open_database.hpp"
#include "state/app_state.hpp"
#include "support/testing/signed_out_state.hpp"
#include "support/testing/temp_folder.hpp"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace hoardline {
namespace {

class AppStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = open_database(temp_.path() / "Hoardline");
        ASSERT_TRUE(db) << db.error().full_text();
        state_ = std::make_unique<AppStateWrapper>(test_support::signed_out_state(std::move(*db)));
    }

    // Declared before state_ so that it is destroyed after it: the database is closed before its
    // folder goes away.
    test_support::TempFolder temp_;
    std::unique_ptr<AppStateWrapper> state_;
};

TEST_F(AppStateTest, StartsSignedOutWithTheStoreReachableUnderTheLock) {
    auto guard = state_->lock();
    EXPECT_FALSE(guard->email.has_value());
    EXPECT_EQ(guard->generation, 0u);
    EXPECT_FALSE(guard->master_key.has_value());

    // run() answers with the number of changed rows, so one insert gives 1.
    auto changed = guard->store.run("INSERT INTO app_metadata (key, value) VALUES ('probe', 'x')");
    ASSERT_TRUE(changed) << changed.error().full_text();
    EXPECT_EQ(*changed, 1);
}

TEST_F(AppStateTest, ChangesMadeUnderOneGuardAreSeenByTheNext) {
    {
        // The inner block ends this guard before the test locks again below.
        auto guard = state_->lock();
        guard->email = "someone@example.com";
        // The list sets the first byte to 9 and leaves the others zero, so bytes()[0] is enough to
        // recognise the key.
        guard->master_key.emplace(std::array<std::uint8_t, MasterKey::SIZE>{9});
        guard->generation += 1;
    }
    auto guard = state_->lock();
    EXPECT_EQ(guard->email, "someone@example.com");
    ASSERT_TRUE(guard->master_key.has_value());
    EXPECT_EQ(guard->master_key->bytes()[0], 9);
    EXPECT_EQ(guard->generation, 1u);
}

// 8 threads with 2000 rounds each must end at exactly 16000; one lost update would make it less.
TEST_F(AppStateTest, TheLockSerialisesEveryThread) {
    constexpr int THREADS = 8;
    constexpr int ROUNDS = 2000;
    std::vector<std::thread> threads;
    threads.reserve(THREADS);
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < ROUNDS; ++i) {
                auto guard = state_->lock();
                // A read and a write apart from each other: lost updates show if two threads get in.
                const std::uint64_t seen = guard->generation;
                guard->generation = seen + 1;
            }
        });
    }
    // All threads must be joined before the total is read, or it could be taken too early.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(state_->lock()->generation, static_cast<std::uint64_t>(THREADS * ROUNDS));
}

TEST_F(AppStateTest, ClientCopyKeepsTheTokensSharedWithTheState) {
    {
        auto guard = state_->lock();
        set_access_token(guard->api_client, "access-1");
        set_refresh_token(guard->api_client, "refresh-1");
    }
    auto copy = api_client_from_state(*state_);
    ASSERT_TRUE(copy) << copy.error().message();
    EXPECT_EQ(copy->access_token(), "access-1");
    // A renewal through the copy is seen by the state's client, and the other way round.
    set_refresh_token(*copy, "refresh-2");
    // The temporary guard lasts until the end of the full expression, so the client is read under
    // the lock.
    EXPECT_EQ(read_session_tokens(state_->lock()->api_client).refresh_token, "refresh-2");
    clear_api_session(state_->lock()->api_client);
    // Clearing gives the state's client a session of its own instead of emptying the shared one.
    // The copy therefore keeps "access-1", and a request under way with it does not lose its token
    // midway.
    EXPECT_FALSE(state_->lock()->api_client.shares_session_with(*copy));
    EXPECT_EQ(copy->access_token(), "access-1");
}

} // namespace
} // namespace hoardline
