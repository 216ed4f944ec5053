/*
 * Runs a child process while worker threads carry its standard streams. start spawns the child and
 * attaches the workers, run_child polls for exit or cancellation, and collect joins the workers
 * for their results. The child should have ended before collect, or the joins wait on pipes that
 * are still open.
 */
#include "platform/captured_child.hpp"

namespace hoardline {

Result<CapturedChild> CapturedChild::start(const ChildLaunch& setup, CaptureOptions options) {
    ChildLaunch fed = setup;
    // Overrides what the caller set: the pipe exists exactly when a pump will feed it.
    fed.pipe_stdin = static_cast<bool>(options.stdin_pump);
    auto process = ChildProcess::spawn(fed);
    if (!process) {
        return fail(process.error());
    }
    // A thread that cannot start leaves the child killed and reaped, so that the threads already
    // started see their pipes close and can be joined.
    auto give_up = [&process](const Error& error) {
        (void)process->kill_group();
        (void)process->wait();
        return fail(error);
    };
    auto out = options.stdout_sink ? start_pipe_streamer(process->take_stdout(), std::move(options.stdout_sink))
                                   : start_pipe_reader(process->take_stdout());
    if (!out) {
        return give_up(out.error());
    }
    auto err = options.stderr_sink ? start_pipe_streamer(process->take_stderr(), std::move(options.stderr_sink))
                                   : start_pipe_reader(process->take_stderr());
    if (!err) {
        return give_up(err.error());
    }
    std::optional<PipeWorker<void>> in;
    if (options.stdin_pump) {
        auto writer = start_pipe_writer(process->take_stdin(), std::move(options.stdin_pump));
        if (!writer) {
            return give_up(writer.error());
        }
        in.emplace(std::move(*writer));
    }
    return CapturedChild(std::move(*out), std::move(*err), std::move(in), std::move(*process));
}

CapturedStreams CapturedChild::collect() {
    // These errors remain only where a worker is absent; without a stdin worker the feed counts as
    // a success.
    CapturedStreams streams{fail(ErrorKind::PipeWorkerStopped, std::string(PIPE_WORKER_STOPPED)),
                            fail(ErrorKind::PipeWorkerStopped, std::string(PIPE_WORKER_STOPPED)),
                            {}};
    if (in_) {
        streams.stdin_feed = in_->join();
    }
    if (out_) {
        streams.stdout_bytes = out_->join();
    }
    if (err_) {
        streams.stderr_bytes = err_->join();
    }
    return streams;
}

// A non-zero exit is no error here but part of the returned status. On an early error return,
// destroying the child kills and reaps it if it is still running.
Result<ChildRun> run_child(const ChildLaunch& setup, CaptureOptions options, const CancelToken& cancel,
                           std::chrono::milliseconds poll_interval) {
    auto child = CapturedChild::start(setup, std::move(options));
    if (!child) {
        return fail(child.error());
    }
    while (true) {
        // Checked before the exit status, so a child that ended by itself since the last round is
        // still reported as cancelled, with its own exit status.
        if (cancel.cancelled()) {
            if (auto killed = child->kill_group(); !killed) {
                return fail(killed.error());
            }
            auto status = child->wait();
            if (!status) {
                return fail(status.error());
            }
            return ChildRun{*status, child->collect(), true};
        }
        auto status = child->try_wait();
        if (!status) {
            return fail(status.error());
        }
        if (*status) {
            return ChildRun{**status, child->collect(), false};
        }
        // With the default interval an exit is noticed up to about 50 ms late.
        sleep_or_cancel(poll_interval, cancel);
    }
}

} // namespace hoardline
