// A quick backup of a 1 GiB folder of 10,000 files: cmd_backup_folder end to end through the test host's
// dispatcher (retention, repository session, connect, snapshot, catalogue, job report), against the Kopia
// stand-in's own `snapshot create` of the same folder into a repository made for it. Each iteration starts
// from a repository that holds none of the folder's content, so neither side profits from content stored before;
// making the repository is left out of both times. The folder is generated in a
// temporary folder and removed at the end.

#include "fake_service/fake_service.hpp"
#include "platform/child_process.hpp"
#include "shared/bench_work.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testhost/test_host_process.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t FILES = 10000;
constexpr std::size_t FILE_BYTES = (std::size_t{1} << 30) / FILES; // 1 GiB in all
constexpr const char* PASSWORD = "bench password";

double children_peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const bench::WorkFolder& work() {
    static const bench::WorkFolder folder("hoardline-backup-bench");
    return folder;
}

// Random bytes, so that neither side can deduplicate or compress its way out of the work.
const fs::path& source_folder() {
    static const fs::path source = [] {
        const fs::path root = work().path / "source";
        bench::write_random_files(root, FILES, FILE_BYTES);
        return root;
    }();
    return source;
}

fs::path fresh_folder(std::string_view name) {
    return bench::fresh_folder(work(), name);
}

using bench::remove_quietly;
using bench::settle_writes;

Result<ExitStatus> run_standin(const fs::path& config, std::vector<std::string> args, const fs::path& home) {
    Environment environment{{"KOPIA_PASSWORD", PASSWORD},
                            {"HOME", home.string()},
                            {"PATH", "/usr/bin:/bin"},
                            {"KOPIA_CHECK_FOR_UPDATES", "false"}};
    args.insert(args.begin(), "--config-file=" + config.string());
    auto child =
        ChildProcess::spawn(ChildLaunch{.program = KOPIA_STANDIN_BIN, .args = args, .environment = environment});
    if (!child) {
        return fail(std::move(child.error()));
    }
    return child->wait();
}

void quick_backup_through_dispatcher(benchmark::State& state) {
    const fs::path& source = source_folder();
    int account = 0;
    for (auto _ : state) {
        const fs::path root = fresh_folder("host");
        fake::FakeService fake(fake::FakeServiceOptions{.s3_root = test_support::standin_s3_root(root)});
        if (auto started = fake.start(); !started) {
            state.SkipWithError(started.error().c_str());
            return;
        }
        const std::string email = fmt::format("bench{}@example.com", ++account);
        fake.seed_account(email, PASSWORD);
        auto host = test_support::TestHostProcess::start(
            test_support::standin_host_options({.root = root, .base_url = fake.base_url()}));
        if (!host || !test_support::sign_in(*host, email, PASSWORD)) {
            state.SkipWithError("the test host did not start signed in");
            return;
        }
        // A first small backup makes the repository and the connection, as every backup after a user's first finds
        // them; the 1 GiB then goes into an existing repository, as the baseline's does.
        const fs::path first = root / "first";
        fs::create_directories(first);
        std::ofstream(first / "note.txt") << "first backup";
        if (!test_support::invoke_ok(*host, "cmd_backup_folder", {{"path", first.string()}, {"folder", "/Bench"}})) {
            state.SkipWithError("the first backup failed");
            return;
        }
        settle_writes();
        const auto start = std::chrono::steady_clock::now();
        auto backed_up =
            test_support::invoke_ok(*host, "cmd_backup_folder", {{"path", source.string()}, {"folder", "/Bench"}});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!backed_up) {
            state.SkipWithError(backed_up.error().full_text().c_str());
            return;
        }
        (void)host->terminate();
        remove_quietly(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(FILES * FILE_BYTES) * state.iterations());
    state.counters["children_peak_rss_MiB"] = children_peak_rss_mib();
}

void standin_snapshot_create(benchmark::State& state) {
    const fs::path& source = source_folder();
    for (auto _ : state) {
        const fs::path root = fresh_folder("plain");
        const fs::path config = root / "repository.config";
        auto created = run_standin(
            config, {"repository", "create", "filesystem", "--path=" + (root / "repository").string()}, root);
        if (!created || created->code() != 0) {
            state.SkipWithError("the stand-in did not create its repository");
            return;
        }
        settle_writes();
        const auto start = std::chrono::steady_clock::now();
        auto snapshot = run_standin(config, {"snapshot", "create", source.string(), "--json", "--no-progress"}, root);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!snapshot || snapshot->code() != 0) {
            state.SkipWithError("the stand-in's snapshot failed");
            return;
        }
        remove_quietly(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(FILES * FILE_BYTES) * state.iterations());
    state.counters["children_peak_rss_MiB"] = children_peak_rss_mib();
}

// One iteration each; bench/run repeats them interleaved.
BENCHMARK(standin_snapshot_create)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(quick_backup_through_dispatcher)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace hoardline
