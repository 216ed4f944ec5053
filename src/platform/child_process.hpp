#pragma once

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace hoardline {

// A child's whole environment, name to value. It may hold secrets: never log it.
using Environment = std::map<std::string, std::string>;

// This program's own environment, for children that inherit it with changes on top.
Environment current_environment();

struct ChildLaunch {
    // A path with a slash is run as it stands; a bare name is looked up on this program's PATH.
    std::filesystem::path program;
    // The arguments after the program name, one text each; never passed through a shell.
    std::vector<std::string> args;
    // Exactly what the child sees: nothing of this program's environment is inherited unless copied in.
    Environment environment;
    // A pipe the caller feeds; otherwise the child reads /dev/null.
    bool pipe_stdin = false;
    // A descriptor the caller keeps open, handed to the child as its descriptor 3 (a secret the child reads
    // from /dev/fd/3, never from its command line or environment); -1 for none.
    int fd3 = -1;
};

// How a child ended.
class ExitStatus {
public:
    static ExitStatus from_wait_status(int status) noexcept { return ExitStatus(status); }

    bool exited() const noexcept;
    // The exit code; a child ended by a signal has none and reads as 128 plus the signal number,
    // so that it never looks like success.
    std::uint32_t code() const noexcept;
    std::optional<int> signal() const noexcept;
    // "exit code: 1" or "signal: 9 (SIGKILL)".
    std::string describe() const;

private:
    explicit ExitStatus(int status) noexcept : status_(status) {}
    int status_ = 0;
};

// A started child in a process group of its own. Its standard output and standard error are pipes;
// its standard input is a pipe when asked for, else /dev/null; no other descriptor of this program
// reaches it. It gets SIGKILL when the thread that started it ends, so start it on the thread that
// waits for it. Dropping a child that has not been reaped kills its group and reaps it.
class ChildProcess {
public:
    static Result<ChildProcess> spawn(const ChildLaunch& setup);

    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const noexcept { return pid_; }

    // The parent's ends of the pipes; each can be taken once.
    UniqueFd take_stdin() noexcept { return std::move(stdin_); }
    UniqueFd take_stdout() noexcept { return std::move(stdout_); }
    UniqueFd take_stderr() noexcept { return std::move(stderr_); }

    // Without blocking: the status once the child has ended (it is reaped then), else nothing.
    Result<std::optional<ExitStatus>> try_wait();
    // Without blocking or reaping: whether the child has ended. Its group id stays reserved until it is
    // reaped, so what it left running in its group can still be killed.
    Result<bool> has_ended();
    // Blocks until the child ends.
    Result<ExitStatus> wait();
    // SIGKILL to the child's whole process group, grandchildren included. A child already reaped
    // is left alone: its group id may belong to someone else by now.
    Status kill_group();
    // SIGINT to the child alone, as Ctrl-C would: a child that handles it winds down by itself. A child already
    // reaped is left alone.
    Status interrupt();

private:
    ChildProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err) noexcept;
    Result<std::optional<ExitStatus>> reap(int flags);
    void end() noexcept;

    pid_t pid_ = -1;
    std::optional<ExitStatus> status_;
    UniqueFd stdin_;
    UniqueFd stdout_;
    UniqueFd stderr_;
};

} // namespace hoardline
