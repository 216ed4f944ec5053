/*
 * Moves the output of one child process into the input of another and supervises the pair until
 * both are gone. start() hands two of the five pipes to a copy thread and the other three to
 * reader threads, so that a full side pipe does not hold a child up. The owner then calls poll()
 * until it answers true and collects the results with finish(), or gives up with stop(). The copy
 * and the supervisor share the StorageWait, which storage_stalled() reads.
 */
#include "databases/database_stream_pipes.hpp"

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace hoardline {

std::optional<std::chrono::steady_clock::time_point> StorageWait::since() const {
    // One load serves both the test and the result, since the copy thread may begin or end a wait
    // between two loads.
    auto since = since_.load();
    if (since == NOT_WAITING) {
        return std::nullopt;
    }
    return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(since));
}

CopyOutcome copy_pipe_thread(UniqueFd reader, UniqueFd writer, std::optional<AccountStatementFilter> filter,
                             StorageEnd storage, StorageWait& wait) {
    // Kopia reading the storage answers the reads, Kopia writing to it takes the writes.
    auto waiting = [&](StorageEnd end, auto step) {
        if (end != storage) {
            return step();
        }
        // The clock starts anew at each step, so it measures one blocked call and not a sum: ten
        // writes of one second each show waits of about a second, not ten.
        wait.begin();
        auto done = step();
        wait.end();
        return done;
    };
    std::vector<char> buffer(STREAM_PIPE_BYTES);
    std::uint64_t copied = 0;
    CopyOutcome outcome;
    std::string filtered;
    while (true) {
        ssize_t got = waiting(StorageEnd::Reader, [&] { return ::read(reader.get(), buffer.data(), buffer.size()); });
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            outcome.error = fail(std::strerror(errno));
            break;
        }
        if (got == 0) {
            // At the end of the input finish() can still add text, which has to be written before
            // the writer closes. If that write fails, `bytes` stays 0, as the count is handed over
            // only afterwards.
            if (filter) {
                filtered.clear();
                filter->finish(filtered);
                if (auto put = waiting(StorageEnd::Writer, [&] { return write_all(writer.get(), filtered); }); !put) {
                    outcome.error = std::move(put);
                    break;
                }
            }
            outcome.bytes = copied;
            break;
        }
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        if (filter) {
            filtered.clear();
            filter->feed(chunk, filtered);
            chunk = filtered;
        }
        if (auto put = waiting(StorageEnd::Writer, [&] { return write_all(writer.get(), chunk); }); !put) {
            outcome.error = std::move(put);
            break;
        }
        // Counts what was read: with 1000 bytes read and 900 left by the filter, this adds 1000.
        copied += static_cast<std::uint64_t>(got);
    }
    // A Status tests true when it holds no error, so this is the copy that reached the end.
    // Nothing ends this wait, which keeps running while the consumer finishes.
    if (storage == StorageEnd::Writer && outcome.error) {
        // Past the end of its input, Kopia only has the storage left to finish with.
        wait.begin();
    }
    // Closing the writer gives the consumer its end of input. Closing the reader after a failed
    // copy makes a producer that still writes fail instead of blocking on a full pipe.
    writer.reset();
    reader.reset();
    return outcome;
}

Result<ChildStream> ChildStream::start(ChildProcess producer, ChildProcess consumer, const StreamTexts& texts,
                                       StorageEnd storage, std::optional<AccountStatementFilter> filter) {
    // Same order as `missing_pipe`, so an index finds its own text: slot 2 is the consumer's
    // input.
    std::array<UniqueFd, 5> pipes{producer.take_stdout(), producer.take_stderr(), consumer.take_stdin(),
                                  consumer.take_stdout(), consumer.take_stderr()};
    for (std::size_t i = 0; i < pipes.size(); ++i) {
        if (!pipes[i]) {
            return fail(std::string(texts.missing_pipe[i]));
        }
    }
    // Both pipes the stream flows through: the producer's output and the consumer's input.
    enlarge_pipe(pipes[0].get(), STREAM_PIPE_BYTES);
    enlarge_pipe(pipes[2].get(), STREAM_PIPE_BYTES);
    // The stream keeps a reference to `texts`, which must therefore outlive it.
    ChildStream stream(std::move(producer), std::move(consumer), texts);
    // A thread that cannot start ends the stream: both children die, so the threads already running see
    // their pipes close and can be joined.
    auto give_up = [&stream](const Error& error) {
        (void)stream.stop();
        return fail(error);
    };
    auto copy =
        PipeWorker<CopyOutcome>::start([reader = std::move(pipes[0]), writer = std::move(pipes[2]),
                                        filter = std::move(filter), storage, wait = stream.storage_wait_]() mutable {
            return copy_pipe_thread(std::move(reader), std::move(writer), std::move(filter), storage, *wait);
        });
    if (!copy) {
        return give_up(copy.error());
    }
    stream.copy_.emplace(std::move(*copy));
    std::array<std::pair<UniqueFd*, std::optional<PipeWorker<std::string>>*>, 3> readers{{
        {&pipes[1], &stream.producer_stderr_},
        {&pipes[3], &stream.consumer_stdout_},
        {&pipes[4], &stream.consumer_stderr_},
    }};
    for (auto [fd, slot] : readers) {
        auto reader = start_pipe_reader(std::move(*fd));
        if (!reader) {
            return give_up(reader.error());
        }
        slot->emplace(std::move(*reader));
    }
    return stream;
}

Result<bool> ChildStream::poll() {
    auto check = [](ChildProcess& child, std::optional<std::uint32_t>& code, std::string_view text) -> Status {
        if (code) {
            return {};
        }
        // Not reaped yet, the group is still ours: whatever the child left running in it would hold the pipes open.
        auto ended = child.has_ended();
        if (!ended) {
            return fail(std::move(ended.error()).context(std::string(text)));
        }
        if (!*ended) {
            return {};
        }
        (void)child.kill_group();
        auto status = child.wait();
        if (!status) {
            return fail(std::move(status.error()).context(std::string(text)));
        }
        code = status->code();
        return {};
    };
    if (auto polled = check(producer_, producer_code_, texts_.poll_producer); !polled) {
        return fail(std::move(polled.error()));
    }
    if (auto polled = check(consumer_, consumer_code_, texts_.poll_consumer); !polled) {
        return fail(std::move(polled.error()));
    }
    // The consumer would take the end of a broken-off stream for a complete input, so it is
    // killed. If the producer exits with 2, this pass answers false; a later one records the
    // consumer's end and answers true.
    if (producer_code_ && *producer_code_ != 0 && !consumer_code_) {
        consumer_stopped_ = true;
        (void)consumer_.kill_group();
        return false;
    }
    if (consumer_code_ && *consumer_code_ != 0 && !producer_code_) {
        // A producer that has just ended on its own was not stopped by the stream.
        if (auto polled = check(producer_, producer_code_, texts_.poll_producer); !polled) {
            return fail(std::move(polled.error()));
        }
        producer_stopped_ = !producer_code_;
        (void)producer_.kill_group();
        return false;
    }
    return producer_code_ && consumer_code_;
}

bool ChildStream::storage_stalled(std::chrono::milliseconds limit) const {
    auto since = storage_wait_->since();
    return since && std::chrono::steady_clock::now() - *since >= limit;
}

ChildStream::Kills ChildStream::stop() {
    // Both groups are killed before either wait, and the threads are joined last, because they end
    // when their pipes do.
    Kills kills{producer_.kill_group(), consumer_.kill_group()};
    (void)producer_.wait();
    (void)consumer_.wait();
    join_all();
    return kills;
}

void ChildStream::join_all() {
    for (auto* reader : {&producer_stderr_, &consumer_stdout_, &consumer_stderr_}) {
        if (*reader) {
            (void)(*reader)->join();
        }
    }
    if (copy_) {
        (void)copy_->join();
    }
}

Result<StreamOutputs> ChildStream::finish() {
    StreamOutputs outputs;
    // Meant to run after poll() has answered true: a code not recorded yet would read as 0.
    outputs.producer_exit_code = producer_code_.value_or(0);
    outputs.consumer_exit_code = consumer_code_.value_or(0);
    outputs.consumer_stopped = consumer_stopped_;
    outputs.producer_stopped = producer_stopped_;
    // Fails only when the thread itself ended abnormally. A read or write error travels on in
    // `outputs.copy` for the caller to judge.
    auto copied = copy_->join();
    if (!copied) {
        return fail(std::move(copied.error()).context(std::string(texts_.stopped_thread[0])));
    }
    outputs.copy = std::move(*copied);
    std::array<std::pair<std::optional<PipeWorker<std::string>>*, std::string*>, 3> readers{{
        {&producer_stderr_, &outputs.producer_stderr},
        {&consumer_stdout_, &outputs.consumer_stdout},
        {&consumer_stderr_, &outputs.consumer_stderr},
    }};
    for (std::size_t i = 0; i < readers.size(); ++i) {
        auto bytes = (*readers[i].first)->join();
        if (!bytes) {
            // Text 0 belongs to the copy thread, hence the shift: reader 1 uses text 2.
            return fail(std::move(bytes.error()).context(std::string(texts_.stopped_thread[i + 1])));
        }
        *readers[i].second = std::move(*bytes);
    }
    return outputs;
}

} // namespace hoardline
