// A generated SQL dump of 256 MiB to 4 GiB streamed through the database backup stream, beside the same
// bytes piped through `cat`: the stream's throughput against a plain pipe, and the stream's peak memory,
// which must stay the same whatever the dump's size. Both sides end in the same consumer, so the figures
// compare only what sits between the dump and Kopia.

#include "databases/database_stream.hpp"
#include "platform/child_process.hpp"

#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <stop_token>
#include <sys/resource.h>
#include <unistd.h>

namespace hoardline {
namespace {

constexpr std::int64_t MIB = 1024 * 1024;
// SQL-like rows, produced far faster than any copy can take them.
constexpr const char* DUMP_ROWS = "yes \"INSERT INTO orders VALUES (42, 'a customer note of ordinary length', "
                                  "19.99, '2024-04-01 10:00:00');\" | head -c ";

double peak_rss_mib(int who) {
    struct rusage usage {};
    ::getrusage(who, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

// A Kopia that takes its whole input and throws it away, so that the consumer costs the same on both sides.
std::filesystem::path sink_kopia() {
    static const std::filesystem::path path = [] {
        auto folder = std::filesystem::temp_directory_path() / fmt::format("hoardline-stream-bench-{}", ::getpid());
        std::filesystem::create_directories(folder);
        auto script = folder / "kopia";
        std::ofstream(script) << "#!/bin/sh\nexec cat > /dev/null\n";
        std::filesystem::permissions(script, std::filesystem::perms(0755));
        return script;
    }();
    return path;
}

void database_stream(benchmark::State& state) {
    const std::int64_t bytes = state.range(0) * MIB;
    KopiaHost host{sink_kopia().string(), std::nullopt, sink_kopia().parent_path() / "data", current_environment()};
    RepoSession target;
    target.bucket = "bench";
    target.local_path = (sink_kopia().parent_path() / "vault").string();
    DatabaseToolCommand dump{"/bin/sh", {"-c", fmt::format("{}{}", DUMP_ROWS, bytes)}, {}};
    std::stop_source never;
    for (auto _ : state) {
        auto out = database_snapshot_task(host, {"snapshot", "create", "--stdin-file=bench-database.sql", "-"}, "key",
                                          target, KopiaRunControl{never.get_token(), {}}, dump);
        if (!out || out->streamed_bytes != static_cast<std::uint64_t>(bytes)) {
            state.SkipWithError(out ? "short stream" : out.error().message().c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["peak_rss_MiB"] = peak_rss_mib(RUSAGE_SELF);
}

void cat_pipe(benchmark::State& state) {
    const std::int64_t bytes = state.range(0) * MIB;
    ChildSpec pipe{
        "/bin/sh", {"-c", fmt::format("{}{} | cat | cat > /dev/null", DUMP_ROWS, bytes)}, current_environment()};
    for (auto _ : state) {
        auto child = ChildProcess::spawn(pipe);
        if (!child || !child->wait()) {
            state.SkipWithError("the cat pipe did not run");
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["children_peak_rss_MiB"] = peak_rss_mib(RUSAGE_CHILDREN);
}

// Largest last, so that a peak that grew with the size would show in the last row.
BENCHMARK(cat_pipe)->Arg(256)->Arg(1024)->Arg(4096)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(database_stream)->Arg(256)->Arg(1024)->Arg(4096)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace
} // namespace hoardline
