#pragma once

#include "common/error.hpp"
#include "runtime/job_handle.hpp"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace hoardline {

inline constexpr std::string_view TASK_POOL_CLOSED = "The task pool has shut down";

// Whether a pool keeps to its first workers or starts another whenever a task finds none idle.
enum class TaskPoolGrowth { Fixed, OnDemand };

// Runs command tasks on worker threads: a fixed set, or (OnDemand) as many as there are tasks at once, so that
// no task waits behind others that may be waiting for it. A task returns Result<T>; a task that throws ends with
// the caller's "… stopped unexpectedly" text instead.
class TaskPool {
public:
    explicit TaskPool(std::size_t workers, TaskPoolGrowth growth = TaskPoolGrowth::Fixed);
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    // Queues `task`; the handle yields its result, or `stopped_text` when it threw.
    template <typename F>
    auto submit(F task, std::string stopped_text)
        -> JobHandle<typename detail::ResultValue<std::invoke_result_t<F&>>::type> {
        using T = typename detail::ResultValue<std::invoke_result_t<F&>>::type;
        auto state = std::make_shared<detail::JobState<T>>();
        bool queued = enqueue([state, task = std::move(task), text = std::move(stopped_text)]() mutable {
            state->complete(detail::run_caught<T>(task, text));
        });
        if (!queued) {
            state->complete(fail(std::string(TASK_POOL_CLOSED)));
        }
        return JobHandle<T>(std::move(state));
    }

    // Queues `task` and hands its result (or `stopped_text`) to `on_done` on the worker. When the
    // pool no longer takes tasks, `on_done` gets the refusal at once, on the caller's thread.
    template <typename F, typename Done> void post(F task, std::string stopped_text, Done on_done) {
        using T = typename detail::ResultValue<std::invoke_result_t<F&>>::type;
        // The callback lives in a shared slot so that a refused task can still reach it.
        auto done = std::make_shared<Done>(std::move(on_done));
        bool queued = enqueue([done, task = std::move(task), text = std::move(stopped_text)]() mutable {
            (*done)(detail::run_caught<T>(task, text));
        });
        if (!queued) {
            (*done)(Result<T>(fail(std::string(TASK_POOL_CLOSED))));
        }
    }

    // Takes no more tasks, lets the queued ones run, and joins the workers. Idempotent; never
    // call it from one of this pool's tasks.
    void shutdown();

    std::size_t worker_count() const;

private:
    bool enqueue(std::move_only_function<void()> work);
    // Called with the lock held; false when no thread could be started.
    bool start_worker();
    void worker_loop();

    const TaskPoolGrowth growth_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::move_only_function<void()>> queue_;
    bool closing_ = false;
    std::size_t idle_ = 0;
    std::vector<std::thread> workers_;
};

} // namespace hoardline
