#pragma once

#include <chrono>

namespace hoardline {

// Where time comes from; injected so that timers and periodic loops run in milliseconds in tests.
class Clock {
public:
    virtual ~Clock() = default;
    // Wall time in UTC: what RFC 3339 timestamps and schedules are made from.
    virtual std::chrono::system_clock::time_point wall_now() const = 0;
    // Monotonic time: what durations and deadlines are measured with.
    virtual std::chrono::steady_clock::time_point steady_now() const = 0;
};

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point wall_now() const override;
    std::chrono::steady_clock::time_point steady_now() const override;
};

// The one real clock, for code that is not handed one.
const Clock& system_clock();

} // namespace hoardline
