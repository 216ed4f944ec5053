#pragma once

#include "common/error.hpp"
#include "platform/child_process.hpp"
#include "platform/pipe_workers.hpp"
#include "runtime/cancel_token.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace hoardline {

inline constexpr std::chrono::milliseconds CHILD_POLL_INTERVAL{50};

struct CaptureOptions {
    // Feeds standard input on a thread of its own; without it the child reads /dev/null.
    StdinPump stdin_pump;
    // Streaming mode: standard output goes here in chunks instead of being kept.
    ChunkSink stdout_sink;
    // The same for standard error.
    ChunkSink stderr_sink;
};

// What the worker threads of one run gave back.
struct CapturedStreams {
    // An error when the reader ended abnormally or the streaming sink failed.
    Result<std::string> stdout_bytes;
    Result<std::string> stderr_bytes;
    // An error when the feed failed, for example because the child closed its input early.
    Status stdin_feed;
};

// A child with both output streams drained concurrently by reader threads, so that it never blocks on a
// full pipe however much it prints, and its standard input fed by a writer thread when asked for.
class CapturedChild {
public:
    static Result<CapturedChild> start(const ChildLaunch& setup, CaptureOptions options = {});

    pid_t pid() const noexcept { return process_.pid(); }
    Result<std::optional<ExitStatus>> try_wait() { return process_.try_wait(); }
    Result<ExitStatus> wait() { return process_.wait(); }
    Status kill_group() { return process_.kill_group(); }
    Status interrupt() { return process_.interrupt(); }
    // Joins the worker threads; they end when the child's group has closed the pipes.
    CapturedStreams collect();

private:
    CapturedChild(std::optional<PipeWorker<std::string>> out, std::optional<PipeWorker<std::string>> err,
                  std::optional<PipeWorker<void>> in, ChildProcess process)
        : out_(std::move(out)), err_(std::move(err)), in_(std::move(in)), process_(std::move(process)) {}

    // Declared before the process so that a dropped child is killed before its threads are joined.
    std::optional<PipeWorker<std::string>> out_;
    std::optional<PipeWorker<std::string>> err_;
    std::optional<PipeWorker<void>> in_;
    ChildProcess process_;
};

struct ChildRun {
    ExitStatus status;
    CapturedStreams streams;
    // True when the token stopped the run: the group was killed and `status` names the signal.
    bool cancelled = false;
};

// Runs the child to its end. The token is looked at between exit checks `poll_interval` apart and
// wakes the wait at once; a cancelled run kills the child's whole group, reaps it and drains its pipes.
Result<ChildRun> run_child(const ChildLaunch& setup, CaptureOptions options = {}, const CancelToken& cancel = {},
                           std::chrono::milliseconds poll_interval = CHILD_POLL_INTERVAL);

} // namespace hoardline
