#pragma once

#include <fstream>
#include <iterator>
#include <string>
#include <sys/types.h>

namespace hoardline::test_support {

// True when the process no longer runs: gone, or a zombie nobody has reaped yet.
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return text.empty() || (close != std::string::npos && text.substr(close + 2, 1) == "Z");
}

} // namespace hoardline::test_support
