#include "platform/child_process.hpp"

#include "common/secret_memory.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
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

// The PATH search happens here, before fork, because the child may only make async-signal-safe calls.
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

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const ChildFds& fds, pid_t parent, const char* path, char* const argv[],
                             char* const envp[]) {
    ::setpgid(0, 0);
    // Dies with the program; if the parent is already gone the signal was missed, so leave at once.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(EXEC_FAILED);
    }
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
        ::sigaction(sig, &dfl, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and reserved numbers
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (::dup2(fds.stdin_fd, STDIN_FILENO) < 0 || ::dup2(fds.stdout_fd, STDOUT_FILENO) < 0 ||
        ::dup2(fds.stderr_fd, STDERR_FILENO) < 0) {
        int err = errno;
        (void)!::write(fds.report_fd, &err, sizeof err);
        ::_exit(EXEC_FAILED);
    }
    // Descriptors other modules opened without close-on-exec must not leak into the child either.
    if (::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < fds.max_fd; ++fd) {
            ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    // After the sweep above, which would mark it close-on-exec too.
    if (fds.fd3 >= 0 && (::dup2(fds.fd3, CHILD_FD3) < 0 || ::fcntl(CHILD_FD3, F_SETFD, 0) != 0)) {
        int err = errno;
        (void)!::write(fds.report_fd, &err, sizeof err);
        ::_exit(EXEC_FAILED);
    }
    ::execve(path, argv, envp);
    int err = errno;
    (void)!::write(fds.report_fd, &err, sizeof err);
    ::_exit(EXEC_FAILED);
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
    // Everything that allocates is built before fork.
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
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        return fail(errno_error(errno));
    }
    if (pid == 0) {
        exec_child(fds, parent, path->c_str(), argv.data(), envp.data());
    }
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
