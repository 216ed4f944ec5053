#pragma once

#include <cstdint>
#include <string>

namespace hoardline {

// "0 B", else the size in powers of 1024 with two decimals: "1.50 KB"; TB is the largest unit.
std::string format_backup_size(std::uint64_t size);

} // namespace hoardline
