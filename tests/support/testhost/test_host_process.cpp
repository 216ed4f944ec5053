/*
 * Launches the host program through env(1) with its output sent to files, and learns from the
 * first stdout line where it listens and which token it wants. start() polls that file while
 * watching for an early exit, then moves the process into the returned object, which owns it from
 * there. run_test_host_to_end() uses the same launch setup for runs that are expected to exit by
 * themselves.
 */
#include "support/testhost/test_host_process.hpp"

#include <csignal>
#include <fstream>
#include <sstream>
#include <thread>

namespace hoardline::test_support {

namespace {

constexpr std::chrono::milliseconds POLL{20};
constexpr std::chrono::seconds START_LIMIT{30};

// Builds `env NAME=VALUE... HOST --data-dir DIR --keyring NAME`. The assignments have to come
// before the program path, since env(1) takes the first argument without an equals sign as the
// command. Variables not named here are inherited.
SpawnRequest setup_for(const TestHostProcess::Options& options) {
    SpawnRequest setup;
    setup.program = "/usr/bin/env";
    for (const auto& [name, value] : options.env) {
        setup.args.push_back(name);
        setup.args.back().append("=").append(value);
    }
    setup.args.push_back(HOARDLINE_TESTHOST_PATH);
    setup.args.push_back("--data-dir");
    setup.args.push_back(options.data_dir.string());
    setup.args.push_back("--keyring");
    setup.args.push_back(options.keyring);
    if (options.manual_clock) {
        setup.args.push_back("--manual-clock");
        setup.args.push_back(*options.manual_clock);
    }
    setup.stdout_file = options.log_dir / "stdout.log";
    setup.stderr_file = options.log_dir / "stderr.log";
    return setup;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "http://127.0.0.1:PORT/ TOKEN"
Status parse_first_line(std::string_view line, std::string& host, int& port, std::string& token) {
    constexpr std::string_view PREFIX = "http://127.0.0.1:";
    const auto slash = line.find("/ ", PREFIX.size());
    if (!line.starts_with(PREFIX) || slash == std::string_view::npos) {
        return fail("the host's first line is not \"http://127.0.0.1:PORT/ TOKEN\"");
    }
    host = "127.0.0.1";
    port = std::stoi(std::string(line.substr(PREFIX.size(), slash - PREFIX.size())));
    token = std::string(line.substr(slash + 2));
    return {};
}

} // namespace

Result<TestHostProcess> TestHostProcess::start(const Options& options) {
    const SpawnRequest setup = setup_for(options);
    auto process = SpawnedProcess::start(setup);
    if (!process) {
        return fail(std::move(process.error()));
    }
    const auto deadline = std::chrono::steady_clock::now() + START_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string out = read_file(*setup.stdout_file);
        // Without the newline the line may be half written, and parsing it could yield a cut-off
        // token, so the loop reads the file again.
        if (const auto newline = out.find('\n'); newline != std::string::npos) {
            std::string host;
            std::string token;
            int port = 0;
            if (Status parsed = parse_first_line(std::string_view(out).substr(0, newline), host, port, token);
                !parsed) {
                return fail(std::move(parsed.error()));
            }
            return TestHostProcess(std::move(*process), std::move(host), port, std::move(token));
        }
        // Serves as the pause between two reads and as the check for an early exit: an error means
        // the wait failed, an empty value that the host still runs.
        auto ended = process->wait_for(POLL);
        if (!ended) {
            return fail(std::move(ended.error()));
        }
        if (ended->has_value()) {
            return failf("the test host ended before it printed its address ({}): {}", describe_wait_status(**ended),
                         log_excerpt(*setup.stderr_file));
        }
    }
    return fail("the test host printed no address in time");
}

Result<int> TestHostProcess::terminate(std::chrono::milliseconds timeout) {
    if (Status sent = process_.signal_group(SIGTERM); !sent) {
        return fail(std::move(sent.error()));
    }
    auto ended = process_.wait_for(timeout);
    if (!ended) {
        return fail(std::move(ended.error()));
    }
    // The object still owns the process after this failure, so its destructor remains the last
    // resort for a host that ignores the signal.
    if (!ended->has_value()) {
        return fail("the test host did not stop after SIGTERM");
    }
    return **ended;
}

Result<std::pair<int, std::string>> run_test_host_to_end(const TestHostProcess::Options& options,
                                                         std::chrono::milliseconds timeout) {
    const SpawnRequest setup = setup_for(options);
    auto process = SpawnedProcess::start(setup);
    if (!process) {
        return fail(std::move(process.error()));
    }
    auto ended = process->wait_for(timeout);
    if (!ended) {
        return fail(std::move(ended.error()));
    }
    // Only a timeout is an error here. A host that exits with a failure code is a normal result,
    // handed back as its raw wait status.
    if (!ended->has_value()) {
        return fail("the test host kept running");
    }
    return std::pair{**ended, read_file(*setup.stderr_file)};
}

} // namespace hoardline::test_support
