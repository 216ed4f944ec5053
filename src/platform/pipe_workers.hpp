#pragma once

#include "common/error.hpp"
#include "platform/unique_fd.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

namespace hoardline {

// Every pipe is read and copied through one buffer of this size.
inline constexpr std::size_t PIPE_CHUNK_BYTES = 8192;
// What a pipe between two children that stream to each other asks the kernel to hold, Linux's usual ceiling for an
// unprivileged user (/proc/sys/fs/pipe-max-size): with the default 64 KiB the faster side keeps waiting for the other.
inline constexpr std::size_t STREAM_PIPE_BYTES = std::size_t{1} << 20;
// The join result of a worker whose body threw; callers map it to their own "Failed to collect …" text.
inline constexpr std::string_view PIPE_WORKER_STOPPED = "Pipe worker stopped unexpectedly";

// Takes one chunk of a stream; a failure stops the stream.
using ChunkSink = std::function<Status(std::string_view chunk)>;
// Feeds a child's standard input by calling `write` for each chunk; returns when the input is complete.
using StdinPump = std::function<Status(const ChunkSink& write)>;

// Asks the kernel to let the pipe of `fd` (either end) hold `bytes`; a pipe the system's limits refuse it to keeps its
// size, which only makes the stream slower. Never fails.
void enlarge_pipe(int fd, std::size_t bytes);

// Writes all of `bytes`, retrying interrupted and short writes.
Status write_all(int fd, std::string_view bytes);

// A thread that owns one pipe end and yields the body's result when joined.
template <typename T> class PipeWorker {
public:
    template <typename Body> static Result<PipeWorker> start(Body body) {
        PipeWorker worker;
        auto* slot = worker.result_.get();
        try {
            worker.thread_ = std::thread([slot, body = std::move(body)]() mutable {
                try {
                    slot->emplace(body());
                } catch (...) {
                    slot->emplace(fail(ErrorKind::PipeWorkerStopped, std::string(PIPE_WORKER_STOPPED)));
                }
            });
        } catch (const std::system_error& e) {
            return failf("Could not start a pipe worker: {}", e.what());
        }
        return worker;
    }

    PipeWorker(PipeWorker&&) noexcept = default;
    PipeWorker& operator=(PipeWorker&& other) noexcept {
        if (this != &other) {
            wait();
            thread_ = std::move(other.thread_);
            result_ = std::move(other.result_);
        }
        return *this;
    }
    ~PipeWorker() { wait(); }

    // Blocks until the body has returned.
    Result<T> join() {
        wait();
        return result_ && *result_ ? std::move(**result_)
                                   : Result<T>(fail(ErrorKind::PipeWorkerStopped, std::string(PIPE_WORKER_STOPPED)));
    }

private:
    PipeWorker() : result_(std::make_unique<std::optional<Result<T>>>()) {}
    void wait() {
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::thread thread_;
    std::unique_ptr<std::optional<Result<T>>> result_;
};

// Reads the pipe to its end and keeps every byte. A read error ends the stream early; what came
// before it is kept and the error dropped.
Result<PipeWorker<std::string>> start_pipe_reader(UniqueFd fd);
// Streaming form: each chunk goes to `sink` as it arrives and nothing is kept (the result is empty).
// A failing sink stops the reading and closes the pipe, and its error is the result.
Result<PipeWorker<std::string>> start_pipe_streamer(UniqueFd fd, ChunkSink sink);
// Runs `pump` against the pipe and closes it afterwards, which ends the reader's input.
Result<PipeWorker<void>> start_pipe_writer(UniqueFd fd, StdinPump pump);

// A pump that writes fixed bytes.
StdinPump feed_bytes(std::string bytes);

} // namespace hoardline
