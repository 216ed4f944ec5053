#include "catalogue/backup_size.hpp"

#include <array>
#include <cstddef>
#include <fmt/format.h>
#include <string_view>

namespace hoardline {
namespace {

constexpr std::array<std::string_view, 5> UNITS = {"B", "KB", "MB", "GB", "TB"};
constexpr double STEP = 1024.0;

} // namespace

std::string format_backup_size(std::uint64_t size) {
    if (size == 0) {
        return "0 B";
    }
    auto value = static_cast<double>(size);
    std::size_t unit = 0;
    // The unit is chosen before rounding, so 1048575 bytes reads "1024.00 KB".
    while (unit + 1 < UNITS.size() && value >= STEP) {
        value /= STEP;
        ++unit;
    }
    // fmt rounds from the double's exact value, ties to even.
    return fmt::format("{:.2f} {}", value, UNITS[unit]);
}

} // namespace hoardline
