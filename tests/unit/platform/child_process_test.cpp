/*
 * Starts real programs, mostly short shell scripts, and checks their exit status, streams,
 * environment, descriptors, signals and end of life. Most tests build a launch, often with
 * shell(), and pass it through run_ok() to run_child(), then read the status, the streams and the
 * cancelled flag from the result. Tests about ownership and reaping call ChildProcess::spawn()
 * directly, because they must decide themselves when to wait, kill or drop the child. Cancellation
 * runs in a second thread, since run_child() blocks until the child is done.
 */
#include "platform/captured_child.hpp"
#include "platform/pipe_workers.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/temp_folder.hpp"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <stop_token>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace hoardline {
namespace {

using test_support::TempFolder;

// 8 MiB is far beyond the usual 64 KiB capacity of a Linux pipe, so a writer of this much blocks
// unless someone reads at the same time.
constexpr std::size_t BIG = std::size_t{8} * 1024 * 1024;

// The script travels as one argument after -c. PATH is the only variable handed over, enough for
// the scripts to find tools such as head and cat.
ChildLaunch shell(std::string script) {
    return ChildLaunch{"/bin/sh", {"-c", std::move(script)}, {{"PATH", "/usr/bin:/bin"}}, false};
}

// A run that could not be made fails the test but still returns a ChildRun, so callers can read
// its fields without a check. Its wait status 0xff00 carries the exit code in the high byte: 255,
// which no case here expects.
ChildRun run_ok(const ChildLaunch& setup, CaptureOptions options = {}) {
    auto run = run_child(setup, std::move(options));
    EXPECT_TRUE(run) << run.error().full_text();
    return run ? std::move(*run) : ChildRun{ExitStatus::from_wait_status(0xff00), {"", "", {}}, false};
}

// Waits for a file the child writes once it is under way.
bool wait_for_file(const std::filesystem::path& path) {
    // Existence alone is not enough: the shell creates the file for the redirection before echo
    // has written the pid into it.
    return test_support::eventually(
        [&] { return std::filesystem::exists(path) && !test_support::read_bytes(path).empty(); });
}

// Gone, or a zombie waiting for a reaper we do not control.
bool process_is_dead(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) {
        return true;
    }
    // The line starts with the pid, the command name in parentheses and the state letter.
    // Splitting at blanks works as long as the command name has none, as with sleep.
    std::string pid_text, name, state;
    stat >> pid_text >> name >> state;
    return state == "Z" || state == "X";
}

struct ExitCase {
    const char* name;
    friend void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
    const char* script;
    std::uint32_t code;
    const char* described;
};

class ChildExit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ChildExit, ReportsHowTheChildEnded) {
    auto run = run_ok(shell(GetParam().script));
    EXPECT_EQ(run.status.code(), GetParam().code);
    EXPECT_EQ(run.status.describe(), GetParam().described);
    EXPECT_FALSE(run.cancelled);
}

// The third script sends signal 15 to its own shell. code() then gives 128 + 15 = 143, as a shell
// would report it, while describe() names the signal instead.
INSTANTIATE_TEST_SUITE_P(Cases, ChildExit,
                         ::testing::Values(ExitCase{"Success", "exit 0", 0, "exit code: 0"},
                                           ExitCase{"Failure", "exit 3", 3, "exit code: 3"},
                                           ExitCase{"KilledBySignal", "kill -TERM $$", 143, "signal: 15 (SIGTERM)"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, LargeOutputOnBothStreamsDoesNotStall) {
    // stderr fills first: a reader that drained stdout alone would wait forever.
    auto run = run_ok(shell(fmt::format("head -c {0} /dev/zero | tr '\\0' e >&2; head -c {0} /dev/zero | tr '\\0' o; "
                                        "head -c {0} /dev/zero | tr '\\0' e >&2",
                                        BIG)));
    ASSERT_TRUE(run.streams.stdout_bytes);
    ASSERT_TRUE(run.streams.stderr_bytes);
    EXPECT_EQ(*run.streams.stdout_bytes, std::string(BIG, 'o'));
    // The script writes the block to stderr both before and after the one for stdout, hence twice
    // BIG.
    EXPECT_EQ(*run.streams.stderr_bytes, std::string(2 * BIG, 'e'));
}

TEST(ChildProcess, StdinIsDevNullUnlessFed) {
    // readlink shows what descriptor 0 is. The cat after it returns at once because /dev/null is
    // at its end; on an inherited terminal it would wait for input.
    auto idle = run_ok(shell("readlink /proc/self/fd/0; cat"));
    EXPECT_EQ(idle.streams.stdout_bytes.value_or("?"), "/dev/null\n");

    std::string input(BIG, 'i');
    // cat sends back what it reads, so feeding and capturing must overlap: with 8 MiB, finishing
    // the feed first would block both sides.
    auto fed = run_ok(shell("cat"), CaptureOptions{feed_bytes(input), {}});
    EXPECT_TRUE(fed.streams.stdin_feed);
    EXPECT_EQ(fed.streams.stdout_bytes.value_or("?"), input);
}

TEST(ChildProcess, PumpAndStreamingSinkCarryChunks) {
    StdinPump pump = [](const ChunkSink& write) -> Status {
        for (int i = 0; i < 1000; ++i) {
            // A failed write ends the pump and its error becomes the pump's own result.
            if (auto st = write(fmt::format("line {}\n", i)); !st) {
                return st;
            }
        }
        return {};
    };
    std::string streamed;
    ChunkSink sink = [&streamed](std::string_view chunk) -> Status {
        EXPECT_LE(chunk.size(), PIPE_CHUNK_BYTES);
        streamed.append(chunk);
        return {};
    };
    // With a sink the captured stdout is still a success, only empty; the bytes are in the sink's
    // hands.
    auto run = run_ok(shell("cat"), CaptureOptions{pump, sink});
    EXPECT_EQ(run.streams.stdout_bytes.value_or("?"), "") << "streamed output is not kept";
    EXPECT_TRUE(streamed.starts_with("line 0\nline 1\n"));
    EXPECT_TRUE(streamed.ends_with("line 999\n"));
}

// A stream between two children goes through pipes of 1 MiB; a size the pipe cannot take leaves it as it was, holding
// what it held.
TEST(PipeSize, AStreamPipeHoldsAMebibyteAndARefusedSizeKeepsThePipe) {
    int fds[2];
    // Without O_NONBLOCK, a pipe that had stayed small would hang the write below, as nobody reads
    // yet; now the write comes back short and the check fails.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    enlarge_pipe(write_end.get(), STREAM_PIPE_BYTES);
    EXPECT_EQ(::fcntl(read_end.get(), F_GETPIPE_SZ), static_cast<int>(STREAM_PIPE_BYTES));

    const std::string held(STREAM_PIPE_BYTES / 2, 'x');
    ASSERT_EQ(::write(write_end.get(), held.data(), held.size()), static_cast<ssize_t>(held.size()))
        << "half a mebibyte fits without a reader";
    // 64 KiB is less than the 512 KiB now in the pipe, and 1 TiB is more than a pipe can be given.
    for (std::size_t refused : {std::size_t{64} * 1024, std::size_t{1} << 40}) {
        enlarge_pipe(read_end.get(), refused);
        EXPECT_EQ(::fcntl(read_end.get(), F_GETPIPE_SZ), static_cast<int>(STREAM_PIPE_BYTES)) << refused;
    }
    // Asks for one byte more than was written, so both lost and surplus bytes would change the
    // count.
    std::string back(held.size() + 1, '\0');
    EXPECT_EQ(::read(read_end.get(), back.data(), back.size()), static_cast<ssize_t>(held.size()));
}

TEST(ChildProcess, FailingSinkClosesThePipeAndTheWriterGetsSigpipe) {
    ChunkSink sink = [](std::string_view) -> Status { return fail("downstream closed"); };
    // yes writes without end, so the run can finish only because the read side is closed on it.
    auto run = run_ok(ChildLaunch{"yes", {}, {}, false}, CaptureOptions{{}, sink});
    ASSERT_FALSE(run.streams.stdout_bytes);
    EXPECT_EQ(run.streams.stdout_bytes.error().message(), "downstream closed");
    // This program ignores SIGPIPE; the child must not inherit that.
    EXPECT_EQ(run.status.signal(), SIGPIPE);
}

TEST(ChildProcess, ThrowingSinkEndsTheReaderAbnormally) {
    // The exception must stay within the reading side: it turns into the fixed worker message, and
    // "boom" itself does not come through.
    ChunkSink sink = [](std::string_view) -> Status { throw std::runtime_error("boom"); };
    auto run = run_ok(shell("echo hi"), CaptureOptions{{}, sink});
    ASSERT_FALSE(run.streams.stdout_bytes);
    EXPECT_EQ(run.streams.stdout_bytes.error().message(), PIPE_WORKER_STOPPED);
}

TEST(ChildProcess, FeedToAChildThatStopsReadingFailsTheFeedOnly) {
    // The shell leaves without reading, and 8 MiB cannot fit into the pipe, so the feed is bound
    // to fail while the exit code stays 0.
    auto run = run_ok(shell("exit 0"), CaptureOptions{feed_bytes(std::string(BIG, 'x')), {}});
    EXPECT_EQ(run.status.code(), 0u);
    EXPECT_FALSE(run.streams.stdin_feed) << "EPIPE, not a signal, reaches the writer";
}

TEST(ChildProcess, EnvironmentIsExactlyWhatIsGiven) {
    ASSERT_EQ(::setenv("HOARDLINE_TEST_PARENT_SECRET", "hunter2", 1), 0);
    // env prints the environment it received, so a variable merged in from this process would show
    // as an extra line.
    auto run = run_ok(ChildLaunch{"/usr/bin/env", {}, {{"ONLY", "this"}}, false});
    ::unsetenv("HOARDLINE_TEST_PARENT_SECRET");
    EXPECT_EQ(run.streams.stdout_bytes.value_or("?"), "ONLY=this\n");

    // Taken after the variable was unset and again after it is set, which shows that the
    // environment is read anew at the call.
    auto inherited = current_environment();
    EXPECT_EQ(inherited.count("HOARDLINE_TEST_PARENT_SECRET"), 0u);
    ASSERT_EQ(::setenv("HOARDLINE_TEST_PARENT_SECRET", "hunter2", 1), 0);
    EXPECT_EQ(current_environment().at("HOARDLINE_TEST_PARENT_SECRET"), "hunter2");
    ::unsetenv("HOARDLINE_TEST_PARENT_SECRET");
}

TEST(ChildProcess, OtherDescriptorsDoNotReachTheChild) {
    int leaky = ::open("/dev/null", O_RDONLY); // deliberately without O_CLOEXEC
    ASSERT_GE(leaky, 0);
    // The second echo proves that the script ran; without it, empty output could also mean that
    // nothing was tested.
    auto run = run_ok(shell(fmt::format("test -e /proc/self/fd/{} && echo leaked; echo checked", leaky)));
    ::close(leaky);
    EXPECT_EQ(run.streams.stdout_bytes.value_or("?"), "checked\n");
}

// What the starting thread ignores, blocks or catches must not follow the child through exec.
TEST(ChildProcess, ChildStartsWithNoSignalIgnoredOrBlocked) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction caught {};
    caught.sa_handler = [](int) {};
    struct sigaction old_usr1 {};
    struct sigaction old_hup {};
    ASSERT_EQ(::sigaction(SIGUSR1, &ignore, &old_usr1), 0);
    // exec resets a caught signal to its default by itself, but ignored signals and the blocked
    // mask pass through it and have to be cleared for the child.
    ASSERT_EQ(::sigaction(SIGHUP, &caught, &old_hup), 0);
    sigset_t blocked;
    sigset_t before;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR2);
    ::sigaddset(&blocked, SIGTERM);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &before), 0);
    // grep is started directly, so /proc/self is grep's own entry and no shell in between can
    // change the signal state.
    auto run = run_ok(ChildLaunch{"/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, {}, false});
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::sigaction(SIGUSR1, &old_usr1, nullptr);
    ::sigaction(SIGHUP, &old_hup, nullptr);
    EXPECT_EQ(run.streams.stdout_bytes.value_or("?"), "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ChildProcess, ArgumentsArePassedOneByOneWithoutAShell) {
    // printf repeats its format for each argument, so one pair of brackets stands for one
    // argument. $HOME and the semicolon come out unchanged because no shell sees them.
    auto run = run_ok(ChildLaunch{"printf", {"[%s]", "a b", "$HOME", ";", ""}, {}, false});
    EXPECT_EQ(run.streams.stdout_bytes.value_or("?"), "[a b][$HOME][;][]");
}

TEST(ChildProcess, StartFailuresAreErrors) {
    // A missing path, a name that cannot be looked up and an existing file that is not a program
    // must all fail in spawn() itself, not later as an exit code.
    for (const char* program : {"/nonexistent/tool", "no-such-tool-on-path", "/etc/hostname"}) {
        auto child = ChildProcess::spawn(ChildLaunch{program, {}, {}, false});
        ASSERT_FALSE(child) << program;
        EXPECT_FALSE(child.error().message().empty());
    }
}

TEST(ChildProcess, CancellationKillsTheWholeGroupEvenWhenTermIsIgnored) {
    TempFolder temp;
    auto pid_file = temp.path() / "grandchild.pid";
    // The ignored TERM is inherited by sleep as well, so only SIGKILL can end the two. $! is the
    // pid of that sleep, the grandchild.
    auto setup = shell(fmt::format("trap '' TERM; sleep 1000 & echo $! > '{}'; wait; wait", pid_file.string()));
    std::stop_source stop;
    std::optional<Result<ChildRun>> result;
    std::thread runner([&] { result.emplace(run_child(setup, {}, stop.get_token())); });
    // Stopping earlier could hit the shell before the trap is set or the grandchild exists. The
    // result is asserted only after join(), because leaving the test with a joinable thread would
    // terminate the program.
    bool started = wait_for_file(pid_file);
    stop.request_stop();
    runner.join();
    ASSERT_TRUE(started);
    ASSERT_TRUE(result && *result) << (result ? (*result).error().full_text() : "no result");
    EXPECT_TRUE((*result)->cancelled);
    EXPECT_EQ((*result)->status.describe(), "signal: 9 (SIGKILL)");
    pid_t grandchild = std::stoi(test_support::read_bytes(pid_file));
    EXPECT_TRUE(test_support::eventually([&] { return process_is_dead(grandchild); }));
}

TEST(ChildProcess, DroppedChildIsKilledAndReaped) {
    pid_t pid = 0;
    {
        auto child = ChildProcess::spawn(shell("sleep 1000"));
        ASSERT_TRUE(child);
        pid = child->pid();
    }
    int status = 0;
    // -1 means that the pid is no longer a child of this process. A running child would give 0 and
    // an unreaped one its pid.
    EXPECT_EQ(::waitpid(pid, &status, WNOHANG), -1) << "already reaped";
}

TEST(ChildProcess, ChildDiesWithTheThreadThatStartedIt) {
    std::optional<Result<ChildProcess>> child;
    // The thread ends right after the spawn while the process lives on, and the child is killed
    // nonetheless. A thread that starts a child must therefore outlast the work it wants from it.
    std::thread([&] { child.emplace(ChildProcess::spawn(shell("sleep 1000"))); }).join();
    ASSERT_TRUE(child && *child);
    auto status = (*child)->wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal(), SIGKILL);
}

TEST(ChildProcess, KillAfterReapIsHarmless) {
    auto child = ChildProcess::spawn(shell("exit 0"));
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait());
    // Once reaped, the pid may belong to another process. The late kill still reports success, and
    // try_wait() goes on returning the exit status found before.
    EXPECT_TRUE(child->kill_group());
    auto again = child->try_wait();
    ASSERT_TRUE(again && *again);
    EXPECT_EQ((*again)->code(), 0u);
}

} // namespace
} // namespace hoardline
