#pragma once

#include <string_view>

namespace hoardline {

// With HOARDLINE_STARTUP_TRACE set, writes "startup: STEP T" to the standard error stream, T the system's
// monotonic clock in milliseconds, so that a benchmark that started the program can tell where its start-up
// time went. Without it, nothing.
void startup_mark(std::string_view step);

} // namespace hoardline
