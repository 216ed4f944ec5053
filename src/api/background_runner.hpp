#pragma once

#include <functional>

namespace hoardline {

// Where fire-and-forget work (job reports) runs; injected so tests can run it in step with themselves.
class BackgroundRunner {
public:
    virtual ~BackgroundRunner() = default;
    // Runs the job some time later; its outcome is nobody's concern.
    virtual void run(std::move_only_function<void()> job) = 0;
};

// A process-wide pool of blocking workers, never destroyed: quitting does not wait for reports in flight.
BackgroundRunner& default_background_runner();

} // namespace hoardline
