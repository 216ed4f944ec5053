#include "standin_process.hpp"

#include "support/testing/eventually.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hoardline::kopia_standin::testing {
namespace {

// Entries have the form NAME=value, so a test of the beginning is a test of the variable's name.
bool is_tool_variable(std::string_view entry) {
    return entry.starts_with("KOPIA_") || entry.starts_with("AWS_") || entry.starts_with("HOARDLINE_STANDIN_");
}

// Setting -1 makes a second call harmless and lets poll skip the descriptor.
void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// Appends what is readable now; closes the descriptor at the end of the stream.
void drain(int& fd, std::string& into) {
    char buffer[65536];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        // An interrupted read leaves the descriptor open for the next round; the end of the stream
        // and other errors close it.
        close_fd(fd);
    }
}

} // namespace

StandinProcess::StandinProcess(const std::vector<std::string>& args, const Env& env) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. If the child held the write end
    // of its own input, it would never see that input end. The duplicates made by dup2 do not
    // carry the flag.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (!is_tool_variable(*entry)) {
            env_texts.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : env) {
        env_texts.push_back(name);
        env_texts.back().append("=").append(value);
    }
    std::vector<std::string> argv_texts{KOPIA_STANDIN_BIN};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    // These hold pointers into the strings above, so both text lists must be complete by now:
    // growing one could move its strings.
    std::vector<char*> argv;
    std::vector<char*> envp;
    argv.reserve(argv_texts.size() + 1);
    envp.reserve(env_texts.size() + 1);
    for (auto& text : argv_texts) {
        argv.push_back(text.data());
    }
    for (auto& text : env_texts) {
        envp.push_back(text.data());
    }
    // Both arrays have to end in a null pointer.
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    int spawned = ::posix_spawn(&pid_, KOPIA_STANDIN_BIN, &actions, nullptr, argv.data(), envp.data());
    // The child's pipe ends are closed in the parent after the spawn. As long as the parent held a
    // write end, reading the outputs would never reach their end.
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) {
        throw std::runtime_error("posix_spawn failed");
    }
}

StandinProcess::~StandinProcess() {
    // Kills a process that a test left running and waits for it, so that no zombie stays. After
    // reaping, the process number may belong to another process and must not be signalled.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        reap(0);
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

ProcessResult StandinProcess::finish(std::string_view input) {
    // A run that does not read its input closes the pipe early; that must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    std::size_t fed = 0;
    // Nothing to write: closing now gives the process an immediate end of input.
    if (input.empty()) {
        close_fd(in_);
    }
    // Input and both outputs are served in turn. Reading one output to its end first could block
    // forever while the process waits for room in the other.
    while (out_ >= 0 || err_ >= 0) {
        pollfd fds[3] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}, {in_, POLLOUT, 0}};
        if (::poll(fds, 3, -1) < 0) {
            continue;
        }
        // Any event counts, since a closed pipe may report only a hang-up, and drain must still
        // see the end.
        if (fds[0].revents != 0) {
            drain(out_, result_.out);
        }
        if (fds[1].revents != 0) {
            drain(err_, result_.err);
        }
        if (in_ >= 0 && fds[2].revents != 0) {
            ssize_t n = ::write(in_, input.data() + fed, std::min<std::size_t>(input.size() - fed, 65536));
            fed += n > 0 ? static_cast<std::size_t>(n) : 0;
            // A negative result covers a process that has stopped reading; the rest of the input
            // is then dropped.
            if (n < 0 || fed == input.size()) {
                close_fd(in_);
            }
        }
    }
    // The process may close its outputs with input still unsent, so the pipe is closed before the
    // blocking wait.
    close_fd(in_);
    reap(0);
    return result_;
}

bool StandinProcess::wait_for_stderr(std::string_view marker) {
    // The whole text so far is searched, so a marker split between two reads is found. What was
    // read stays in the result.
    while (result_.err.find(marker) == std::string::npos) {
        if (err_ < 0) {
            return false;
        }
        pollfd fd{err_, POLLIN, 0};
        if (::poll(&fd, 1, -1) > 0) {
            drain(err_, result_.err);
        }
    }
    return true;
}

void StandinProcess::send(int signal) const {
    ::kill(pid_, signal);
}

bool StandinProcess::ended_within(std::chrono::milliseconds time) {
    return test_support::eventually(
        [this] {
            // WNOHANG makes each check return at once, so the time limit holds while the process
            // runs.
            reap(WNOHANG);
            return reaped_;
        },
        time);
}

void StandinProcess::reap(int options) {
    int status = 0;
    pid_t done = 0;
    do {
        done = ::waitpid(pid_, &status, options);
    } while (done < 0 && errno == EINTR);
    // Zero means still running under WNOHANG; -1 means there is nothing to wait for. Either way
    // the recorded result stays.
    if (done != pid_) {
        return;
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
        result_.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result_.signal = WTERMSIG(status);
    }
}

ProcessResult run_standin(const std::vector<std::string>& args, const Env& env, std::string_view input) {
    StandinProcess process(args, env);
    return process.finish(input);
}

} // namespace hoardline::kopia_standin::testing
