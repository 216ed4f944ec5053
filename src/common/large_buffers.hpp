#pragma once

#include <cstddef>

// Large buffers filled once from their start (a catalogue of many thousand entries as it arrives, is parsed and
// is written back). Fresh memory costs one page fault per 4 KiB page, and on a large catalogue those faults
// outweigh the parsing itself; backed by 2 MiB pages the same buffer costs a few dozen.
namespace hoardline {

// From this size on a buffer counts as large: it holds at least one whole huge page wherever it lies.
inline constexpr std::size_t LARGE_BUFFER_BYTES = std::size_t{4} << 20;

// Asks the kernel to back a large buffer's untouched pages with huge pages; only whole 2 MiB pages inside the
// buffer are advised, and a buffer below LARGE_BUFFER_BYTES is left as it is. A hint: where the kernel has no
// huge pages nothing changes.
void prefer_huge_pages(const void* data, std::size_t bytes) noexcept;

// The same for a container's whole capacity, just after reserving it.
template <typename Container> void prefer_huge_pages_for(const Container& container) noexcept {
    prefer_huge_pages(container.data(), container.capacity() * sizeof(*container.data()));
}

} // namespace hoardline
