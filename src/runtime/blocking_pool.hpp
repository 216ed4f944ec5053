#pragma once

#include "common/error.hpp"
#include "runtime/job_handle.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace hoardline {

// The error a job that threw ends with; the caller maps it to its own "… panicked" text.
inline constexpr std::string_view BLOCKING_JOB_PANICKED = "Blocking job panicked";
inline constexpr std::string_view BLOCKING_WORKER_UNAVAILABLE = "Could not start a blocking worker";

struct BlockingPoolOptions {
    std::size_t max_threads = 64;
    // How long a worker waits for more work before it exits.
    std::chrono::milliseconds idle_timeout = std::chrono::seconds(10);
};

// Threads for work that blocks: Kopia, database tools, long file work. Grows on demand up to
// max_threads; a job runs to its end whether or not anyone still holds its handle.
class BlockingPool {
public:
    explicit BlockingPool(BlockingPoolOptions options = {});
    // Lets every queued and running job finish, then joins the workers.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Runs `job` on a worker. The handle yields the job's return value, or BLOCKING_JOB_PANICKED
    // (with the exception's text as the cause) when it threw.
    template <typename F> auto spawn_blocking(F job) -> JobHandle<std::invoke_result_t<F&>> {
        using T = std::invoke_result_t<F&>;
        auto state = std::make_shared<detail::JobState<T>>();
        bool queued = enqueue([state, job = std::move(job)]() mutable {
            auto body = [&job]() -> Result<T> {
                if constexpr (std::is_void_v<T>) {
                    std::invoke(job);
                    return {};
                } else {
                    return Result<T>(std::invoke(job));
                }
            };
            state->complete(detail::run_caught<T>(body, BLOCKING_JOB_PANICKED));
        });
        if (!queued) {
            state->complete(fail(std::string(BLOCKING_WORKER_UNAVAILABLE)));
        }
        return JobHandle<T>(std::move(state));
    }

    // Workers alive right now (busy or idle).
    std::size_t thread_count() const;

private:
    bool enqueue(std::move_only_function<void()> work);
    void worker_loop();
    void join_finished(std::unique_lock<std::mutex>& lock);

    const BlockingPoolOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::condition_variable all_exited_;
    std::deque<std::move_only_function<void()>> queue_;
    std::map<std::thread::id, std::thread> workers_;
    // Workers that have left their loop and only wait to be joined.
    std::vector<std::thread> finished_;
    std::size_t idle_ = 0;
    bool closing_ = false;
};

} // namespace hoardline
