/*
 * Checks how far an engine's parts are shared: copies of one handle use the same lock, while the
 * hooks of one engine leave another engine's lock, operations and caches alone.
 */
#include "auth/auth_parts.hpp"
#include "kopia/session_caches.hpp"
#include "main/backend.hpp"
#include "operations/backup_operation_registry.hpp"
#include "runtime/engine_lock.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

TEST(Engine, EveryCopyOfTheHandleSharesOneLock) {
    AppHandle app{.engine = build_engine()};
    const AppHandle copy = app; // NOLINT(performance-unnecessary-copy-initialization): the copy is what is tested
    auto exclusive = app.engine->lock->try_exclusive();
    ASSERT_TRUE(exclusive);
    // Were the lock duplicated with the handle, this shared attempt would succeed in spite of the
    // exclusive hold.
    EXPECT_FALSE(copy.engine->lock->try_shared());
}

TEST(Engine, EachEngineKeepsItsOwnPartsAndItsHooksReachOnlyThem) {
    auto first = build_engine();
    auto second = build_engine();
    // Both generations are read before any hook runs, because the checks at the end look at the
    // change and not at a fixed value.
    const std::uint64_t first_generation = repository_generation(*first->session_caches);
    const std::uint64_t second_generation = repository_generation(*second->session_caches);

    auto change = begin_account_change_hold(first->auth->hooks);
    ASSERT_TRUE(change) << change.error().message();
    EXPECT_FALSE(first->lock->try_shared()) << "the account change holds the engine";
    EXPECT_TRUE(second->lock->try_shared()) << "another engine is not held";
    {
        std::lock_guard lock(first->operations->mutex);
        EXPECT_TRUE(first->operations->account_changing);
    }
    {
        std::lock_guard lock(second->operations->mutex);
        EXPECT_FALSE(second->operations->account_changing);
    }
    // Ends the hold; the next attempt succeeds only if that released the lock.
    change->reset();
    EXPECT_TRUE(first->lock->try_shared());

    notify_session_changed(first->auth->hooks);
    EXPECT_EQ(repository_generation(*second->session_caches), second_generation);
    EXPECT_EQ(repository_generation(*first->session_caches), first_generation + 1);
}

} // namespace
} // namespace hoardline
