#include "api/background_runner.hpp"

#include "runtime/blocking_pool.hpp"

namespace hoardline {
namespace {

class PoolRunner final : public BackgroundRunner {
public:
    void run(std::move_only_function<void()> job) override { pool_.spawn_blocking(std::move(job)); }

private:
    BlockingPool pool_{BlockingPoolOptions{.max_threads = 16}};
};

} // namespace

BackgroundRunner& default_background_runner() {
    // Leaked on purpose, like the engine lock: no exit-time wait for reports still being sent.
    static auto* runner = new PoolRunner();
    return *runner;
}

} // namespace hoardline
