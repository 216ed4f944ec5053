// A MariaDB database of 512 MiB and then 2 GiB of generated rows, dumped by mariadb-dump through the database
// backup stream into a Kopia that takes its whole input and drops it, beside the same dump written straight to
// /dev/null, in the same run against the same server. `stream_ratio` is the stream's throughput over the plain
// dump's; `peak_rss_MiB` is this process's peak after each size and must not grow with the dump.

#include "databases/database_stream.hpp"
#include "platform/child_process.hpp"
#include "shared/bench_work.hpp"
#include "support/mariadb/mariadb_server.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <memory>
#include <stop_token>
#include <sys/resource.h>
#include <unistd.h>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
constexpr std::int64_t MIB = std::int64_t{1024} * 1024;
// Rows of about 1 KiB, added 64 MiB per statement so that no single statement runs for long.
constexpr std::int64_t ROW_BYTES = 1000;
constexpr std::int64_t ROWS_PER_STATEMENT = 64 * MIB / ROW_BYTES;

double peak_rss_mib() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

const fs::path& work_folder() {
    static const bench::WorkFolder folder("hoardline-stream-bench");
    return folder.path;
}

fs::path script(const std::string& name, const std::string& body) {
    const fs::path path = work_folder() / name;
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms(0700));
    return path;
}

test_support::MariadbServer& server() {
    return bench::bulk_server();
}

// Grows the table to about `bytes` of row data; sizes are asked for smallest first.
void fill_to(std::int64_t bytes) {
    static std::int64_t rows = 0;
    while (rows * ROW_BYTES < bytes) {
        auto added = server().query(
            fmt::format("INSERT INTO bulk (payload) SELECT CONCAT(seq, REPEAT('row data ', {})) FROM seq_1_to_{}",
                        ROW_BYTES / 9, ROWS_PER_STATEMENT));
        if (!added) {
            fmt::print(stderr, "Filling the table failed: {}\n", added.error().full_text());
            std::exit(1);
        }
        rows += ROWS_PER_STATEMENT;
    }
}

std::vector<std::string> dump_args() {
    auto& db = server();
    return {"--host=" + db.host(),  "--port=" + std::to_string(db.port()),
            "--user=" + db.user(),  "--protocol=tcp",
            "--single-transaction", "--quick",
            "--hex-blob",           "--",
            db.database(),          "bulk"};
}

std::map<std::int64_t, double> plain_seconds;

// mariadb-dump > /dev/null, the password from the same option file as the stream's dump.
void plain_dump(benchmark::State& state) {
    fill_to(state.range(0) * MIB);
    const fs::path wrapper = script("dump-to-null", std::string("exec ") + MARIADB_DUMP_BIN + " \"$@\" > /dev/null\n");
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto tool =
            prepare_database_tool({wrapper.string(), dump_args(), server().password()}, current_environment(), false);
        auto child = tool ? ChildProcess::spawn(tool->setup) : Result<ChildProcess>(fail(tool.error()));
        auto status = child ? child->wait() : Result<ExitStatus>(fail(child.error()));
        if (!status || status->code() != 0) {
            state.SkipWithError("mariadb-dump failed");
            return;
        }
        plain_seconds[state.range(0)] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void database_stream(benchmark::State& state) {
    fill_to(state.range(0) * MIB);
    const fs::path kopia = script("kopia", "exec cat > /dev/null\n");
    KopiaHost host{kopia.string(), std::nullopt, work_folder() / "data", current_environment()};
    RepoSession target;
    target.bucket = "bench";
    target.local_path = (work_folder() / "vault").string();
    std::stop_source never;
    std::uint64_t streamed = 0;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto out = database_snapshot_task(host, {"snapshot", "create", "--stdin-file=bench-database.sql", "-"}, "key",
                                          target, KopiaRunControl{never.get_token(), {}},
                                          {MARIADB_DUMP_BIN, dump_args(), server().password()});
        if (!out || out->export_exit_code != 0 || out->kopia_exit_code != 0) {
            state.SkipWithError(out ? out->export_stderr.c_str() : out.error().message().c_str());
            return;
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        streamed = out->streamed_bytes;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(streamed) * state.iterations());
    state.counters["dump_MiB"] = static_cast<double>(streamed) / MIB;
    state.counters["peak_rss_MiB"] = peak_rss_mib();
    if (auto plain = plain_seconds.find(state.range(0)); plain != plain_seconds.end() && seconds > 0) {
        state.counters["stream_ratio"] = plain->second / seconds;
    }
}

// Per size the plain dump first, then the stream; the larger size last, so that a peak that grew with the dump
// would show in its row.
BENCHMARK(plain_dump)->Arg(512)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(database_stream)->Arg(512)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(plain_dump)->Arg(2048)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(database_stream)->Arg(2048)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace hoardline
