/*
 * Runs Kopia as a child process and reports how it ended. run_kopia waits for the end, or watches
 * the child when the session's keys expire; run_kopia_watched adds an optional progress watch.
 * Both watched roads meet in run_kopia_watched_child, whose loop checks the stop conditions, works
 * out the nearest one and sleeps in RunWait until then. A Kopia that ends with a failing exit code
 * is still a successful result here, with the code in KopiaOutput.
 */
#include "kopia/kopia_runner.hpp"

#include "common/log.hpp"
#include "common/text.hpp"
#include "kopia/kopia_command.hpp"
#include "platform/captured_child.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <poll.h>
#include <stop_token>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hoardline {
namespace {

// A kill that finds Kopia already ended by itself (exited but not yet reaped) lands on nothing: the status
// then shows Kopia's own ending, and the run is a finished one.
bool stopped_by_kill(const ExitStatus& status) {
    return status.signal() == SIGKILL;
}

// Ends a cancelled run. If the kill was sent, the exit status tells whether it hit Kopia or came
// too late; if it failed, Kopia is either already gone or cannot be stopped, and then this call
// lasts until Kopia ends by itself.
Result<WatchedKopiaRun> stop_kopia(CapturedChild& child, const KopiaRunControl& control) {
    auto killed = child.kill_group();
    if (killed) {
        auto status = child.wait();
        if (!status) {
            return fail(std::move(status.error()).context("Failed to wait for stopped Kopia backup"));
        }
        WatchedKopiaRun run{kopia_output_from(*status, child.collect()), std::nullopt};
        // `stopped` stays empty when Kopia ended by itself, so a snapshot finished just before the
        // kill is reported with its real exit code.
        if (stopped_by_kill(*status) && control.stopped_error) {
            run.stopped = control.stopped_error(*status);
        } else if (stopped_by_kill(*status)) {
            run.stopped =
                Error(ErrorKind::BackupCancelled,
                      fmt::format("BACKUP_CANCELLED: Kopia backup stopped (process status: {})", status->describe()));
        }
        return run;
    }
    auto status = child.try_wait();
    if (!status) {
        return fail(std::move(status.error()).context("Failed to re-check Kopia after cancellation"));
    }
    if (*status) {
        return WatchedKopiaRun{kopia_output_from(**status, child.collect()), std::nullopt};
    }
    std::string message = fmt::format("Failed to stop Kopia process: {}", killed.error().message());
    // Told before the wait below, which may last as long as Kopia goes on running.
    if (control.set_stop_message) {
        control.set_stop_message(message);
    }
    auto ended = child.wait();
    // A failed wait goes into `output` instead of failing the call, so the caller still gets the
    // reason in `stopped`.
    WatchedKopiaRun run{ended ? kopia_output_from(*ended, child.collect()) : fail(std::move(ended.error())),
                        Error::format("BACKUP_CANCEL_FAILED: {}", message)};
    return run;
}

// Kills a Kopia still running when the keys expired or its time ran out; what it printed is kept.
Result<WatchedKopiaRun> stop_with(CapturedChild& child, Error reason, std::string_view waited_for) {
    (void)child.kill_group();
    // The kill's result is not looked at: this waits until Kopia is gone, and `reason` is reported
    // whatever the exit status.
    auto status = child.wait();
    if (!status) {
        return fail(std::move(status.error()).context(fmt::format("Failed to wait for Kopia stopped {}", waited_for)));
    }
    return WatchedKopiaRun{kopia_output_from(*status, child.collect()), std::move(reason)};
}

Result<WatchedKopiaRun> stopped_run(Result<WatchedKopiaRun> run, bool asked_to_stop) {
    if (run) {
        run->asked_to_stop = asked_to_stop;
    }
    return run;
}

// Waits for Kopia's end or the run's stop without looking again and again: poll on Kopia's process handle, which
// becomes readable when Kopia ends, and on an eventfd the stop writes to.
class RunWait {
public:
    // When the stop was requested earlier, stop_callback runs Wake inside this constructor, so a
    // request between the caller's check and the first wait is not lost.
    RunWait(pid_t pid, const CancelToken& cancel)
        : process_(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))),
          stopped_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), wake_(cancel.stop_token(), Wake{stopped_.get()}) {}

    // Up to `timeout` (none: until something happens). Without a process handle (an old kernel) it looks every
    // KOPIA_POLL_INTERVAL instead.
    void wait(std::optional<std::chrono::milliseconds> timeout) {
        // With a handle missing, one of the two events cannot wake the poll, so the wait is cut to
        // the interval and the caller's own checks find it.
        if (!process_ || !stopped_) {
            timeout = std::min(timeout.value_or(KOPIA_POLL_INTERVAL), KOPIA_POLL_INTERVAL);
        }
        std::array<pollfd, 2> ends{{{process_.get(), POLLIN, 0}, {stopped_.get(), POLLIN, 0}}};
        // Clamped at 0 because poll takes a negative time as no limit, which is what -1 stands for
        // here; the upper end keeps the cast within int.
        const int ms = timeout ? static_cast<int>(std::clamp<std::int64_t>(timeout->count(), 0, INT32_MAX)) : -1;
        while (::poll(ends.data(), ends.size(), ms) < 0 && errno == EINTR) {
        }
    }

private:
    // An eventfd takes its count as 8 bytes. Nobody reads it back, so once written it stays
    // readable and later polls return at once.
    struct Wake {
        int fd;
        void operator()() const noexcept {
            const std::uint64_t one = 1;
            (void)!::write(fd, &one, sizeof one);
        }
    };
    UniqueFd process_;
    UniqueFd stopped_;
    // Must stay the last member: it is built after the eventfd it writes to and destroyed before
    // that is closed, and its destructor waits for a Wake running on another thread.
    std::stop_callback<Wake> wake_;
};

std::string storage_name(const RepoSession& target) {
    if (target.local_path) {
        return fmt::format("folder {}", to_valid_utf8(*target.local_path));
    }
    return fmt::format("bucket {} at {}", target.bucket, target.endpoint);
}

// "30 minutes", or seconds for a limit that is no whole number of minutes.
std::string limit_words(std::chrono::milliseconds limit) {
    // Whole minutes are compared back with the limit: 1,800,000 ms give "30 minutes", but 90,000
    // ms are more than the 1 minute they cut to and give "90 seconds". Seconds round up, so 1,500
    // ms read "2 seconds".
    const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(limit);
    return minutes.count() > 0 && minutes == limit
               ? fmt::format("{} minutes", minutes.count())
               : fmt::format("{} seconds", std::chrono::ceil<std::chrono::seconds>(limit).count());
}

} // namespace

KopiaStallLimit kopia_stall_limit(const KopiaHost& host, std::string_view what) {
    return KopiaStallLimit{host.stall_limit.value_or(KOPIA_STALL_TIME), what};
}

Error kopia_stall_error(const KopiaStallLimit& limit, const RepoSession& target) {
    return Error::format("The storage {} stopped answering: Kopia {} made no progress for {}", storage_name(target),
                         limit.what, limit_words(limit.limit));
}

Error kopia_time_limit_error(const KopiaTimeLimit& limit, const RepoSession& target) {
    const std::string within = limit_words(limit.limit);
    if (limit.storage_answers) {
        return Error::format("The storage {} did not answer within {} (Kopia {})", storage_name(target), within,
                             limit.what);
    }
    return Error::format("Kopia {} did not finish within {}", limit.what, within);
}

Error repository_keys_expired_error() {
    return Error::format("Kopia stopped when the repository session's keys expired: {}", REPOSITORY_KEYS_EXPIRED);
}

bool repository_keys_expired(const RepoSession& target) {
    // A session without an expiry time never expires; the instant of expiry itself counts as
    // expired.
    return target.keys_expire_at && std::chrono::steady_clock::now() >= *target.keys_expire_at;
}

Error kopia_exec_error(Error cause, const std::filesystem::path& program) {
    return std::move(cause).context(fmt::format("Failed to execute kopia at {}", to_valid_utf8(program.native())));
}

Result<KopiaOutput> kopia_output_from(const ExitStatus& status, CapturedStreams streams) {
    if (!streams.stdout_bytes) {
        return fail("Failed to collect kopia stdout");
    }
    if (!streams.stderr_bytes) {
        return fail("Failed to collect kopia stderr");
    }
    return KopiaOutput{status.code(), std::move(*streams.stdout_bytes), std::move(*streams.stderr_bytes)};
}

Result<KopiaOutput> run_kopia(const KopiaHost& host, const std::vector<std::string>& args, std::string_view password,
                              const RepoSession& target) {
    auto setup = kopia_command(host, args, password, target);
    auto child = CapturedChild::start(setup);
    if (!child) {
        return fail(kopia_exec_error(std::move(child.error()), setup.program));
    }
    if (target.keys_expire_at) {
        // Watched, not waited for: the storage refuses the run's requests once its keys expire.
        auto run = run_kopia_watched_child(*child, KopiaRunControl{}, target);
        if (!run) {
            return fail(kopia_exec_error(std::move(run.error()), setup.program));
        }
        // Looked at before `output`, because a stopped run also holds what Kopia had printed, and
        // that must not pass for a finished run's.
        if (run->stopped) {
            return fail(std::move(*run->stopped));
        }
        if (!run->output) {
            return fail(kopia_exec_error(std::move(run->output.error()), setup.program));
        }
        return std::move(run->output);
    }
    auto status = child->wait();
    if (!status) {
        return fail(kopia_exec_error(std::move(status.error()), setup.program));
    }
    auto output = kopia_output_from(*status, child->collect());
    if (!output) {
        return fail(kopia_exec_error(std::move(output.error()), setup.program));
    }
    return output;
}

Result<KopiaOutput> run_kopia_cancellable(const KopiaHost& host, const std::vector<std::string>& args,
                                          std::string_view password, const RepoSession& target,
                                          const std::optional<KopiaRunControl>& control) {
    if (!control) {
        return run_kopia(host, args, password, target);
    }
    auto run = run_kopia_watched(host, args, password, target, *control);
    if (!run) {
        return fail(std::move(run.error()));
    }
    // The stop reason becomes the error and the stopped Kopia's output is dropped; a caller that
    // needs it, or `asked_to_stop`, uses run_kopia_watched.
    if (run->stopped) {
        return fail(std::move(*run->stopped));
    }
    return std::move(run->output);
}

Result<WatchedKopiaRun> run_kopia_watched(const KopiaHost& host, const std::vector<std::string>& args,
                                          std::string_view password, const RepoSession& target,
                                          const KopiaRunControl& control) {
    if (control.cancel.cancelled()) {
        return fail(ErrorKind::BackupCancelled, std::string(BACKUP_SIGNED_OUT));
    }
    auto setup = kopia_command(host, args, password, target);
    // Declared before `child` so that it outlives it: the sink writes through a plain pointer to
    // the watch.
    std::unique_ptr<KopiaProgressWatch> progress;
    CaptureOptions options;
    if (control.stall_limit) {
        progress = std::make_unique<KopiaProgressWatch>();
        options.stderr_sink = progress->sink();
    }
    auto child = CapturedChild::start(setup, std::move(options));
    if (!child) {
        return fail(kopia_exec_error(std::move(child.error()), setup.program));
    }
    auto run = run_kopia_watched_child(*child, control, target, progress.get());
    // Puts the watch's text, which has no progress lines, in place of the captured stream, for a
    // stopped run too.
    if (run && run->output && progress) {
        run->output->stderr_bytes = progress->text();
    }
    return run;
}

// The order of the checks decides how a run is reported. A cancellation goes to stop_kopia, which
// sorts out a Kopia that has just ended; an ending is seen before expiry and limits, so a finished
// Kopia is not called stopped.
Result<WatchedKopiaRun> run_kopia_watched_child(CapturedChild& child, const KopiaRunControl& control,
                                                const RepoSession& target, const KopiaProgressWatch* progress) {
    const Clock& clock = control.clock ? *control.clock : system_clock();
    // An injected clock moves without telling anyone, so its deadline is looked at on every interval.
    const bool real_clock = dynamic_cast<const SystemClock*>(&clock) != nullptr;
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (control.time_limit) {
        // Measured on the control's clock; key expiry, checkpoint and stall use the real steady
        // clock.
        deadline = clock.steady_now() + control.time_limit->limit;
    }
    RunWait waiting(child.pid(), control.cancel);
    bool asked_to_stop = false;
    while (true) {
        if (control.cancel.cancelled()) {
            return stop_kopia(child, control);
        }
        auto status = child.try_wait();
        if (!status) {
            return fail(std::move(status.error()).context("Failed to poll Kopia backup"));
        }
        if (*status) {
            return WatchedKopiaRun{kopia_output_from(**status, child.collect()), std::nullopt, asked_to_stop};
        }
        if (repository_keys_expired(target)) {
            return stopped_run(stop_with(child, repository_keys_expired_error(), "at the keys' expiry"), asked_to_stop);
        }
        const auto now = clock.steady_now();
        if (deadline && now >= *deadline) {
            return stopped_run(
                stop_with(child, kopia_time_limit_error(*control.time_limit, target), "at its time limit"),
                asked_to_stop);
        }
        // Asked once only, and the loop goes on: the run ends through try_wait with
        // `asked_to_stop` set, or at one of the other limits.
        if (control.stop_at_checkpoint && !asked_to_stop &&
            std::chrono::steady_clock::now() >= *control.stop_at_checkpoint) {
            // A failed signal leaves Kopia running to its end or the keys' expiry, as without the request.
            asked_to_stop = true;
            if (Status sent = child.interrupt(); !sent) {
                log_message("kopia", "Could not ask Kopia to stop at a checkpoint: {}", sent.error().full_text());
            }
        }
        std::optional<std::chrono::steady_clock::duration> stall_left;
        if (progress && control.stall_limit) {
            stall_left = progress->last_moved() + control.stall_limit->limit - std::chrono::steady_clock::now();
            if (*stall_left <= std::chrono::steady_clock::duration::zero()) {
                return stopped_run(
                    stop_with(child, kopia_stall_error(*control.stall_limit, target), "when it made no progress"),
                    asked_to_stop);
            }
        }
        std::optional<std::chrono::milliseconds> timeout;
        auto nearer = [&](std::chrono::steady_clock::duration left) {
            // Rounded up: 0.4 ms rounded down would be 0, and the loop would spin without sleeping
            // until the moment came.
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left);
            timeout = timeout ? std::min(*timeout, ms) : ms;
        };
        if (deadline) {
            nearer(real_clock ? *deadline - now : std::chrono::steady_clock::duration(KOPIA_POLL_INTERVAL));
        }
        if (target.keys_expire_at) {
            nearer(*target.keys_expire_at - std::chrono::steady_clock::now());
        }
        if (stall_left) {
            nearer(*stall_left);
        }
        // Left out once asked: the time then lies in the past and would make each wait return at
        // once.
        if (control.stop_at_checkpoint && !asked_to_stop) {
            nearer(*control.stop_at_checkpoint - std::chrono::steady_clock::now());
        }
        // Progress does not end this sleep. With a stall limit of 30 minutes alone and a report at
        // minute 29, it wakes at minute 30, finds 29 minutes left and sleeps again.
        waiting.wait(timeout);
    }
}

} // namespace hoardline
