/*
 * Runs a database tool to its end under a time limit, an output cap and a cancel check, and turns
 * its output into lines and messages. run_database_helper() starts the child and two reader
 * threads, then loops until the tool ends or a limit stops it. Both ways lead through the same
 * steps: kill the group, reap the child, join the readers, and only then decide between result and
 * error. The readers report back through two shared flags, one for too much output and one for a
 * passed deadline.
 */
#include "databases/database_tool_runner.hpp"

#include "common/text.hpp"
#include "kopia/kopia_runner.hpp"
#include "platform/pipe_workers.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <poll.h>
#include <system_error>
#include <thread>

namespace hoardline {
namespace {

constexpr auto POLL_INTERVAL = std::chrono::milliseconds(20);
constexpr std::size_t MESSAGE_CHARS = 600;

using Deadline = std::chrono::steady_clock::time_point;

// Reads up to cap + 1 bytes until `deadline`; one byte past the cap raises the shared flag and keeps the first
// cap bytes. A process outside the tool's group (one that called setsid) may hold the pipe open past the
// group kill, so the deadline holds here too.
std::string read_pipe_capped(UniqueFd fd, std::uint64_t cap, Deadline deadline, std::atomic<bool>& overflow,
                             std::atomic<bool>& expired, Status& read_error) {
    std::string bytes;
    std::vector<char> buffer(PIPE_CHUNK_BYTES);
    // At exactly `cap` bytes the loop reads once more, to tell output that just fits from output
    // that goes on. With a cap of 10, holding 10 bytes and then reaching the end is fine; 4 more
    // bytes make 14, which raises the flag and is cut back to 10.
    while (bytes.size() <= cap) {
        // Rounded up, so that a remaining 0.4 ms counts as 1 ms and not as a deadline already
        // passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            expired = true;
            break;
        }
        pollfd ready{fd.get(), POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled < 0) {
            read_error = fail(std::strerror(errno));
            return {};
        }
        if (polled == 0) {
            continue;
        }
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            read_error = fail(std::strerror(errno));
            return {};
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer.data(), static_cast<std::size_t>(got));
    }
    if (bytes.size() > cap) {
        overflow = true;
        bytes.resize(cap);
    }
    return bytes;
}

Result<PipeWorker<std::string>> start_capped_reader(UniqueFd fd, std::uint64_t cap, Deadline deadline,
                                                    const std::shared_ptr<std::atomic<bool>>& overflow,
                                                    const std::shared_ptr<std::atomic<bool>>& expired) {
    // The thread holds its own share of both flags, so they stay valid even if the caller returns
    // first.
    return PipeWorker<std::string>::start(
        [fd = std::move(fd), cap, deadline, overflow, expired]() mutable -> Result<std::string> {
            Status read_error;
            std::string bytes = read_pipe_capped(std::move(fd), cap, deadline, *overflow, *expired, read_error);
            if (!read_error) {
                return fail(std::move(read_error.error()));
            }
            return bytes;
        });
}

// Counts characters, not bytes, and so does not cut one in half: the first 2 of "añb" take 3
// bytes.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < count && at < text.size(); ++n) {
        decode_utf8(text, at);
    }
    return std::string(text.substr(0, at));
}

} // namespace

// The lines are views into `text`, which must outlive them. Blank lines are dropped: "a\n\n b"
// gives "a" and "b".
std::vector<std::string_view> trimmed_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        // Trimming takes a carriage return before the line feed with it.
        std::string_view line = trim_unicode(text.substr(0, end));
        if (!line.empty()) {
            lines.push_back(line);
        }
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

bool has_control_character(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        char32_t cp = decode_utf8(text, at);
        // Tabs and line breaks count as control characters too, as do DEL and the range up to
        // U+009F.
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
            return true;
        }
    }
    return false;
}

ToolCancelCheck never_cancel() {
    return [] { return false; };
}

std::string tool_output_message(const ToolOutcome& outcome, std::string_view fallback) {
    const std::string out = to_valid_utf8(outcome.stdout_bytes);
    const std::string err = to_valid_utf8(outcome.stderr_bytes);
    // The last non-blank line of stdout wins; stderr is looked at only when stdout has none.
    for (const std::string* text : {&out, &err}) {
        auto lines = trimmed_lines(*text);
        if (!lines.empty()) {
            return first_chars(lines.back(), MESSAGE_CHARS);
        }
    }
    return first_chars(fallback, MESSAGE_CHARS);
}

Result<ToolOutcome> run_database_tool(const std::string& program, const std::vector<std::string>& args,
                                      const std::optional<std::string>& password, const ToolCancelCheck& cancel) {
    std::error_code error;
    // With the error code passed in, a path that cannot be examined does not throw but is reported
    // as missing too.
    if (!std::filesystem::is_regular_file(program, error)) {
        return failf(ErrorKind::DatabaseToolMissing, "DATABASE_TOOL_NOT_FOUND: {} does not exist", program);
    }
    return run_database_helper(DatabaseToolCommand{program, args, password}, HelperLimits{}, cancel);
}

Result<ToolOutcome> run_database_helper(const DatabaseToolCommand& command, const HelperLimits& limits,
                                        const ToolCancelCheck& cancel) {
    if (cancel()) {
        return fail(ErrorKind::BackupCancelled, std::string(BACKUP_SIGNED_OUT));
    }
    // Taken before the option file and the start, so both count towards the time limit.
    const auto started = std::chrono::steady_clock::now();
    auto tool = prepare_database_tool(command, current_environment(), false);
    if (!tool) {
        return fail(std::move(tool.error()));
    }
    // The group is killed as soon as the child leaves this scope, which replaces the job object.
    auto child = ChildProcess::spawn(tool->setup);
    // The child has its own descriptor by now, so this program drops its copy of the password file
    // at once.
    tool->option_file.reset();
    if (!child) {
        return fail(std::move(child.error()).context("Could not start database helper"));
    }
    UniqueFd out = child->take_stdout();
    if (!out) {
        return fail("Database helper stdout unavailable");
    }
    UniqueFd err = child->take_stderr();
    if (!err) {
        return fail("Database helper stderr unavailable");
    }
    // Shared by both readers, so too much output on either pipe stops the tool. The cap holds for
    // each pipe, not for their sum.
    auto overflow = std::make_shared<std::atomic<bool>>(false);
    auto expired = std::make_shared<std::atomic<bool>>(false);
    const Deadline deadline =
        started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(limits.time_limit);
    auto out_reader = start_capped_reader(std::move(out), limits.max_output_bytes, deadline, overflow, expired);
    if (!out_reader) {
        return fail(std::move(out_reader.error()));
    }
    auto err_reader = start_capped_reader(std::move(err), limits.max_output_bytes, deadline, overflow, expired);
    // `out_reader` is destroyed before `child`, so the group has to die first for the running
    // reader to see its pipe end.
    if (!err_reader) {
        (void)child->kill_group();
        return fail(std::move(err_reader.error()));
    }

    // Tests true as long as nothing has stopped the run; each early exit from the loop stores its
    // reason here.
    Status stopped;
    std::uint32_t exit_code = 0;
    while (true) {
        if (cancel()) {
            stopped = fail(ErrorKind::BackupCancelled, std::string(BACKUP_SIGNED_OUT));
            break;
        }
        if (*overflow) {
            stopped = fail(ErrorKind::DatabaseToolOutputLimit, std::string(DATABASE_TOOL_OUTPUT_LIMIT));
            break;
        }
        if (std::chrono::steady_clock::now() - started >= limits.time_limit) {
            stopped = fail(std::string(DATABASE_TOOL_TIMEOUT));
            break;
        }
        // Not reaped yet: the group stays ours to kill below.
        auto ended = child->has_ended();
        if (!ended) {
            stopped = fail(std::move(ended.error()).context("Could not poll database helper"));
            break;
        }
        if (*ended) {
            break;
        }
        std::this_thread::sleep_for(POLL_INTERVAL);
    }
    // Whatever the tool left running in its group goes too, so that the readers reach the end of their pipes.
    (void)child->kill_group();
    auto status = child->wait();
    if (stopped && !status) {
        stopped = fail(std::move(status.error()).context("Could not wait for database helper"));
    }
    // A failed wait has been turned into an error just above, so `status` holds a value here.
    if (stopped) {
        exit_code = status->code();
    }

    auto stdout_bytes = out_reader->join();
    if (!stdout_bytes) {
        return fail(stdout_bytes.error().kind() == ErrorKind::PipeWorkerStopped ? Error("Database output reader failed")
                                                                                : std::move(stdout_bytes.error()));
    }
    auto stderr_bytes = err_reader->join();
    if (!stderr_bytes) {
        return fail(stderr_bytes.error().kind() == ErrorKind::PipeWorkerStopped ? Error("Database error reader failed")
                                                                                : std::move(stderr_bytes.error()));
    }
    if (!stopped) {
        return fail(std::move(stopped.error()));
    }
    // The tool may end before the loop sees a flag, so both are checked again after the joins;
    // cut-off output must not pass as complete. A nonzero exit code is no error here and goes back
    // in the outcome.
    if (*overflow) {
        return fail(ErrorKind::DatabaseToolOutputLimit, std::string(DATABASE_TOOL_OUTPUT_LIMIT));
    }
    if (*expired) {
        return fail(std::string(DATABASE_TOOL_TIMEOUT));
    }
    return ToolOutcome{std::move(*stdout_bytes), std::move(*stderr_bytes), exit_code};
}

} // namespace hoardline
