#include "common/large_buffers.hpp"
#include "support/testing/mapping_flags.hpp"

#include <cstdint>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mman.h>

namespace hoardline {
namespace {

using test_support::mapping_flags;

constexpr std::size_t MIB = std::size_t{1} << 20;
constexpr std::size_t HUGE_PAGE = 2 * MIB;

// The first huge-page boundary at or after `at`, reached from `at` itself rather than cast back from a number.
char* huge_page_at_or_after(char* at) {
    const auto address = reinterpret_cast<std::uintptr_t>(at);
    return at + (HUGE_PAGE - address % HUGE_PAGE) % HUGE_PAGE;
}

bool advised(const char* address) {
    return mapping_flags(address).find(" hg ") != std::string::npos;
}

// Anonymous memory of its own whose start lies on a 2 MiB boundary, so that the cases can name whole huge pages.
class HugePageAdvice : public testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) {
            GTEST_SKIP() << "this kernel has no transparent huge pages";
        }
        raw_ = mmap(nullptr, RAW_BYTES, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(raw_, MAP_FAILED);
        base_ = huge_page_at_or_after(static_cast<char*>(raw_));
    }
    void TearDown() override {
        if (raw_ != nullptr && raw_ != MAP_FAILED) {
            munmap(raw_, RAW_BYTES);
        }
    }

    static constexpr std::size_t RAW_BYTES = 20 * MIB;
    void* raw_ = nullptr;
    char* base_ = nullptr;
};

TEST_F(HugePageAdvice, OnlyWholeHugePagesInsideALargeBufferAreAdvised) {
    // Starts just after a boundary and ends just before one: the partial pages at both ends stay as they were.
    prefer_huge_pages(base_ + 100, 12 * MIB - 200);
    EXPECT_FALSE(advised(base_)) << mapping_flags(base_);
    EXPECT_TRUE(advised(base_ + 2 * MIB)) << mapping_flags(base_ + 2 * MIB);
    EXPECT_TRUE(advised(base_ + 10 * MIB - 1));
    EXPECT_FALSE(advised(base_ + 10 * MIB)) << mapping_flags(base_ + 10 * MIB);

    // The buffer still works as plain memory.
    base_[100] = 'a';
    base_[12 * MIB - 101] = 'z';
    EXPECT_EQ(base_[100] + base_[12 * MIB - 101], 'a' + 'z');
}

TEST_F(HugePageAdvice, SmallBuffersAreLeftAlone) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::size_t bytes;
    };
    for (const Case& c :
         {Case{"just below the size of a large buffer", 0, LARGE_BUFFER_BYTES - 1}, Case{"empty", 0, 0}}) {
        prefer_huge_pages(base_ + c.offset, c.bytes);
        EXPECT_FALSE(advised(base_ + c.offset)) << c.name;
        EXPECT_FALSE(advised(base_ + 2 * MIB)) << c.name;
    }
    prefer_huge_pages(nullptr, 8 * MIB);
}

TEST_F(HugePageAdvice, AContainerIsAdvisedOverItsWholeCapacity) {
    std::string text;
    text.reserve(9 * MIB);
    prefer_huge_pages_for(text);
    const char* first_whole = huge_page_at_or_after(text.data());
    EXPECT_TRUE(advised(first_whole)) << mapping_flags(first_whole);
}

} // namespace
} // namespace hoardline
