#pragma once

#include <functional>
#include <memory>

namespace hoardline {

// Where fire-and-forget work (job reports) runs; injected so tests can run it in step with themselves.
class BackgroundRunner {
public:
    virtual ~BackgroundRunner() = default;
    // Runs the job some time later; its outcome is nobody's concern.
    virtual void run(std::move_only_function<void()> job) = 0;
};

// A pool of up to 16 blocking workers. Its destruction lets the jobs already given to it end first, so its
// last owner must not be one of those jobs.
std::shared_ptr<BackgroundRunner> make_pool_background_runner();

} // namespace hoardline
