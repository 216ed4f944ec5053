#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace hoardline::test_support {

// The VmFlags of the mapping that holds `address`, as the kernel lists them in /proc/self/smaps.
inline std::string mapping_flags(const void* address) {
    const auto where = reinterpret_cast<std::uintptr_t>(address);
    std::ifstream smaps("/proc/self/smaps");
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t start = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> start >> dash >> end && dash == '-') {
            inside = where >= start && where < end;
        } else if (inside && line.starts_with("VmFlags:")) {
            return line + " ";
        }
    }
    return "(no mapping)";
}

} // namespace hoardline::test_support
