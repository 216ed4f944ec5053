#pragma once

#include <cstdint>
#include <span>

namespace hoardline {

// SipHash-1-3 with both keys zero.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

} // namespace hoardline
