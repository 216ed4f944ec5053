// The program on the real Kopia beside the bare Kopia doing the same work, each into a fresh repository of the
// same kind (the S3 test server on loopback, made with the program's own repository options):
// - `files/SET`: both sides in one process, each with its own S3 server and folder: the program through the test
//   host's dispatcher (cmd_backup_folder of a folder, then cmd_restore_backup) and the bare Kopia (`kopia snapshot
//   create` the same way, then `kopia restore` with Kopia's defaults and a connect with the program's restore
//   settings and a restore through it). The two first backups in random order; then $HOARDLINE_BENCH_RERUNS
//   rounds (9 by default) of the unchanged folder again, one of each side per round in random order, so that both
//   see the same load, their medians and the median of each round's ratio; the three restores in random order;
//   and the floor, `cp -a` of the folder. SET 0 is 1 GiB in 10,000 files, SET 1 is 100,000 small files.
// - `ours_database/MIB`: cmd_run_database_backup of a MariaDB table of MIB; `kopia_database/MIB`: the same
//   dump command line piped into `kopia snapshot create --stdin-file=... -`, and the floor, the dump alone into
//   /dev/null.
// Before the timed runs each side has made its repository and saved one small snapshot, as every backup after a
// user's first finds them. The counters are seconds per step and our own host's peak RSS (its VmHWM). The bare
// Kopia's side sets its HOME and secrets in this process's environment, which every host started later would
// inherit: bench/report.py runs each `files/SET` in a process of its own. The folders are generated once under
// $HOARDLINE_BENCH_SOURCES (a temporary folder otherwise) and kept there for the next process.

#include "databases/database_connection.hpp"
#include "databases/database_tool_command.hpp"
#include "fake_service/fake_service.hpp"
#include "shared/bench_work.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/mariadb/spawned_process.hpp"
#include "support/s3_server/s3_server.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testhost/test_host_process.hpp"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
using Json = test_support::HostJson;
constexpr const char* EMAIL = "bench@example.com";
constexpr const char* PASSWORD = "bench password";
constexpr const char* BUCKET = "bench-bucket";
constexpr const char* PREFIX = "vault/";
constexpr std::int64_t MIB = std::int64_t{1024} * 1024;
constexpr auto KOPIA_LIMIT = std::chrono::minutes(30);

struct SourceSet {
    const char* name;
    std::size_t files;
    std::size_t file_bytes;
};
constexpr SourceSet SETS[] = {
    {"1gib-10k-files", 10000, (std::size_t{1} << 30) / 10000},
    {"100k-small-files", 100000, 4096},
};

const bench::WorkFolder& work() {
    static const bench::WorkFolder folder("hoardline-real-engine-bench");
    return folder;
}

fs::path fresh_folder(std::string_view name) {
    return bench::fresh_folder(work(), name);
}

using bench::remove_quietly;
using bench::settle_writes;

// Kept between processes under $HOARDLINE_BENCH_SOURCES, marked complete once written whole.
fs::path source_folder(const SourceSet& set) {
    const char* shared = std::getenv("HOARDLINE_BENCH_SOURCES");
    const fs::path root = (shared != nullptr && *shared != '\0' ? fs::path(shared) : work().path) / set.name;
    const fs::path done = root.string() + ".complete";
    if (fs::exists(done)) {
        return root;
    }
    remove_quietly(root);
    bench::write_random_files(root, set.files, set.file_bytes);
    std::ofstream(done) << "complete\n";
    return root;
}

fs::path small_folder(const fs::path& root) {
    const fs::path first = root / "first";
    fs::create_directories(first);
    std::ofstream(first / "note.txt") << "first backup";
    return first;
}

double seconds_of(const std::function<bool()>& step, bool& ok) {
    settle_writes();
    const auto start = std::chrono::steady_clock::now();
    ok = step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// How many rounds of the unchanged backup each process runs: a run of half a second differs by a few per cent
// from one to the next on a loaded machine, so one round could not show a difference of 5 %.
int reruns() {
    const char* asked = std::getenv("HOARDLINE_BENCH_RERUNS");
    const int runs = asked != nullptr ? std::atoi(asked) : 0;
    return runs > 0 ? runs : 9;
}

double median_of(std::vector<double> values) {
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A step run to its end within Kopia's limit, timed.
double command_seconds(const test_support::SpawnRequest& request, std::string_view what, bool& ok) {
    return seconds_of([&] { return test_support::run_to_end(request, KOPIA_LIMIT, what).has_value(); }, ok);
}

// A process's own peak resident memory so far (VmHWM), in MiB.
double process_peak_rss_mib(pid_t pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) {
            return std::stod(line.substr(6)) / 1024.0;
        }
    }
    return 0;
}

double children_peak_rss_mib() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The program's side: an S3 server, the fake service handing out sessions into it, the host on the real Kopia,
// signed in, with the vault's repository made by a first small backup.
struct OurSide {
    std::unique_ptr<test_support::S3Server> s3;
    std::optional<fake::FakeService> fake;
    std::optional<test_support::TestHostProcess> host;

    std::string start(const fs::path& root) {
        auto server = test_support::S3Server::start(root / "s3");
        if (!server) {
            return server.error().full_text();
        }
        s3 = std::move(*server);
        fake.emplace(fake::FakeServiceOptions{.storage_endpoint = s3->endpoint()});
        if (auto started = fake->start(); !started) {
            return started.error();
        }
        fake->seed_account(EMAIL, PASSWORD);
        auto started = test_support::TestHostProcess::start(test_support::standin_host_options(
            {.root = root / "host", .base_url = fake->base_url(), .kopia_bin = test_support::REAL_KOPIA_PATH}));
        if (!started) {
            return started.error().full_text();
        }
        host.emplace(std::move(*started));
        if (auto signed_in = test_support::sign_in(*host, EMAIL, PASSWORD); !signed_in) {
            return signed_in.error().full_text();
        }
        if (auto first = invoke("cmd_backup_folder", {{"path", small_folder(root).string()}, {"folder", "/Bench"}});
            !first) {
            return "the first backup failed: " + first.error().full_text();
        }
        return {};
    }

    Result<Json> invoke(std::string_view command, const Json& args) {
        auto answer = test_support::invoke_ok(*host, command, args);
        if (!answer) {
            error = answer.error().full_text();
        }
        return answer;
    }

    bool backup(const fs::path& source) {
        auto key = invoke("cmd_backup_folder", {{"path", source.string()}, {"folder", "/Bench"}});
        last_key = key ? *key : Json();
        return key.has_value();
    }

    bool restore(const fs::path& source, const fs::path& destination) {
        return invoke(
                   "cmd_restore_backup",
                   {{"key", last_key}, {"filename", source.filename().string()}, {"destination", destination.string()}})
            .has_value();
    }

    const std::string& failure() const { return error; }
    double peak_rss_mib() const { return process_peak_rss_mib(host->pid()); }
    void stop() { (void)host->terminate(); }

    Json last_key;
    std::string error;
};

// The bare Kopia's side: an S3 server and a repository made in it with the program's options and policy.
struct KopiaSide {
    std::unique_ptr<test_support::S3Server> s3;
    fs::path root;

    Result<std::string> kopia(std::vector<std::string> args, std::string_view connection = "repository.config") const {
        static int run = 0;
        const fs::path out = root / fmt::format("kopia-{}.out", ++run);
        args.insert(args.begin(), "--config-file=" + (root / connection).string());
        auto ran = test_support::run_to_end({.program = test_support::REAL_KOPIA_PATH,
                                             .args = args,
                                             .stdout_file = out,
                                             .stderr_file = root / "kopia.err"},
                                            KOPIA_LIMIT, "kopia");
        if (!ran) {
            return fail(std::move(ran.error()));
        }
        std::ifstream in(out);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

    std::string start(const fs::path& where) {
        root = where;
        auto server = test_support::S3Server::start(root / "s3");
        if (!server) {
            return server.error().full_text();
        }
        s3 = std::move(*server);
        // Kopia reads its secrets from the environment, as the program hands them over; its cache and logs are
        // where it keeps them by default, under this side's own HOME.
        ::setenv("KOPIA_PASSWORD", PASSWORD, 1);
        ::setenv("KOPIA_CHECK_FOR_UPDATES", "false", 1);
        ::unsetenv("KOPIA_CACHE_DIRECTORY");
        ::unsetenv("KOPIA_LOG_DIR");
        ::setenv("AWS_ACCESS_KEY_ID", "AKBENCHBENCHBENCH", 1);
        ::setenv("AWS_SECRET_ACCESS_KEY", "bench-secret-bench-secret", 1);
        ::setenv("HOME", (root / "home").c_str(), 1);
        const std::vector<std::vector<std::string>> setup{
            {"repository", "create", "s3", fmt::format("--bucket={}", BUCKET), "--endpoint=" + s3->host_port(),
             fmt::format("--prefix={}", PREFIX), "--region=us-east-1", "--disable-tls", "--no-persist-credentials",
             "--no-check-for-updates"},
            {"policy", "set", "--global", "--keep-latest=100", "--keep-hourly=0", "--keep-daily=0", "--keep-weekly=0",
             "--keep-monthly=0", "--keep-annual=0", "--compression=zstd", "--enable-volume-shadow-copy=when-available",
             "--no-auto-maintenance"},
            snapshot_args(small_folder(root)),
        };
        for (const auto& args : setup) {
            if (auto ran = kopia(args); !ran) {
                return ran.error().full_text() + ": " + test_support::log_excerpt(root / "kopia.err");
            }
        }
        return {};
    }

    static std::vector<std::string> snapshot_args(const fs::path& source) {
        return {"snapshot", "create", "--json", "--no-progress", "--no-auto-maintenance", "--", source.string()};
    }

    bool backup(const fs::path& source) {
        auto printed = kopia(snapshot_args(source));
        auto parsed = nlohmann::json::parse(printed.value_or(""), nullptr, false);
        last_id = parsed.is_object() && parsed.contains("id") && parsed["id"].is_string()
                      ? parsed["id"].get<std::string>()
                      : "";
        return !last_id.empty();
    }

    bool restore(const fs::path& source, const fs::path& destination) const {
        return kopia({"restore", "--mode=local", "--no-progress", "--", last_id,
                      (destination / source.filename()).string()})
            .has_value();
    }

    // As the program restores: a connection of its own with the program's restore settings (no content cache,
    // no cache folder, its logs beside it), then the restore through it.
    bool restore_with_program_settings(const fs::path& source, const fs::path& destination) const {
        constexpr std::string_view READER = "reader/repository.config";
        ::setenv("KOPIA_LOG_DIR", (root / "reader" / "logs").c_str(), 1);
        const bool restored =
            kopia({"repository", "connect", "s3", fmt::format("--bucket={}", BUCKET), "--endpoint=" + s3->host_port(),
                   fmt::format("--prefix={}", PREFIX), "--region=us-east-1", "--disable-tls",
                   "--no-persist-credentials", "--no-check-for-updates", "--content-cache-size-mb=0"},
                  READER) &&
            kopia(
                {"restore", "--mode=local", "--no-progress", "--", last_id, (destination / source.filename()).string()},
                READER);
        ::unsetenv("KOPIA_LOG_DIR");
        return restored;
    }

    std::string failure() const { return "kopia failed: " + test_support::log_excerpt(root / "kopia.err"); }

    std::string last_id;
};

// Runs the steps in an order of its own, so that neither side always goes first into the same state of the
// machine (its page cache, the other side's write-back).
void in_random_order(std::vector<std::function<void()>> steps, std::mt19937& random) {
    std::ranges::shuffle(steps, random);
    for (const auto& step : steps) {
        step();
    }
}

// Both sides' road of files in one process, so that both see the same load: two backups of the same folder, the
// second again and again, then a restore of the last.
void files(benchmark::State& state) {
    const fs::path source = source_folder(SETS[state.range(0)]);
    std::mt19937 random(std::random_device{}());
    for (auto _ : state) {
        const fs::path root = fresh_folder("files");
        OurSide ours;
        KopiaSide kopia;
        // Ours first: the host takes this process's environment as it is, before the bare Kopia's side sets its
        // HOME, secrets and settings in it.
        if (auto failed = ours.start(root / "ours"); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        if (auto failed = kopia.start(root / "kopia"); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        // The first side's failure, in its own words; every later step is skipped.
        std::string failure;
        const auto timed = [&](const auto& side, const std::function<bool()>& step) {
            if (!failure.empty()) {
                return 0.0;
            }
            bool ok = false;
            const double seconds = seconds_of(step, ok);
            if (!ok) {
                failure = side.failure();
            }
            return seconds;
        };
        const auto our_backup = [&] { return timed(ours, [&] { return ours.backup(source); }); };
        const auto kopia_backup = [&] { return timed(kopia, [&] { return kopia.backup(source); }); };
        double ours_first = 0;
        double kopia_first = 0;
        in_random_order({[&] { ours_first = our_backup(); }, [&] { kopia_first = kopia_backup(); }}, random);
        std::vector<double> ours_second;
        std::vector<double> kopia_second;
        std::vector<double> second_ratio;
        for (int round = 0; failure.empty() && round < reruns(); ++round) {
            in_random_order(
                {[&] { ours_second.push_back(our_backup()); }, [&] { kopia_second.push_back(kopia_backup()); }},
                random);
            if (failure.empty()) {
                second_ratio.push_back(ours_second.back() / kopia_second.back());
            }
        }
        const auto restore_into = [&](std::string_view name, const auto& side, const auto& run) {
            const fs::path destination = root / name;
            fs::create_directories(destination);
            return timed(side, [&] { return run(destination); });
        };
        double ours_restore = 0;
        double kopia_restore = 0;
        double kopia_restore_settings = 0;
        // In random order, so that none always finds the storage's files warmer.
        in_random_order(
            {[&] {
                 ours_restore =
                     restore_into("restored-ours", ours, [&](const fs::path& to) { return ours.restore(source, to); });
             },
             [&] {
                 kopia_restore = restore_into("restored-kopia", kopia,
                                              [&](const fs::path& to) { return kopia.restore(source, to); });
             },
             [&] {
                 kopia_restore_settings = restore_into("restored-kopia-settings", kopia, [&](const fs::path& to) {
                     return kopia.restore_with_program_settings(source, to);
                 });
             }},
            random);
        double floor = 0;
        if (failure.empty()) {
            bool ok = false;
            floor = command_seconds({.program = "/bin/cp",
                                     .args = {"-a", "--", source.string(), (root / "copy").string()},
                                     .stderr_file = root / "cp.err"},
                                    "cp -a", ok);
            if (!ok) {
                failure = "cp -a failed: " + test_support::log_excerpt(root / "cp.err");
            }
        }
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
        state.SetIterationTime(ours_first);
        state.counters["ours_first_s"] = ours_first;
        state.counters["ours_second_s"] = median_of(ours_second);
        state.counters["ours_restore_s"] = ours_restore;
        state.counters["kopia_first_s"] = kopia_first;
        state.counters["kopia_second_s"] = median_of(kopia_second);
        state.counters["kopia_restore_s"] = kopia_restore;
        state.counters["kopia_restore_settings_s"] = kopia_restore_settings;
        state.counters["floor_s"] = floor;
        state.counters["second_ratio"] = median_of(second_ratio);
        state.counters["ours_peak_rss_MiB"] = ours.peak_rss_mib();
        ours.stop();
        remove_quietly(root);
    }
}

// One MariaDB server per process, its table grown to the size asked for (one size per process).
test_support::MariadbServer& server() {
    return bench::bulk_server();
}

// Rows of about 1 KiB of random hex (half of it incompressible), 32 MiB per statement.
void fill_to(std::int64_t bytes) {
    static std::int64_t rows = 0;
    constexpr std::int64_t ROW_BYTES = 1024;
    constexpr std::int64_t ROWS_PER_STATEMENT = 32 * MIB / ROW_BYTES;
    while (rows * ROW_BYTES < bytes) {
        auto added = server().query(fmt::format(
            "INSERT INTO bulk (payload) SELECT HEX(RANDOM_BYTES(512)) FROM seq_1_to_{}", ROWS_PER_STATEMENT));
        if (!added) {
            fmt::print(stderr, "Filling the table failed: {}\n", added.error().full_text());
            std::exit(1);
        }
        rows += ROWS_PER_STATEMENT;
    }
}

std::string connection_url() {
    return fmt::format("mysql://{}@{}:{}", server().user(), server().host(), server().port());
}

void ours_database(benchmark::State& state) {
    fill_to(state.range(0) * MIB);
    for (auto _ : state) {
        const fs::path root = fresh_folder("ours-db");
        OurSide side;
        if (auto failed = side.start(root); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        auto profile = side.invoke("cmd_create_database_profile", {{"name", "Bench"},
                                                                   {"connectionUrl", connection_url()},
                                                                   {"password", server().password()},
                                                                   {"dumpExecutable", MARIADB_DUMP_BIN},
                                                                   {"clientExecutable", MARIADB_CLIENT_BIN},
                                                                   {"selectionMode", "databases"},
                                                                   {"databases", {server().database()}},
                                                                   {"tables", Json::array()},
                                                                   {"includeNewDatabases", false},
                                                                   {"includeCreateStatements", true},
                                                                   {"includeUsersAndGrants", false},
                                                                   {"schedule", nullptr}});
        if (!profile) {
            state.SkipWithError(profile.error().full_text().c_str());
            return;
        }
        bool ok = false;
        const double seconds = seconds_of(
            [&] {
                return side.invoke("cmd_run_database_backup", {{"profileId", (*profile)["id"]}}).has_value();
            },
            ok);
        if (!ok) {
            state.SkipWithError("the database backup failed");
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["peak_rss_MiB"] = side.peak_rss_mib();
        side.stop();
        remove_quietly(root);
    }
}

// The program's own dump command line for the same profile, piped into the bare Kopia.
void kopia_database(benchmark::State& state) {
    fill_to(state.range(0) * MIB);
    DatabaseProfile profile;
    profile.connection_url = connection_url();
    profile.dump_executable = MARIADB_DUMP_BIN;
    profile.selection_mode = "databases";
    profile.databases = {server().database()};
    profile.include_create_statements = true;
    auto dump = build_dump_command(profile, server().password(), {}, [] { return false; });
    if (!dump) {
        state.SkipWithError(dump.error().full_text().c_str());
        return;
    }
    for (auto _ : state) {
        const fs::path root = fresh_folder("kopia-db");
        KopiaSide side;
        if (auto failed = side.start(root); !failed.empty()) {
            state.SkipWithError(failed.c_str());
            return;
        }
        const fs::path pipeline = root / "dump-into-kopia";
        std::ofstream(pipeline) << "#!/bin/bash\nset -o pipefail\n\"$@\" | \"" << test_support::REAL_KOPIA_PATH
                                << "\" --config-file='" << (root / "repository.config").string()
                                << "' snapshot create --stdin-file=bench-database.sql --json --no-progress"
                                   " --no-auto-maintenance -\n";
        fs::permissions(pipeline, fs::perms::owner_all);
        std::vector<std::string> args{dump->program, std::string(OPTION_FILE_ARG)};
        args.insert(args.end(), dump->args.begin(), dump->args.end());
        bool ok = false;
        const double seconds = seconds_of(
            [&] {
                return test_support::run_to_end({.program = pipeline,
                                                 .args = args,
                                                 .fd3_text = password_option_text(server().password()),
                                                 .stdout_file = root / "snapshot.json",
                                                 .stderr_file = root / "kopia.err"},
                                                KOPIA_LIMIT, "the dump into kopia")
                    .has_value();
            },
            ok);
        if (!ok) {
            state.SkipWithError(
                ("the dump into kopia failed: " + test_support::log_excerpt(root / "kopia.err")).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["peak_rss_MiB"] = children_peak_rss_mib();
        test_support::SpawnRequest alone{.program = dump->program,
                                         .args = {std::string(OPTION_FILE_ARG)},
                                         .fd3_text = password_option_text(server().password()),
                                         .stderr_file = root / "dump.err"};
        alone.args.insert(alone.args.end(), dump->args.begin(), dump->args.end());
        state.counters["floor_s"] = command_seconds(alone, "the dump alone", ok);
        if (!ok) {
            state.SkipWithError(("the dump alone failed: " + test_support::log_excerpt(root / "dump.err")).c_str());
            return;
        }
        remove_quietly(root);
    }
}

// One iteration each; bench/report.py repeats them, each side in a process of its own.
BENCHMARK(files)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(ours_database)->Arg(128)->Arg(512)->Arg(2048)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(kopia_database)->Arg(128)->Arg(512)->Arg(2048)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace
} // namespace hoardline
