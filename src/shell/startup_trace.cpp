/*
 * Prints a step's name and time when tracing is on.
 */
#include "shell/startup_trace.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace hoardline {

void startup_mark(std::string_view step) {
    // Looked up on the first call only, so later changes to the variable have no effect.
    static const bool tracing = std::getenv("HOARDLINE_STARTUP_TRACE") != nullptr;
    if (!tracing) {
        return;
    }
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // For example, 2 s and 500000 ns give 2000.5.
    const double ms = static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
    std::fprintf(stderr, "startup: %s %.3f\n", std::string(step).c_str(), ms);
}

} // namespace hoardline
