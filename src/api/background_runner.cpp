/*
 * Runs each job on a blocking pool that belongs to the runner, so the pool lives as long as the
 * runner's last shared owner.
 */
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

std::shared_ptr<BackgroundRunner> make_pool_background_runner() {
    return std::make_shared<PoolRunner>();
}

} // namespace hoardline
