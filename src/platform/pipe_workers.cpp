/*
 * Moves bytes between pipes and callers. Readers and writers are packaged as jobs for PipeWorker,
 * each owning its descriptor and resetting it before returning its result. Reading goes through
 * one shared loop that either collects the chunks or passes them to a sink; writing is driven by a
 * pump that is handed a write function.
 */
#include "platform/pipe_workers.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace hoardline {
namespace {

// Reads until the end of the stream or a read error, handing each chunk to `take`.
template <typename Take> Status drain(int fd, Take&& take) {
    // One buffer serves all reads, so a chunk is valid only during its call to the consumer.
    std::vector<char> buffer(PIPE_CHUNK_BYTES);
    while (true) {
        ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // A read error ends the stream just as zero bytes do, so a failure returned from here
        // always comes from the consumer.
        if (got <= 0) {
            return {};
        }
        if (auto st = take(std::string_view(buffer.data(), static_cast<std::size_t>(got))); !st) {
            return st;
        }
    }
}

} // namespace

void enlarge_pipe(int fd, std::size_t bytes) {
    // fcntl takes the size as an int, so a larger request is skipped rather than cut down by the
    // cast.
    if (bytes <= static_cast<std::size_t>(INT_MAX)) {
        // EPERM beyond the user's limit, EBUSY when the pipe holds more than asked: the pipe stays as it was.
        (void)::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes));
    }
}

Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put < 0) {
            return fail(std::strerror(errno));
        }
        // A write may accept only part: if 4 of 10 bytes went out, the loop goes on with the other
        // 6.
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
    return {};
}

Result<PipeWorker<std::string>> start_pipe_reader(UniqueFd fd) {
    return PipeWorker<std::string>::start([fd = std::move(fd)]() mutable -> Result<std::string> {
        std::string bytes;
        (void)drain(fd.get(), [&bytes](std::string_view chunk) -> Status {
            bytes.append(chunk);
            return {};
        });
        fd.reset();
        return bytes;
    });
}

Result<PipeWorker<std::string>> start_pipe_streamer(UniqueFd fd, ChunkSink sink) {
    return PipeWorker<std::string>::start(
        [fd = std::move(fd), sink = std::move(sink)]() mutable -> Result<std::string> {
            // A failing sink stops the reading early and its error becomes the result. On success
            // the text is empty, as the sink has had the bytes.
            auto st = drain(fd.get(), sink);
            fd.reset();
            if (!st) {
                return fail(std::move(st.error()));
            }
            return std::string();
        });
}

Result<PipeWorker<void>> start_pipe_writer(UniqueFd fd, StdinPump pump) {
    return PipeWorker<void>::start([fd = std::move(fd), pump = std::move(pump)]() mutable -> Status {
        int raw = fd.get();
        // The write function holds the bare descriptor number, so the pump must not keep it for
        // use after returning.
        auto st = pump([raw](std::string_view chunk) { return write_all(raw, chunk); });
        fd.reset();
        return st;
    });
}

// The closure owns the text and passes it on as one chunk without consuming it.
StdinPump feed_bytes(std::string bytes) {
    return [bytes = std::move(bytes)](const ChunkSink& write) { return write(bytes); };
}

} // namespace hoardline
