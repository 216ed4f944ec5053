#include "runtime/task_pool.hpp"

#include "common/log.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <system_error>

namespace hoardline {

TaskPool::TaskPool(std::size_t workers, TaskPoolGrowth growth) : growth_(growth) {
    std::lock_guard lock(mutex_);
    workers_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        if (!start_worker()) {
            // Fewer workers still serve; with none, every task is refused rather than lost.
            log_message("runtime", "could only start {} of {} command workers", workers_.size(), workers);
            break;
        }
    }
}

bool TaskPool::start_worker() {
    try {
        workers_.emplace_back(&TaskPool::worker_loop, this);
        return true;
    } catch (const std::system_error& e) {
        log_message("runtime", "could not start a command worker: {}", e.what());
        return false;
    }
}

std::size_t TaskPool::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

TaskPool::~TaskPool() {
    shutdown();
}

bool TaskPool::enqueue(std::move_only_function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            return false;
        }
        // Every idle worker takes one task; a growing pool starts another for each task beyond them.
        if (growth_ == TaskPoolGrowth::OnDemand && queue_.size() >= idle_) {
            start_worker();
        }
        if (workers_.empty()) {
            return false;
        }
        queue_.push_back(std::move(work));
    }
    cv_.notify_one();
    return true;
}

void TaskPool::shutdown() {
    {
        std::lock_guard lock(mutex_);
        if (closing_) {
            return;
        }
        closing_ = true;
    }
    cv_.notify_all();
    for (auto& worker : workers_) {
        worker.join();
    }
}

void TaskPool::worker_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        ++idle_;
        cv_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) {
            return;
        }
        {
            // Scoped so that what the task captured is released before the lock is taken again.
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                work();
            } catch (...) {
                // The task itself is wrapped; only a completion callback can get here.
                log_line("runtime", "a command task's completion stopped unexpectedly");
            }
        }
        lock.lock();
    }
}

} // namespace hoardline
