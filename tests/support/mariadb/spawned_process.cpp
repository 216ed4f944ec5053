/*
 * Starts child processes with posix_spawn, each in a process group of its own, and makes sure that
 * they are reaped. start() gathers pipes, output files and signal settings in a SpawnResources,
 * spawns, and hands back an object holding the process id and a pidfd to wait on. That object owns
 * the child: wait_for reaps it once it has ended, and the destructor kills and reaps it otherwise.
 * run_to_end joins these steps for programs that should finish by themselves, and quotes their log
 * through log_excerpt when they fail.
 */
#include "support/mariadb/spawned_process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

extern char** environ;

namespace hoardline::test_support {

namespace {

// Reads errno, so it has to be called before anything else that could change it, such as close().
Error system_error(std::string_view what) {
    return Error::format("{}: {}", what, std::strerror(errno));
}

// Keeps a descriptor clear of the numbers the child gets, so that dup2 really copies it.
Result<int> clear_of_child_numbers(int fd) {
    // Numbers 0 to 3 are filled one by one in the child. If the pipe meant for 3 had number 0
    // here, setting up stdin would replace it before it was copied.
    if (fd > 3) {
        return fd;
    }
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 10);
    int saved = errno;
    close(fd);
    if (moved < 0) {
        errno = saved;
        return fail(system_error("Failed to move a pipe descriptor"));
    }
    return moved;
}

// A pipe already holding `text`, its write end closed: the child reads it and then sees the end.
Result<int> filled_pipe(const std::string& text) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return fail(system_error("Failed to create a pipe"));
    }
    // The text is written before any reader exists, so whatever exceeds the pipe's capacity would
    // block this write for ever. A text of exactly that capacity still fits.
    int capacity = fcntl(fds[1], F_GETPIPE_SZ);
    if (capacity < 0 || text.size() > static_cast<std::size_t>(capacity)) {
        close(fds[0]);
        close(fds[1]);
        return failf("Text of {} bytes does not fit in a pipe", text.size());
    }
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = write(fds[1], text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            Error e = system_error("Failed to fill a pipe");
            close(fds[0]);
            close(fds[1]);
            return fail(std::move(e));
        }
        written += static_cast<std::size_t>(n);
    }
    close(fds[1]);
    return clear_of_child_numbers(fds[0]);
}

// Frees the spawn settings and the parent's pipe ends on every way out of start(). The child keeps
// its own copies, so closing these after the spawn takes nothing from it.
class SpawnResources {
public:
    SpawnResources() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnResources() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        for (int fd : fds) {
            close(fd);
        }
    }
    SpawnResources(const SpawnResources&) = delete;
    SpawnResources& operator=(const SpawnResources&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    std::vector<int> fds;
};

// Without a text the target reads /dev/null, so the child sees the end at once and does not share
// the parent's input.
Status feed(SpawnResources& res, const std::optional<std::string>& text, int target) {
    if (!text) {
        posix_spawn_file_actions_addopen(&res.actions, target, "/dev/null", O_RDONLY, 0);
        return {};
    }
    auto fd = filled_pipe(*text);
    if (!fd) {
        return fail(fd.error());
    }
    // From here res closes the descriptor. It is close-on-exec, but the copy made by dup2 is not,
    // so the program sees just the target number.
    res.fds.push_back(*fd);
    posix_spawn_file_actions_adddup2(&res.actions, *fd, target);
    return {};
}

void send_to(SpawnResources& res, const std::optional<std::filesystem::path>& file, int target,
             std::deque<std::string>& paths) {
    // A deque leaves its elements in place on push_back; a vector could move them and leave the
    // earlier c_str() pointers dangling.
    paths.push_back(file ? file->string() : std::string("/dev/null"));
    posix_spawn_file_actions_addopen(&res.actions, target, paths.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
}

} // namespace

Result<SpawnedProcess> SpawnedProcess::start(const SpawnRequest& setup) {
    SpawnResources res;
    if (auto s = feed(res, setup.stdin_text, 0); !s) {
        return fail(s.error());
    }
    // Descriptor 3 is set up only on request; unlike stdin it gets no /dev/null in its place.
    if (setup.fd3_text) {
        if (auto s = feed(res, setup.fd3_text, 3); !s) {
            return fail(s.error());
        }
    }
    // addopen keeps pointers to the path texts until the spawn.
    std::deque<std::string> paths;
    send_to(res, setup.stdout_file, 1, paths);
    send_to(res, setup.stderr_file, 2, paths);

    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals stay ignored across exec. Without this reset a parent that ignores SIGTERM
    // would start children that ignore it too, and a polite stop would run into its timeout.
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
        sigaddset(&defaults, sig);
    }
    posix_spawnattr_setflags(&res.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Group 0 means a new group numbered like the child, which is what lets kill(-pid) reach its
    // descendants in that group as well.
    posix_spawnattr_setpgroup(&res.attr, 0);
    posix_spawnattr_setsigmask(&res.attr, &none);
    posix_spawnattr_setsigdefault(&res.attr, &defaults);

    std::string program = setup.program.string();
    std::vector<char*> argv;
    argv.push_back(program.data());
    std::vector<std::string> args = setup.args;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &res.actions, &res.attr, argv.data(), environ);
    // posix_spawn returns its error number and does not promise to set errno.
    if (rc != 0) {
        return failf("Failed to start {}: {}", program, std::strerror(rc));
    }
    // Through syscall(): glibc 2.36 declares pidfd_open without C linkage for C++.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        Error e = system_error("Failed to watch the started process");
        // No object owns the child yet, so it is killed and reaped here; otherwise it would keep
        // running unwatched.
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return fail(std::move(e));
    }
    return SpawnedProcess(pid, pidfd);
}

// The source is left with -1 in both fields, so its destructor neither kills the child nor closes
// the descriptor.
SpawnedProcess::SpawnedProcess(SpawnedProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)) {}

SpawnedProcess::~SpawnedProcess() {
    if (pid_ > 0) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) {
        close(pidfd_);
    }
}

// A pidfd becomes readable when its process ends, so poll can wait with a limit. An empty optional
// means that time ran out and the child still runs; a value is the raw wait status, given once, as
// later calls fail.
Result<std::optional<int>> SpawnedProcess::wait_for(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) {
        return fail("The process has already been reaped");
    }
    pollfd p{pidfd_, POLLIN, 0};
    int n;
    do {
        n = poll(&p, 1, static_cast<int>(timeout.count()));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return fail(system_error("Failed to wait for a process"));
    }
    if (n == 0) {
        return std::optional<int>();
    }
    int status = 0;
    if (waitpid(pid_, &status, 0) < 0) {
        return fail(system_error("Failed to reap a process"));
    }
    // Once reaped, the number may go to another process, so it is forgotten before the destructor
    // or signal_group could use it.
    pid_ = -1;
    return std::optional<int>(status);
}

// A child that was already reaped counts as success, because nothing is left to signal.
Status SpawnedProcess::signal_group(int signal) const {
    if (pid_ <= 0 || kill(-pid_, signal) == 0) {
        return {};
    }
    return fail(system_error("Failed to signal a process group"));
}

// Succeeds only on exit status 0; a death by signal is a failure as well. The child is local, so
// it does not outlive this call.
Status run_to_end(const SpawnRequest& setup, std::chrono::milliseconds timeout, std::string_view what) {
    auto child = SpawnedProcess::start(setup);
    if (!child) {
        return fail(child.error());
    }
    auto status = child->wait_for(timeout);
    if (!status) {
        return fail(status.error());
    }
    if (!*status) {
        // The destructor kills the group.
        return failf("{} did not finish within {} s", what, timeout.count() / 1000);
    }
    if (!WIFEXITED(**status) || WEXITSTATUS(**status) != 0) {
        std::string log = setup.stderr_file ? log_excerpt(*setup.stderr_file) : std::string();
        return failf("{} failed ({}): {}", what, describe_wait_status(**status), log);
    }
    return {};
}

std::string describe_wait_status(int status) {
    if (WIFEXITED(status)) {
        return fmt::format("exit status {}", WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        return fmt::format("signal {}", WTERMSIG(status));
    }
    return fmt::format("wait status {}", status);
}

// Prefers the first `lines` lines that hold "ERROR", as later ones often just follow from them,
// and else gives the last `lines`. With a limit of 2, the lines a, b, c give "b | c". A file that
// cannot be opened gives an empty text.
std::string log_excerpt(const std::filesystem::path& path, std::size_t lines) {
    std::ifstream in(path);
    std::deque<std::string> last;
    std::vector<std::string> errors;
    for (std::string line; std::getline(in, line);) {
        if (line.find("ERROR") != std::string::npos && errors.size() < lines) {
            // Copied, because the line is moved into `last` just below.
            errors.push_back(line);
        }
        last.push_back(std::move(line));
        if (last.size() > lines) {
            last.pop_front();
        }
    }
    std::string out;
    auto add = [&out](const std::string& line) { out += out.empty() ? line : " | " + line; };
    if (!errors.empty()) {
        std::for_each(errors.begin(), errors.end(), add);
    } else {
        std::for_each(last.begin(), last.end(), add);
    }
    return out;
}

} // namespace hoardline::test_support
