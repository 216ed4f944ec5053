#include "kopia/kopia_runner.hpp"

#include "common/text.hpp"
#include "kopia/kopia_command.hpp"
#include "platform/captured_child.hpp"

#include <algorithm>
#include <chrono>
#include <csignal>

namespace hoardline {
namespace {

// A kill that finds Kopia already ended by itself (exited but not yet reaped) lands on nothing: the status
// then shows Kopia's own ending, and the run is a finished one.
bool stopped_by_kill(const ExitStatus& status) {
    return status.signal() == SIGKILL;
}

Result<WatchedKopiaRun> stop_kopia(CapturedChild& child, const KopiaRunControl& control) {
    auto killed = child.kill_group();
    if (killed) {
        auto status = child.wait();
        if (!status) {
            return fail(std::move(status.error()).context("Failed to wait for stopped Kopia backup"));
        }
        WatchedKopiaRun run{kopia_output_from(*status, child.collect()), std::nullopt};
        if (stopped_by_kill(*status)) {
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
    if (control.set_stop_message) {
        control.set_stop_message(message);
    }
    auto ended = child.wait();
    WatchedKopiaRun run{ended ? kopia_output_from(*ended, child.collect()) : fail(std::move(ended.error())),
                        Error::format("BACKUP_CANCEL_FAILED: {}", message)};
    return run;
}

// Kills a Kopia still running when the keys expired or its time ran out; what it printed is kept.
Result<WatchedKopiaRun> stop_with(CapturedChild& child, Error reason, std::string_view waited_for) {
    (void)child.kill_group();
    auto status = child.wait();
    if (!status) {
        return fail(std::move(status.error()).context(fmt::format("Failed to wait for Kopia stopped {}", waited_for)));
    }
    return WatchedKopiaRun{kopia_output_from(*status, child.collect()), std::move(reason)};
}

} // namespace

Error kopia_time_limit_error(const KopiaTimeLimit& limit) {
    return Error::format("Kopia {} did not finish within {} minutes", limit.what, limit.limit.count());
}

Error repository_keys_expired_error() {
    return Error::format("Kopia stopped when the repository session's keys expired: {}", REPOSITORY_KEYS_EXPIRED);
}

bool repository_keys_expired(const RepoSession& target) {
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
    auto child = CapturedChild::start(setup);
    if (!child) {
        return fail(kopia_exec_error(std::move(child.error()), setup.program));
    }
    return run_kopia_watched_child(*child, control, target);
}

Result<WatchedKopiaRun> run_kopia_watched_child(CapturedChild& child, const KopiaRunControl& control,
                                                const RepoSession& target) {
    const Clock& clock = control.clock ? *control.clock : system_clock();
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (control.time_limit) {
        deadline = clock.steady_now() + control.time_limit->limit;
    }
    // Short commands are seen to end at once; a long run is looked at every KOPIA_POLL_INTERVAL.
    std::chrono::milliseconds pause{1};
    while (true) {
        if (control.cancel.cancelled()) {
            return stop_kopia(child, control);
        }
        auto status = child.try_wait();
        if (!status) {
            return fail(std::move(status.error()).context("Failed to poll Kopia backup"));
        }
        if (*status) {
            return WatchedKopiaRun{kopia_output_from(**status, child.collect()), std::nullopt};
        }
        if (repository_keys_expired(target)) {
            return stop_with(child, repository_keys_expired_error(), "at the keys' expiry");
        }
        if (deadline && clock.steady_now() >= *deadline) {
            return stop_with(child, kopia_time_limit_error(*control.time_limit), "at its time limit");
        }
        sleep_or_cancel(pause, control.cancel);
        pause = std::min(pause * 2, KOPIA_POLL_INTERVAL);
    }
}

} // namespace hoardline
