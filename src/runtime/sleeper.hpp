#pragma once

#include "runtime/cancel_token.hpp"

#include <chrono>

namespace hoardline {

// Waits for a while; injected beside a Clock so that loops can be driven without real time.
class Sleeper {
public:
    virtual ~Sleeper() = default;
    // True when the whole duration passed, false when the token was cancelled first.
    virtual bool sleep_for(std::chrono::nanoseconds duration, const CancelToken& token) = 0;
};

class RealSleeper final : public Sleeper {
public:
    bool sleep_for(std::chrono::nanoseconds duration, const CancelToken& token) override;
};

} // namespace hoardline
