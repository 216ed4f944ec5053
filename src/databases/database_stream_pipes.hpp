#pragma once

#include "common/error.hpp"
#include "databases/database_account_filter.hpp"
#include "platform/child_process.hpp"
#include "platform/pipe_workers.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// What the copy from one child into the other achieved: the bytes moved, or the error that ended it.
struct CopyOutcome {
    Status error;
    std::uint64_t bytes = 0;
};

// Which end of the copy Kopia, and with it the storage, stands behind.
enum class StorageEnd { Writer, Reader };

// Since when the copy has been waiting on Kopia: blocked writing into it, blocked reading from it, or (for a writer)
// done and waiting for Kopia to end. A dump or a client that is slow keeps the copy on its own end, never here.
class StorageWait {
public:
    void begin() { since_.store(std::chrono::steady_clock::now().time_since_epoch().count()); }
    void end() { since_.store(NOT_WAITING); }
    std::optional<std::chrono::steady_clock::time_point> since() const;

private:
    static constexpr std::chrono::steady_clock::rep NOT_WAITING = -1;
    std::atomic<std::chrono::steady_clock::rep> since_{NOT_WAITING};
};

// Copies everything from `reader` into `writer` through one STREAM_PIPE_BYTES buffer, each chunk written
// whole before the next read, interrupted calls retried; closes both ends in any case, so that the
// consumer sees the end of its input. `bytes` (what was read) is set only when the copy reached the end
// of the stream. A backup stores the dump as the tool wrote it; a restore passes it through `filter`. `wait` is kept
// for the `storage` end.
CopyOutcome copy_pipe_thread(UniqueFd reader, UniqueFd writer, std::optional<AccountStatementFilter> filter,
                             StorageEnd storage, StorageWait& wait);

// The texts a stream's steps fail with, each side in its own words.
struct StreamTexts {
    // Producer's stdout, producer's stderr, consumer's stdin, consumer's stdout, consumer's stderr.
    std::array<std::string_view, 5> missing_pipe;
    std::string_view poll_producer;
    std::string_view poll_consumer;
    // The copy thread, then the readers of the producer's stderr, the consumer's stdout and stderr.
    std::array<std::string_view, 4> stopped_thread;
};

// Everything both children printed and how they ended, once both are gone and the threads joined.
struct StreamOutputs {
    std::uint32_t producer_exit_code = 0;
    std::uint32_t consumer_exit_code = 0;
    std::string producer_stderr;
    std::string consumer_stdout;
    std::string consumer_stderr;
    CopyOutcome copy;
    // The producer failed while the consumer still ran, so the stream killed the consumer: the producer's
    // failure is the cause of both.
    bool consumer_stopped = false;
    // The consumer failed while the producer still ran, so the stream killed the producer.
    bool producer_stopped = false;
};

// Two started children joined by a copy thread from the producer's output into the consumer's input,
// with one reader thread each for the producer's errors and the consumer's output and errors. Memory
// stays flat whatever passes: the copy holds one buffer, and only the side outputs are kept.
class ChildStream {
public:
    static Result<ChildStream> start(ChildProcess producer, ChildProcess consumer, const StreamTexts& texts,
                                     StorageEnd storage, std::optional<AccountStatementFilter> filter);

    // True once the copy has waited on Kopia for `limit` without a break.
    bool storage_stalled(std::chrono::milliseconds limit) const;

    // One supervision pass: polls the producer, then the consumer, until each is seen to end. A side that
    // failed while the other still runs has the other killed (it is seen to end on a later pass). True
    // once both have ended.
    Result<bool> poll();

    struct Kills {
        Status producer;
        Status consumer;
    };
    // Kills both groups, producer first, reaps both and joins every thread, dropping what they read.
    Kills stop();

    // Joins the threads in order; a thread that ended abnormally ends the stream with its text.
    Result<StreamOutputs> finish();

private:
    ChildStream(ChildProcess producer, ChildProcess consumer, const StreamTexts& texts)
        : texts_(texts), storage_wait_(std::make_shared<StorageWait>()), producer_(std::move(producer)),
          consumer_(std::move(consumer)) {}
    void join_all();

    const StreamTexts& texts_;
    // Shared with the copy thread, which may outlive a moved-from stream's frame.
    std::shared_ptr<StorageWait> storage_wait_;
    // Declared before the children so that a dropped stream kills them before its threads are joined.
    std::optional<PipeWorker<CopyOutcome>> copy_;
    std::optional<PipeWorker<std::string>> producer_stderr_;
    std::optional<PipeWorker<std::string>> consumer_stdout_;
    std::optional<PipeWorker<std::string>> consumer_stderr_;
    ChildProcess producer_;
    ChildProcess consumer_;
    std::optional<std::uint32_t> producer_code_;
    std::optional<std::uint32_t> consumer_code_;
    bool consumer_stopped_ = false;
    bool producer_stopped_ = false;
};

} // namespace hoardline
