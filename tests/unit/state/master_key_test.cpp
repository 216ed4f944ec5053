/*
 * Checks that a master key keeps its bytes when copied, and that moving it, by construction or by
 * assignment, leaves zeros in the source. Patterned keys with different start values make a missed
 * or partial copy visible.
 */
#include "state/master_key.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <utility>

namespace hoardline {
namespace {

// Counts up from `first`, wrapping after 255: 7 gives 7, 8, 9 and so on. Neighbouring bytes
// differ, so shifted or repeated bytes would be noticed.
std::array<std::uint8_t, MasterKey::SIZE> counting_bytes(std::uint8_t first) {
    std::array<std::uint8_t, MasterKey::SIZE> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + i);
    }
    return bytes;
}

bool all_zero(const MasterKey& key) {
    return std::ranges::all_of(key.bytes(), [](std::uint8_t b) { return b == 0; });
}

TEST(MasterKey, KeepsItsBytesThroughCopies) {
    const auto bytes = counting_bytes(1);
    const MasterKey key(bytes);
    EXPECT_TRUE(std::ranges::equal(key.bytes(), bytes));

    MasterKey copy = key; // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
    EXPECT_EQ(copy, key);
    // Starts out different on purpose; otherwise the assignment below could do nothing and still
    // pass.
    MasterKey other(counting_bytes(100));
    EXPECT_FALSE(other == key);
    other = key;
    EXPECT_EQ(other, key);
}

TEST(MasterKey, MovingLeavesTheSourceWiped) {
    MasterKey source(counting_bytes(7));
    // A copy taken before the move, because the source can no longer serve for the comparison
    // afterwards.
    const MasterKey expected = source;

    MasterKey moved = std::move(source);
    EXPECT_EQ(moved, expected);
    EXPECT_TRUE(all_zero(source)); // NOLINT(bugprone-use-after-move): the wiped state is the contract

    MasterKey target(counting_bytes(50));
    target = std::move(moved);
    EXPECT_EQ(target, expected);
    EXPECT_TRUE(all_zero(moved)); // NOLINT(bugprone-use-after-move): as above
}

} // namespace
} // namespace hoardline
