/*
 * Runs queued jobs on threads that are started on demand and leave after an idle timeout. One
 * mutex guards the queue, the worker map, the idle count and the closing flag. A leaving worker
 * parks its own thread handle in finished_, and the next enqueue or the destructor joins it.
 */
#include "runtime/blocking_pool.hpp"

#include "common/log.hpp"

#include <cstdio>
#include <fmt/format.h>
#include <system_error>

namespace hoardline {

BlockingPool::BlockingPool(BlockingPoolOptions options) : options_(options) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    closing_ = true;
    cv_.notify_all();
    // Workers look at the queue before closing_, so the map empties only after the queued jobs
    // have run.
    all_exited_.wait(lock, [this] { return workers_.empty(); });
    join_finished(lock);
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return workers_.size();
}

// Joins with the lock released, since a parked thread may still hold the mutex on its way out.
// State read before the call may have changed after it.
void BlockingPool::join_finished(std::unique_lock<std::mutex>& lock) {
    std::vector<std::thread> done;
    done.swap(finished_);
    lock.unlock();
    for (auto& thread : done) {
        thread.join();
    }
    lock.lock();
}

bool BlockingPool::enqueue(std::move_only_function<void()> work) {
    std::unique_lock lock(mutex_);
    join_finished(lock);
    // With one idle worker, a first job gives 1 > 1 and starts nothing; a second one queued before
    // the first is taken gives 2 > 1 and starts a thread.
    queue_.push_back(std::move(work));
    // Every idle worker takes one job; start another only when the queue outnumbers them.
    if (queue_.size() > idle_ && workers_.size() < options_.max_threads) {
        try {
            // The new thread waits for the mutex held here, so its map entry exists before
            // worker_loop looks it up.
            std::thread thread(&BlockingPool::worker_loop, this);
            auto id = thread.get_id();
            workers_.emplace(id, std::move(thread));
        } catch (const std::system_error& e) {
            log_message("runtime", "could not start a blocking worker: {}", e.what());
            if (workers_.empty()) {
                // Nobody would ever run it: refuse it instead of letting its waiter hang.
                queue_.pop_back();
                return false;
            }
        }
    }
    lock.unlock();
    cv_.notify_one();
    return true;
}

void BlockingPool::worker_loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        if (!queue_.empty()) {
            {
                // Scoped so that what the job captured is released before the lock is taken again.
                auto work = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                work();
            }
            lock.lock();
            continue;
        }
        if (closing_) {
            break;
        }
        ++idle_;
        // False only when the timeout passed with no work and no closing.
        bool woken = cv_.wait_for(lock, options_.idle_timeout, [this] { return closing_ || !queue_.empty(); });
        --idle_;
        if (!woken) {
            break;
        }
    }
    auto self = workers_.find(std::this_thread::get_id());
    // A thread cannot join itself, so the handle is handed over.
    finished_.push_back(std::move(self->second));
    workers_.erase(self);
    if (workers_.empty()) {
        all_exited_.notify_all();
    }
}

} // namespace hoardline
