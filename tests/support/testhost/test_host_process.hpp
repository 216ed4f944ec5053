#pragma once

#include "common/error.hpp"
#include "support/mariadb/spawned_process.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace hoardline::test_support {

// A running hoardline-testhost: started on a data folder, its address and token read from its first
// stdout line. Killed on destruction if still running.
class TestHostProcess {
public:
    struct Options {
        std::filesystem::path data_dir;
        // stdout.log and stderr.log of the host go here.
        std::filesystem::path log_dir;
        // Set for the host only (through env(1)), e.g. HOARDLINE_API_BASE_URL.
        std::vector<std::pair<std::string, std::string>> env;
        // "memory" (the default) or "system", the session's Secret Service.
        std::string keyring = "memory";
        // An RFC 3339 start for the host's hand-moved clock (--manual-clock); none: the system clock.
        std::optional<std::string> manual_clock;
    };

    static Result<TestHostProcess> start(const Options& options);

    const std::string& host() const noexcept { return host_; }
    int port() const noexcept { return port_; }
    const std::string& token() const noexcept { return token_; }
    // For tests that kill the host as the system would.
    pid_t pid() const noexcept { return process_.pid(); }

    // Sends SIGTERM and waits for the host to end; its wait status.
    Result<int> terminate(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    TestHostProcess(SpawnedProcess process, std::string host, int port, std::string token)
        : process_(std::move(process)), host_(std::move(host)), port_(port), token_(std::move(token)) {}

    SpawnedProcess process_;
    std::string host_;
    int port_ = 0;
    std::string token_;
};

// Starts the host and waits for it to end by itself (a start-up failure); its wait status and stderr.
Result<std::pair<int, std::string>> run_test_host_to_end(const TestHostProcess::Options& options,
                                                         std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace hoardline::test_support
