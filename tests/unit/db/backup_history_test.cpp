/*
 * Checks the listing of past backups against rows inserted with raw SQL, from an empty table to
 * full rows, unreadable rows and injected faults. The listing is all or nothing: it gives every
 * row, latest start first, or one error whose cause names the column.
 */
#include "db/backup_history.hpp"
#include "unit/db/store_fixture.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

using test_support::StoreTest;

class BackupHistory : public StoreTest {};

TEST_F(BackupHistory, EmptyOnANewStore) {
    auto entries = list_backup_history(db());
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->empty());
}

TEST_F(BackupHistory, ListsLatestStartFirstWithEveryField) {
    // The older row goes in first, so the expected order can only come from started_at. h2 leaves
    // completed_at NULL, which has to arrive as an empty optional.
    exec("INSERT INTO backup_history (id, filename, remote_key, size, encrypted_size, started_at, completed_at,"
         " status, profile_id) VALUES"
         " ('h1', 'a.txt', 'k1', 10, 12, '2024-01-01T00:00:00Z', '2024-01-01T00:01:00Z', 'done', 'p'),"
         " ('h2', 'b.txt', 'k2', 20, 24, '2024-03-01T00:00:00Z', NULL, 'pending', NULL);");
    auto entries = list_backup_history(db());
    ASSERT_TRUE(entries) << entries.error().full_text();
    ASSERT_EQ(entries->size(), 2u);
    const auto& latest = (*entries)[0];
    EXPECT_EQ(latest.id, "h2");
    EXPECT_EQ(latest.completed_at, std::nullopt);
    EXPECT_EQ(latest.status, "pending");
    const auto& first = (*entries)[1];
    EXPECT_EQ(first.id, "h1");
    EXPECT_EQ(first.filename, "a.txt");
    EXPECT_EQ(first.remote_key, "k1");
    EXPECT_EQ(first.size, 10);
    EXPECT_EQ(first.encrypted_size, 12);
    EXPECT_EQ(first.started_at, "2024-01-01T00:00:00Z");
    EXPECT_EQ(first.completed_at, std::optional<std::string>("2024-01-01T00:01:00Z"));
}

TEST_F(BackupHistory, OneUnreadableRowFailsTheListing) {
    // 'lots' cannot be converted to a number, so SQLite keeps it as TEXT in the size column. The
    // readable row does not save the listing.
    exec("INSERT INTO backup_history (id, filename, remote_key, size, started_at) VALUES"
         " ('good', 'a', 'k', 1, '2024-01-01'), ('bad', 'b', 'k', 'lots', '2024-02-01');");
    auto entries = list_backup_history(db());
    ASSERT_FALSE(entries);
    EXPECT_EQ(entries.error().message(), "Failed to read row");
    EXPECT_EQ(entries.error().cause()->message(), "column 3 (size) holds TEXT, expected INTEGER");
}

TEST_F(BackupHistory, EachQueryStageHasItsText) {
    const char* expected[] = {"Failed to prepare history query", "Failed to read row"};
    // Operation 1 is the prepare and operation 2 the first step, which fails even though the table
    // is empty. Each pass replaces the hook of the pass before.
    for (std::uint64_t n = 1; n <= 2; ++n) {
        db().set_fault_hook(std::make_shared<FaultHook>(n));
        auto entries = list_backup_history(db());
        ASSERT_FALSE(entries);
        EXPECT_EQ(entries.error().message(), expected[n - 1]);
    }
}

} // namespace
} // namespace hoardline
