#include "platform/child_process.hpp"

#include "common/secret_memory.hpp"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere in C++ headers

namespace hoardline {
namespace {

class EnvironmentWipe {
public:
    explicit EnvironmentWipe(std::vector<std::string>& texts) : texts_(texts) {}
    EnvironmentWipe(const EnvironmentWipe&) = delete;
    EnvironmentWipe& operator=(const EnvironmentWipe&) = delete;
    ~EnvironmentWipe() {
        for (std::string& text : texts_) {
            wipe_string(text);
        }
    }

private:
    std::vector<std::string>& texts_;
};

constexpr int EXEC_FAILED = 127;

// What runs in the child before exec: no instrumentation, whose state lives in the parent's memory, and a frame of
// its own below the one that called vfork.
#define CHILD_ONLY                                                                                                     \
    __attribute__((noinline, no_sanitize("address", "thread", "undefined"))) // NOLINT(cppcoreguidelines-macro-usage)

Error errno_error(int err) {
    return Error(std::strerror(err));
}

// A child that writes to a closed pipe must get EPIPE, not end this program.
void ignore_sigpipe_once() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

constexpr int CHILD_FD3 = 3;

// Keeps our descriptors clear of 0 to 3, so that the child's dup2 calls cannot overwrite one another.
Result<UniqueFd> above_stdio(UniqueFd fd) {
    if (fd.get() > CHILD_FD3) {
        return fd;
    }
    int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, CHILD_FD3 + 1);
    if (moved < 0) {
        return fail(errno_error(errno));
    }
    return UniqueFd(moved);
}

struct PipePair {
    UniqueFd read;
    UniqueFd write;
};

Result<PipePair> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return fail(errno_error(errno));
    }
    UniqueFd r(fds[0]);
    UniqueFd w(fds[1]);
    auto read = above_stdio(std::move(r));
    auto write = above_stdio(std::move(w));
    if (!read || !write) {
        return fail(read ? write.error() : read.error());
    }
    return PipePair{std::move(*read), std::move(*write)};
}

bool is_executable_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The PATH search happens here, before the child starts, because the child may only make raw system calls.
Result<std::string> resolve_program(const std::filesystem::path& program) {
    const std::string& name = program.native();
    if (name.empty()) {
        return fail(errno_error(ENOENT));
    }
    if (name.find('/') != std::string::npos) {
        return name;
    }
    const char* path_env = std::getenv("PATH");
    std::string_view search = path_env != nullptr ? path_env : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        auto colon = search.find(':');
        std::string_view dir = search.substr(0, colon);
        std::string candidate = dir.empty() ? name : fmt::format("{}/{}", dir, name);
        if (is_executable_file(candidate)) {
            return candidate;
        }
        if (colon == std::string_view::npos) {
            return fail(errno_error(ENOENT));
        }
        search.remove_prefix(colon + 1);
    }
}

struct ChildFds {
    int stdin_fd;
    int stdout_fd;
    int stderr_fd;
    int report_fd;
    int fd3;
    int max_fd;
};

struct ChildStart {
    ChildFds fds;
    pid_t parent;
    const char* path;
    char* const* argv;
    char* const* envp;
};

// The child runs in the parent's memory until exec, so it makes raw system calls only: a libc wrapper or a
// sanitizer's interceptor would change state the parent shares (errno aside, which the parent does not read after).
[[noreturn]] CHILD_ONLY void leave_child(int report_fd, long err) {
    const int code = static_cast<int>(err);
    ::syscall(SYS_write, report_fd, &code, sizeof code);
    ::syscall(SYS_exit_group, EXEC_FAILED);
    __builtin_unreachable();
}

// The kernel's own sigaction layout (with the restorer, as on x86-64 and arm64), for SIG_DFL only.
struct KernelSigaction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};

// libc's syscall() leaves the kernel's error in errno.
CHILD_ONLY long raw_error(long result) {
    return result == -1 ? errno : 0;
}

[[noreturn]] CHILD_ONLY void exec_child(const ChildStart& start) {
    const ChildFds& fds = start.fds;
    // Caught signals reset themselves at exec; ignored ones would stay ignored, and until exec a signal must not
    // run one of the parent's handlers in the parent's memory. All of them stay blocked until just before exec.
    const KernelSigaction dfl{};
    for (int sig = 1; sig < NSIG; ++sig) {
        // fails harmlessly for SIGKILL, SIGSTOP and reserved numbers
        ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof dfl.mask);
    }
    ::syscall(SYS_setpgid, 0, 0);
    // Dies with the program; if the parent is already gone the signal was missed, so leave at once.
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::syscall(SYS_getppid) != start.parent) {
        ::syscall(SYS_exit_group, EXEC_FAILED);
    }
    // The sources lie above 3 (see above_stdio), so none is its own target.
    const int sources[] = {fds.stdin_fd, fds.stdout_fd, fds.stderr_fd};
    for (int target = STDIN_FILENO; target <= STDERR_FILENO; ++target) {
        if (long err = raw_error(::syscall(SYS_dup3, sources[target], target, 0)); err != 0) {
            leave_child(fds.report_fd, err);
        }
    }
    // Descriptors other modules opened without close-on-exec must not leak into the child either.
    if (::syscall(SYS_close_range, STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < fds.max_fd; ++fd) {
            ::syscall(SYS_fcntl, fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // After the sweep above, which would mark it close-on-exec too.
    if (fds.fd3 >= 0) {
        long err = fds.fd3 == CHILD_FD3 ? 0 : raw_error(::syscall(SYS_dup3, fds.fd3, CHILD_FD3, 0));
        if (err == 0) {
            err = raw_error(::syscall(SYS_fcntl, CHILD_FD3, F_SETFD, 0));
        }
        if (err != 0) {
            leave_child(fds.report_fd, err);
        }
    }
    const std::uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, sizeof none);
    leave_child(fds.report_fd, raw_error(::syscall(SYS_execve, start.path, start.argv, start.envp)));
}

// The child borrows the parent's memory until exec (vfork), so that starting Kopia does not copy the whole
// program's page tables first; posix_spawn, which does the same, cannot set the parent-death signal.
Result<pid_t> start_child(const ChildStart& start) {
    sigset_t all;
    sigset_t before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    // The parent waits until the child has exec'd or left.
    const pid_t pid = ::vfork(); // NOLINT(bugprone-unsafe-functions): posix_spawn cannot set the parent-death signal
    if (pid == 0) {
        exec_child(start);
    }
    const int vfork_errno = errno;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (pid < 0) {
        return fail(errno_error(vfork_errno));
    }
    return pid;
}

int open_max() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < 1 << 20) {
        return static_cast<int>(limit.rlim_cur);
    }
    return 1 << 16;
}

} // namespace

Environment current_environment() {
    Environment env;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto eq = text.find('=');
        if (eq != std::string_view::npos && eq > 0) {
            env.emplace(std::string(text.substr(0, eq)), std::string(text.substr(eq + 1)));
        }
    }
    return env;
}

bool ExitStatus::exited() const noexcept {
    return WIFEXITED(status_);
}

std::uint32_t ExitStatus::code() const noexcept {
    if (WIFEXITED(status_)) {
        return static_cast<std::uint32_t>(WEXITSTATUS(status_));
    }
    return 128U + static_cast<std::uint32_t>(WIFSIGNALED(status_) ? WTERMSIG(status_) : 0);
}

std::optional<int> ExitStatus::signal() const noexcept {
    if (WIFSIGNALED(status_)) {
        return WTERMSIG(status_);
    }
    return std::nullopt;
}

std::string ExitStatus::describe() const {
    if (auto sig = signal()) {
        const char* abbrev = ::sigabbrev_np(*sig);
        return abbrev != nullptr ? fmt::format("signal: {} (SIG{})", *sig, abbrev) : fmt::format("signal: {}", *sig);
    }
    return fmt::format("exit code: {}", code());
}

ChildProcess::ChildProcess(pid_t pid, UniqueFd in, UniqueFd out, UniqueFd err) noexcept
    : pid_(pid), stdin_(std::move(in)), stdout_(std::move(out)), stderr_(std::move(err)) {}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), status_(other.status_), stdin_(std::move(other.stdin_)),
      stdout_(std::move(other.stdout_)), stderr_(std::move(other.stderr_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        end();
        pid_ = std::exchange(other.pid_, -1);
        status_ = other.status_;
        stdin_ = std::move(other.stdin_);
        stdout_ = std::move(other.stdout_);
        stderr_ = std::move(other.stderr_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    end();
}

void ChildProcess::end() noexcept {
    if (pid_ > 0 && !status_) {
        (void)kill_group();
        (void)reap(0);
    }
}

Result<ChildProcess> ChildProcess::spawn(const ChildLaunch& setup) {
    ignore_sigpipe_once();
    auto path = resolve_program(setup.program);
    if (!path) {
        return fail(path.error());
    }
    // Everything that allocates is built before the child starts.
    std::vector<std::string> arg_texts;
    arg_texts.reserve(setup.args.size() + 1);
    arg_texts.push_back(setup.program.native());
    arg_texts.insert(arg_texts.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    argv.reserve(arg_texts.size() + 1);
    for (auto& arg : arg_texts) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> env_texts;
    // The environment may carry the repository password: its copies here are wiped on every way out.
    const EnvironmentWipe wipe_env{env_texts};
    env_texts.reserve(setup.environment.size());
    for (const auto& [name, value] : setup.environment) {
        env_texts.push_back(fmt::format("{}={}", name, value));
    }
    std::vector<char*> envp;
    envp.reserve(env_texts.size() + 1);
    for (auto& entry : env_texts) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    PipePair in;
    if (setup.pipe_stdin) {
        auto pipe = make_pipe();
        if (!pipe) {
            return fail(pipe.error());
        }
        in = std::move(*pipe);
    } else {
        auto null = above_stdio(UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC)));
        if (!null || !null->valid()) {
            return fail(null ? errno_error(errno) : null.error());
        }
        in.read = std::move(*null);
    }
    auto out = make_pipe();
    auto err = make_pipe();
    auto report = make_pipe();
    if (!out || !err || !report) {
        return fail(!out ? out.error() : !err ? err.error() : report.error());
    }

    ChildFds fds{in.read.get(), out->write.get(), err->write.get(), report->write.get(), setup.fd3, open_max()};
    const ChildStart start{fds, ::getpid(), path->c_str(), argv.data(), envp.data()};
    auto started = start_child(start);
    if (!started) {
        return fail(std::move(started.error()));
    }
    const pid_t pid = *started;
    in.read.reset();
    out->write.reset();
    err->write.reset();
    report->write.reset();

    // The report pipe closes on a successful exec; an errno arrives when the child could not get there.
    int child_errno = 0;
    ssize_t got;
    do {
        got = ::read(report->read.get(), &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    ChildProcess child(pid, std::move(in.write), std::move(out->read), std::move(err->read));
    if (got > 0) {
        (void)child.wait();
        return fail(errno_error(child_errno));
    }
    return child;
}

Result<std::optional<ExitStatus>> ChildProcess::reap(int flags) {
    if (status_) {
        return status_;
    }
    if (pid_ <= 0) {
        return fail("No child process");
    }
    int status = 0;
    pid_t got;
    do {
        got = ::waitpid(pid_, &status, flags);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return fail(errno_error(errno));
    }
    if (got == 0) {
        return std::optional<ExitStatus>();
    }
    status_ = ExitStatus::from_wait_status(status);
    return status_;
}

Result<std::optional<ExitStatus>> ChildProcess::try_wait() {
    return reap(WNOHANG);
}

Result<bool> ChildProcess::has_ended() {
    if (status_) {
        return true;
    }
    if (pid_ <= 0) {
        return fail("No child process");
    }
    siginfo_t info{};
    int got;
    do {
        got = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return fail(errno_error(errno));
    }
    return info.si_pid != 0;
}

Result<ExitStatus> ChildProcess::wait() {
    auto status = reap(0);
    if (!status) {
        return fail(status.error());
    }
    return **status;
}

Status ChildProcess::kill_group() {
    if (pid_ <= 0 || status_) {
        return {};
    }
    // The group id is the child's pid, reserved until the child is reaped.
    if (::kill(-pid_, SIGKILL) != 0) {
        return fail(errno_error(errno));
    }
    return {};
}

Status ChildProcess::interrupt() {
    if (pid_ <= 0 || status_) {
        return {};
    }
    if (::kill(pid_, SIGINT) != 0) {
        return fail(errno_error(errno));
    }
    return {};
}

} // namespace hoardline
