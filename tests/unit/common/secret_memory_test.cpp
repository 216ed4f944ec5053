#include "common/secret_memory.hpp"
#include "support/testing/mapping_flags.hpp"

#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

using test_support::mapping_flags;

TEST(SecretMemory, SecretTextLivesInPagesLeftOutOfCoreDumps) {
    // Longer than any inline buffer, so the text is in the allocator's pages.
    const SecretText key(std::string(64, 'a'));
    EXPECT_NE(mapping_flags(key.view().data()).find(" dd"), std::string::npos) << mapping_flags(key.view().data());
    const SecretText copy = key; // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
    EXPECT_EQ(copy.view(), key.view());
    EXPECT_NE(mapping_flags(copy.view().data()).find(" dd"), std::string::npos) << "a copy too";
}

TEST(SecretMemory, TakingAPlainStringOverWipesIt) {
    std::string plain(64, 'k');
    const char* buffer = plain.data();
    const std::size_t capacity = plain.capacity();
    const SecretText taken(std::move(plain));
    EXPECT_EQ(taken.view(), std::string(64, 'k'));
    // The string kept its buffer (it was wiped and emptied, not moved from).
    ASSERT_EQ(plain.data(), buffer); // NOLINT(bugprone-use-after-move): the taken string is what the case checks
    EXPECT_EQ(std::string(buffer, capacity), std::string(capacity, '\0'));
}

TEST(SecretMemory, AMovedFromTextKeepsNothing) {
    SecretText short_one(std::string("0123456789"));
    SecretText moved(std::move(short_one));
    EXPECT_EQ(moved.view(), "0123456789");
    // NOLINTNEXTLINE(bugprone-use-after-move): what a move leaves behind is the point
    const char* left = short_one.view().data();
    EXPECT_EQ(std::string(left, 10), std::string(10, '\0')) << "its inline buffer is wiped";
}

} // namespace
} // namespace hoardline
