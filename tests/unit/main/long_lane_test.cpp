#include "main/backend.hpp"
#include "runtime/task_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace hoardline {
namespace {

// More long commands than any fixed number of workers, each waiting until every one has started: they all
// start, none waits unseen behind the others.
TEST(LongLane, EveryLongCommandStartsAtOnce) {
    constexpr std::size_t COMMANDS = 12;
    std::shared_ptr<TaskPool> pool = make_long_operation_pool();
    std::mutex mutex;
    std::condition_variable all_started;
    std::size_t started = 0;
    std::vector<JobHandle<bool>> commands;
    commands.reserve(COMMANDS);
    for (std::size_t i = 0; i < COMMANDS; ++i) {
        commands.push_back(pool->submit(
            [&]() -> Result<bool> {
                std::unique_lock lock(mutex);
                started += 1;
                all_started.notify_all();
                // The bound only keeps a broken pool from hanging the suite.
                return all_started.wait_for(lock, std::chrono::seconds(10), [&] { return started == COMMANDS; });
            },
            "Command stopped unexpectedly"));
    }
    for (auto& command : commands) {
        auto together = command.get();
        ASSERT_TRUE(together);
        EXPECT_TRUE(*together);
    }
    pool->shutdown();
}

} // namespace
} // namespace hoardline
