#pragma once

#include "common/error.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hoardline::test_support {

// What to start. Texts fed to the child go through pipes filled before it starts, so they are
// limited to what a pipe holds; stdout and stderr go to files (or /dev/null).
struct SpawnRequest {
    std::filesystem::path program;
    std::vector<std::string> args;
    std::optional<std::string> stdin_text;
    // Fed on descriptor 3, for option files that carry a password (never on the command line).
    std::optional<std::string> fd3_text;
    std::optional<std::filesystem::path> stdout_file;
    std::optional<std::filesystem::path> stderr_file;
};

// A child in its own process group; killed and reaped on destruction if still running.
class SpawnedProcess {
public:
    static Result<SpawnedProcess> start(const SpawnRequest& setup);

    SpawnedProcess(SpawnedProcess&& other) noexcept;
    SpawnedProcess& operator=(SpawnedProcess&&) = delete;
    SpawnedProcess(const SpawnedProcess&) = delete;
    ~SpawnedProcess();

    pid_t pid() const noexcept { return pid_; }
    bool running() const noexcept { return pid_ > 0; }

    // Waits up to `timeout` for the child to end; its wait status, or nothing when it still runs.
    Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout);
    // Sends `signal` to the child's whole process group.
    Status signal_group(int signal) const;

private:
    SpawnedProcess(pid_t pid, int pidfd) noexcept : pid_(pid), pidfd_(pidfd) {}
    pid_t pid_ = -1;
    int pidfd_ = -1;
};

// Starts `setup`, waits up to `timeout` for it to end and reports a failure with its stderr file.
Status run_to_end(const SpawnRequest& setup, std::chrono::milliseconds timeout, std::string_view what);

// Describes a wait status: "exit status 1", "signal 9".
std::string describe_wait_status(int status);

// For error messages: the lines of a log that report errors, else its last lines.
std::string log_excerpt(const std::filesystem::path& path, std::size_t lines = 8);

} // namespace hoardline::test_support
