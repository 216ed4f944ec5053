/*
 * Checks that TaskPool runs fallible tasks on its workers and delivers each outcome in one of two
 * ways: submit gives a JobHandle to read later, and post passes the result to a callback. Both
 * take a text that becomes the error message if the task throws, while an error the task returns
 * keeps its own. Further tests cover running side by side, shutdown, and tasks that can only be
 * moved.
 */
#include "runtime/task_pool.hpp"

#include <atomic>
#include <barrier>
#include <functional>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace hoardline {
namespace {

constexpr const char* STOPPED = "Backup task stopped unexpectedly";

struct OutcomeCase {
    std::string name;
    // std::function can be copied, so the same task goes to submit first and to post afterwards.
    std::function<Result<int>()> task;
    Result<int> expected;
    // The cause kept beneath the stopped text, when there is one.
    std::optional<std::string> cause;
};

// GoogleTest finds this overload by argument-dependent lookup and shows the name instead of the
// object's raw bytes.
void PrintTo(const OutcomeCase& c, std::ostream* out) {
    *out << c.name;
}

class TaskPoolOutcome : public testing::TestWithParam<OutcomeCase> {};

TEST_P(TaskPoolOutcome, SubmitAndPostAgree) {
    TaskPool pool(2);
    Result<int> submitted = pool.submit(GetParam().task, STOPPED).get();

    std::optional<Result<int>> posted;
    std::latch done(1);
    pool.post(GetParam().task, STOPPED, [&](Result<int> r) {
        // The result is stored before the latch counts down, so the test thread can read it after
        // done.wait without a lock.
        posted = std::move(r);
        done.count_down();
    });
    done.wait();

    for (const Result<int>* r : {&submitted, &*posted}) {
        ASSERT_EQ(r->has_value(), GetParam().expected.has_value());
        if (r->has_value()) {
            EXPECT_EQ(**r, *GetParam().expected);
            continue;
        }
        EXPECT_EQ(r->error().message(), GetParam().expected.error().message());
        // Checked only where a case names a cause; nullopt leaves the cause unexamined.
        if (GetParam().cause) {
            ASSERT_NE(r->error().cause(), nullptr);
            EXPECT_EQ(r->error().cause()->message(), *GetParam().cause);
        }
    }
}

// A std::exception keeps its what() text as the cause below the stopped text. The thrown 7 carries
// no text, so that case names no cause.
INSTANTIATE_TEST_SUITE_P(
    Tasks, TaskPoolOutcome,
    testing::Values(
        OutcomeCase{"Value", [] { return Result<int>(42); }, 42, std::nullopt},
        OutcomeCase{"OwnErrorUnchanged", [] { return Result<int>(fail("Sign in before starting a backup")); },
                    fail("Sign in before starting a backup"), std::nullopt},
        OutcomeCase{"StdExceptionBecomesStoppedText",
                    []() -> Result<int> { throw std::runtime_error("vector index out of range"); }, fail(STOPPED),
                    "vector index out of range"},
        OutcomeCase{"OtherThrowBecomesStoppedText", []() -> Result<int> { throw 7; }, fail(STOPPED), std::nullopt}),
    [](const testing::TestParamInfo<OutcomeCase>& info) { return info.param.name; });

TEST(TaskPool, WorkersRunTasksAtTheSameTime) {
    constexpr int WORKERS = 3;
    TaskPool pool(WORKERS);
    // Stops the test early, since with fewer workers the barrier below would never open.
    ASSERT_EQ(pool.worker_count(), static_cast<std::size_t>(WORKERS));
    // Passes only if every task is running at once: each waits for all the others.
    std::barrier together(WORKERS);
    std::vector<JobHandle<void>> handles;
    handles.reserve(WORKERS);
    for (int i = 0; i < WORKERS; ++i) {
        handles.push_back(pool.submit(
            [&]() -> Status {
                together.arrive_and_wait();
                return {};
            },
            STOPPED));
    }
    for (auto& h : handles) {
        EXPECT_TRUE(h.get());
    }
}

TEST(TaskPool, ShutdownRunsQueuedTasksThenRefusesNewOnes) {
    // The blocker occupies the only worker until this opens, so the queued task cannot be ready
    // too soon.
    TaskPool pool(1);
    std::latch release(1);
    auto blocker = pool.submit(
        [&]() -> Status {
            release.wait();
            return {};
        },
        STOPPED);
    auto queued = pool.submit([] { return Result<std::string>("queued ran"); }, STOPPED);
    EXPECT_FALSE(queued.ready());
    // Has to come before shutdown, which lets accepted tasks finish and would otherwise wait for
    // the blocker without end.
    release.count_down();
    pool.shutdown();

    EXPECT_TRUE(blocker.ready());
    ASSERT_TRUE(queued.ready());
    EXPECT_EQ(queued.get().value(), "queued ran");

    auto late = pool.submit([] { return Result<int>(1); }, STOPPED).get();
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message(), TASK_POOL_CLOSED);
    std::optional<Result<int>> refused;
    // A refused post calls back before it returns, so refused can be read without a latch.
    pool.post([] { return Result<int>(1); }, STOPPED, [&](Result<int> r) { refused = std::move(r); });
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->error().message(), TASK_POOL_CLOSED);
}

TEST(TaskPool, MoveOnlyCapturesAreAccepted) {
    TaskPool pool(1);
    auto owned = std::make_unique<int>(5);
    // The unique_ptr makes this lambda move-only, so the pool must not need to copy its tasks.
    auto h = pool.submit([p = std::move(owned)] { return Result<int>(*p * 2); }, STOPPED);
    EXPECT_EQ(h.get().value(), 10);
    // The first get used the handle up; another one reports an error and does not block.
    EXPECT_FALSE(h.valid());
    EXPECT_FALSE(h.get());
}

} // namespace
} // namespace hoardline
