#include "standin_fixture.hpp"
#include "support/kopia_standin/layout.hpp"

#include <thread>

namespace hoardline::kopia_standin::testing {
namespace {

TEST_F(StandinTest, OverlappingRunsKeepTheRepositoryWhole) {
    ASSERT_NO_FATAL_FAILURE(create_repository());
    constexpr int TREES = 6;
    for (int i = 0; i < TREES; ++i) {
        fs::path tree = dir_ / ("tree-" + std::to_string(i));
        write_file(tree / "shared.txt", "in every tree");
        write_file(tree / "own.txt", "tree " + std::to_string(i));
        // Sizes grow from 256 KiB for tree 0 to 1536 KiB for tree 5, so the creates have unequal
        // amounts of work.
        write_patterned_file(tree / "data.bin", std::size_t{256} * 1024 * static_cast<std::size_t>(i + 1));
    }
    // A snapshot deleted while the others run: maintenance may reclaim it, never theirs.
    write_file(dir_ / "doomed" / "f", "doomed");
    Json doomed = snapshot(dir_ / "doomed");

    std::vector<ProcessResult> creates(TREES);
    std::vector<ProcessResult> others(4);
    std::vector<std::thread> threads;
    threads.reserve(TREES + others.size());
    for (int i = 0; i < TREES; ++i) {
        // The index is captured by value because the loop changes it while the thread runs; the
        // vectors captured by reference outlive the joins.
        threads.emplace_back([&, i] {
            creates[i] = kopia({"snapshot", "create", (dir_ / ("tree-" + std::to_string(i))).string(), "--json"});
        });
    }
    threads.emplace_back([&] { others[0] = kopia({"maintenance", "run", "--full"}); });
    threads.emplace_back([&] { others[1] = kopia({"snapshot", "delete", doomed["id"], "--delete"}); });
    threads.emplace_back([&] { others[2] = kopia({"maintenance", "run", "--full"}); });
    threads.emplace_back([&] { others[3] = kopia({"snapshot", "list", "--all", "--json"}); });
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const ProcessResult& r : others) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
    // With no other run active, whatever this pass leaves in the temporary directory is a leftover
    // and not work in progress.
    ASSERT_EQ(kopia({"maintenance", "run", "--full"}).exit_code, 0);
    EXPECT_TRUE(fs::is_empty(repo() / std::string(layout::TEMP_DIR)));

    // Seven snapshots were made and the doomed one was deleted, so six remain.
    ASSERT_EQ(list_snapshots().size(), static_cast<std::size_t>(TREES));
    for (int i = 0; i < TREES; ++i) {
        ASSERT_EQ(creates[i].exit_code, 0) << creates[i].err;
        fs::path back = dir_ / ("back-" + std::to_string(i));
        ProcessResult r = kopia({"restore", Json::parse(creates[i].out)["id"], back.string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        expect_same_tree(dir_ / ("tree-" + std::to_string(i)), back);
    }
}

TEST_F(StandinTest, ConcurrentCreatesAtOneLocationMakeOneRepository) {
    constexpr int RUNS = 4;
    std::vector<ProcessResult> results(RUNS);
    std::vector<std::thread> threads;
    threads.reserve(RUNS);
    for (int i = 0; i < RUNS; ++i) {
        threads.emplace_back([&, i] {
            // Each run has its own config file, so the runs compete for the repository directory
            // and not for the config.
            std::vector<std::string> args{"--config-file", (dir_ / ("config-" + std::to_string(i))).string(),
                                          "repository",    "create",
                                          "filesystem",    "--path=" + repo().string()};
            results[i] = run_standin(args, env_);
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    int created = 0;
    for (const ProcessResult& r : results) {
        created += r.exit_code == 0 ? 1 : 0;
        if (r.exit_code != 0) {
            EXPECT_NE(r.err.find("found existing data"), std::string::npos) << r.err;
        }
    }
    // Of four runs one must win, and the three others must have failed on the data they found.
    EXPECT_EQ(created, 1);
}

} // namespace
} // namespace hoardline::kopia_standin::testing
