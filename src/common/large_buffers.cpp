#include "common/large_buffers.hpp"

#include <cstdint>
#include <sys/mman.h>

namespace hoardline {
namespace {

constexpr std::uintptr_t HUGE_PAGE_BYTES = std::uintptr_t{2} << 20;

} // namespace

void prefer_huge_pages(const void* data, std::size_t bytes) noexcept {
    if (data == nullptr || bytes < LARGE_BUFFER_BYTES) {
        return;
    }
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t first = (begin + HUGE_PAGE_BYTES - 1) & ~(HUGE_PAGE_BYTES - 1);
    const std::uintptr_t last = (begin + bytes) & ~(HUGE_PAGE_BYTES - 1);
    if (last > first) {
        // Only advice: a kernel without huge pages refuses it and the buffer works as before.
        // The range is the buffer's own, rounded in to whole huge pages.
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // NOLINT(performance-no-int-to-ptr)
    }
}

} // namespace hoardline
