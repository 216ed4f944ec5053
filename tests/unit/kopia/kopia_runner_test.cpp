/*
 * Runs a shell script in Kopia's place to test how the runner starts, watches and stops a real
 * child process. The fixture writes the script to a temporary folder and picks its behaviour by
 * mode; the script leaves files that show what it was given and when it got going. Tests that stop
 * a run wait for such a file, ask for the stop and then look at the result. Stall limits and key
 * expiry are tested in real time, and the joining of exit status and streams without any process.
 */
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_runner.hpp"
#include "platform/captured_child.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/temp_folder.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <sstream>
#include <stop_token>
#include <thread>

namespace hoardline {
namespace {

using test_support::TempFolder;

// Equals the 52428800 that the script's flood mode passes to head, so the two must change
// together. It is far more than a pipe holds, so the child can only finish if its output is read
// while it runs.
constexpr std::size_t FLOOD_BYTES = std::size_t{50} * 1024 * 1024;

// A Kopia double that logs how it was started and behaves as HOARDLINE_FAKE_MODE says (the program hands Kopia
// its own HOARDLINE_ settings and little else).
constexpr const char* FAKE_KOPIA = R"(#!/bin/sh
printf '%s\n' "$@" > "$HOARDLINE_FAKE_LOG/args"
printf '%s' "$KOPIA_PASSWORD" > "$HOARDLINE_FAKE_LOG/password"
readlink /proc/self/fd/0 > "$HOARDLINE_FAKE_LOG/stdin"
case "$HOARDLINE_FAKE_MODE" in
print) echo '{"id":"k1"}'; echo 'warning: slow' >&2 ;;
fail) echo 'ERROR unable to open repository' >&2; exit 1 ;;
flood) head -c 52428800 /dev/zero | tr '\0' x >&2 ;;
hang) trap '' TERM; sleep 1000 & echo started > "$HOARDLINE_FAKE_LOG/started"; wait; wait ;;
saved-then-hang) echo '{"id":"k1"}'; sleep 1000 & echo started > "$HOARDLINE_FAKE_LOG/started"; wait ;;
winds-down) sleep 1000 & trap 'kill $!; echo "{\"id\":\"k2\",\"incompleteReason\":\"canceled\"}"; exit 0' INT; wait ;;
deaf) trap '' INT; sleep 1000 & wait; wait ;;
quick) echo '{"id":"k1"}'; echo $$ > "$HOARDLINE_FAKE_LOG/pid.tmp"; mv "$HOARDLINE_FAKE_LOG/pid.tmp" "$HOARDLINE_FAKE_LOG/pid" ;;
moving) echo 'Snapshotting ann@pc:/home/ann ...' >&2
  i=0; while [ $i -lt 30 ]; do
    printf '\r | 1 hashing, %s hashed (%s MB), 0 cached (0 B), uploaded 0 B, estimating...' $i $i >&2
    sleep 0.1; i=$((i+1)); done
  printf '\n' >&2; echo '{"id":"k1"}' ;;
esac
)";

class KopiaRunner : public ::testing::Test {
protected:
    void SetUp() override {
        // The script redirects into this folder and does not create it.
        std::filesystem::create_directory(log_dir());
        // The temporary stream is closed at the end of this statement. Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream(temp_.path() / "kopia") << FAKE_KOPIA;
        // A newly written file has no execute permission.
        std::filesystem::permissions(temp_.path() / "kopia", std::filesystem::perms(0755));
    }

    std::filesystem::path log_dir() const { return temp_.path() / "log"; }

    // Builds a host that starts the script in the given mode. PATH must be set here because the
    // script calls tools such as head, tr, sleep and readlink.
    KopiaHost host(const char* mode) const {
        return KopiaHost{
            (temp_.path() / "kopia").string(),
            std::nullopt,
            temp_.path() / "data",
            {{"PATH", "/usr/bin:/bin"}, {"HOARDLINE_FAKE_LOG", log_dir().string()}, {"HOARDLINE_FAKE_MODE", mode}}};
    }

    // The bucket and the endpoint reappear word for word in the message of the stall test.
    RepoSession target_{"backup", "bucket", "p/",        "https://s3.example.com", std::nullopt, "r", "AKID",
                        "secret", 0,        std::nullopt};
    TempFolder temp_;
};

// The ways to start a run that must give the same result as long as nobody stops it.
enum class Form { Plain, CancellableWithoutControl, CancellableWithControl };

struct FormCase {
    const char* name;
    friend void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
    Form form;
};

// WithParamInterface adds the parameter to a fixture that already derives from Test; TestWithParam
// would bring in Test a second time.
class KopiaRunForms : public KopiaRunner, public ::testing::WithParamInterface<FormCase> {
protected:
    Result<KopiaOutput> run(const KopiaHost& h, const std::vector<std::string>& args) {
        switch (GetParam().form) {
        case Form::Plain:
            return run_kopia(h, args, "pw-hex", target_);
        case Form::CancellableWithoutControl:
            return run_kopia_cancellable(h, args, "pw-hex", target_, std::nullopt);
        case Form::CancellableWithControl:
            // No test asks stop_ for a stop, so this form takes the watched path through to a
            // normal end.
            return run_kopia_cancellable(h, args, "pw-hex", target_, KopiaRunControl{stop_.get_token(), {}});
        }
        // Not reached for the listed forms, but the function must return something after the
        // switch.
        return fail("unreachable");
    }
    std::stop_source stop_;
};

TEST_P(KopiaRunForms, CapturesBothStreamsWithConfigFileFirst) {
    auto out = run(host("print"), {"snapshot", "list", "--all", "--json"});
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(out->exit_code, 0u);
    EXPECT_EQ(out->stdout_bytes, "{\"id\":\"k1\"}\n");
    EXPECT_EQ(out->stderr_bytes, "warning: slow\n");

    auto config = kopia_config_file(temp_.path() / "data", target_);
    // The script writes one argument per line, so this proves both the order and that the runner
    // put the config file before the caller's arguments.
    EXPECT_EQ(test_support::read_bytes(log_dir() / "args"),
              "--config-file\n" + config.string() + "\nsnapshot\nlist\n--all\n--json\n");
    // The password reaches Kopia through its environment; the argument list above shows that it is
    // not on the command line.
    EXPECT_EQ(test_support::read_bytes(log_dir() / "password"), "pw-hex");
    // With /dev/null as its input Kopia reads end of file at once and cannot sit waiting for an
    // answer.
    EXPECT_EQ(test_support::read_bytes(log_dir() / "stdin"), "/dev/null\n");
}

TEST_P(KopiaRunForms, NonZeroExitIsAnOutputNotAnError) {
    auto out = run(host("fail"), {"repository", "connect"});
    // The result holds an output because Kopia did run; turning the exit code into an error is
    // left to the caller.
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(out->exit_code, 1u);
    EXPECT_EQ(out->stderr_bytes, "ERROR unable to open repository\n");
}

TEST_P(KopiaRunForms, LargeErrorOutputDoesNotStall) {
    auto out = run(host("flood"), {"snapshot", "create"});
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(out->stderr_bytes.size(), FLOOD_BYTES);
    EXPECT_EQ(out->stderr_bytes.find_first_not_of('x'), std::string::npos);
}

TEST_P(KopiaRunForms, MissingExecutableNamesItsPath) {
    auto h = host("print");
    h.kopia_bin_variable = (temp_.path() / "missing" / "kopia").string();
    auto out = run(h, {"snapshot", "list"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "Failed to execute kopia at " + *h.kopia_bin_variable);
    // The message names only the path, so the system's own reason has to be kept as the cause.
    ASSERT_NE(out.error().cause(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Forms, KopiaRunForms,
                         ::testing::Values(FormCase{"Plain", Form::Plain},
                                           FormCase{"CancellableWithoutControl", Form::CancellableWithoutControl},
                                           FormCase{"CancellableWithControl", Form::CancellableWithControl}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KopiaRunner, AlreadyCancelledNeverStartsKopia) {
    std::stop_source stop;
    stop.request_stop();
    auto out = run_kopia_cancellable(host("print"), {"snapshot", "create"}, "pw", target_,
                                     KopiaRunControl{stop.get_token(), {}});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().message(), "BACKUP_CANCELLED: Backup stopped because the user signed out");
    // The script writes this file before anything else, so its absence proves that no process ran.
    EXPECT_FALSE(std::filesystem::exists(log_dir() / "args"));
}

TEST_F(KopiaRunner, SignOutDuringTheRunKillsKopiaAndItsGroup) {
    std::stop_source stop;
    // Set by the callback in the control; it must still be false after a run that was stopped.
    bool message_set = false;
    KopiaRunControl control{stop.get_token(), [&message_set](const std::string&) { message_set = true; }};
    std::optional<Result<KopiaOutput>> out;
    // The run blocks until Kopia ends, so it needs its own thread while this one asks for the
    // stop.
    std::thread runner([&] {
        out.emplace(run_kopia_cancellable(host("hang"), {"snapshot", "create"}, "pw", target_, control));
    });
    // The file appears once the script ignores SIGTERM and its sleep is running. That sleep
    // inherits the output pipes, so killing the shell alone would leave them open for up to 1000
    // seconds. EXPECT lets the test go on to the join below, since destroying a thread that was
    // not joined ends the program.
    EXPECT_TRUE(test_support::eventually([&] { return std::filesystem::exists(log_dir() / "started"); }));
    stop.request_stop();
    runner.join();
    ASSERT_TRUE(out);
    ASSERT_FALSE(*out);
    // A killed child has no exit code on Linux; the status names the signal.
    EXPECT_EQ(out->error().message(), "BACKUP_CANCELLED: Kopia backup stopped (process status: signal: 9 (SIGKILL))");
    EXPECT_FALSE(message_set);
}

// 'Z' while a child has exited and is not yet reaped; nothing once it is reaped.
std::optional<char> process_state(int pid) {
    std::string stat = test_support::read_bytes("/proc/" + std::to_string(pid) + "/stat");
    // The name in parentheses may itself hold a closing one, so the last one counts. In "1234
    // (kopia) Z" it is at index 11 and the state two further on, at 13.
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) {
        return std::nullopt;
    }
    return stat[close + 2];
}

TEST_F(KopiaRunner, ASignOutAfterKopiaEndedByItselfIsAFinishedRun) {
    // The sign-out lands after Kopia exited and before the runner reaped it: Kopia is started here and left
    // unreaped until it is a zombie, and the watch begins with the stop already asked for.
    auto child = CapturedChild::start(kopia_command(host("quick"), {"snapshot", "create"}, "pw", target_));
    ASSERT_TRUE(child) << child.error().full_text();
    // Nothing has waited for the child yet, so it stays a zombie and its pid cannot be given to
    // another process.
    ASSERT_TRUE(test_support::eventually([&] { return process_state(child->pid()) == 'Z'; }));
    std::stop_source stop;
    stop.request_stop();
    auto run = run_kopia_watched_child(*child, KopiaRunControl{stop.get_token(), {}}, target_);
    ASSERT_TRUE(run) << run.error().full_text();
    // The watch has to find the finished child before it acts on the stop, or a completed backup
    // would be reported as cancelled.
    EXPECT_FALSE(run->stopped) << "a Kopia that had ended by itself was not stopped";
    ASSERT_TRUE(run->output) << run->output.error().full_text();
    EXPECT_EQ(run->output->exit_code, 0u);
    EXPECT_EQ(run->output->stdout_bytes, "{\"id\":\"k1\"}\n");
}

TEST_F(KopiaRunner, AStoppedRunKeepsWhatKopiaPrinted) {
    std::stop_source stop;
    std::optional<Result<WatchedKopiaRun>> out;
    std::thread runner([&] {
        // In this mode the script prints its JSON before it writes the started file, so the output
        // is in the pipe before the stop is asked for.
        out.emplace(run_kopia_watched(host("saved-then-hang"), {"snapshot", "create"}, "pw", target_,
                                      KopiaRunControl{stop.get_token(), {}}));
    });
    ASSERT_TRUE(test_support::eventually([&] { return std::filesystem::exists(log_dir() / "started"); }));
    stop.request_stop();
    runner.join();
    ASSERT_TRUE(out && *out) << (*out).error().full_text();
    ASSERT_TRUE((*out)->stopped);
    EXPECT_EQ((*out)->stopped->message(),
              "BACKUP_CANCELLED: Kopia backup stopped (process status: signal: 9 (SIGKILL))");
    // A stopped run carries both the reason and the output, so a caller can still see what Kopia
    // had reported.
    ASSERT_TRUE((*out)->output);
    EXPECT_EQ((*out)->output->stdout_bytes, "{\"id\":\"k1\"}\n");
}

// A Kopia whose progress stands still is stopped at its stall limit, in real time, with the storage named.
TEST_F(KopiaRunner, ARunThatReportsNoProgressIsStoppedAtItsStallLimit) {
    // Only the stall limit is set, and the hang mode prints nothing at all, so no progress ever
    // restarts the clock.
    const KopiaRunControl control{.stall_limit = KopiaStallLimit{std::chrono::milliseconds(300), "snapshot create"}};
    auto out = run_kopia_watched(host("hang"), {"snapshot", "create"}, "pw", target_, control);
    ASSERT_TRUE(out) << out.error().full_text();
    ASSERT_TRUE(out->stopped);
    // The limit of 300 milliseconds is named as 1 seconds, not 0.
    EXPECT_EQ(out->stopped->message(),
              "The storage bucket bucket at https://s3.example.com stopped answering: Kopia snapshot create made no "
              "progress for 1 seconds");
}

// Three seconds of progress lines a tenth of a second apart outlast a one-second stall limit; they are not kept.
TEST_F(KopiaRunner, ARunWhoseProgressMovesIsNotStopped) {
    const KopiaRunControl control{.stall_limit = KopiaStallLimit{std::chrono::seconds(1), "snapshot create"}};
    auto out = run_kopia_watched(host("moving"), {"snapshot", "create"}, "pw", target_, control);
    ASSERT_TRUE(out) << out.error().full_text();
    // The streamed text is evaluated only if the check fails, which is when stopped holds an error
    // to read.
    EXPECT_FALSE(out->stopped) << out->stopped->message();
    ASSERT_TRUE(out->output) << out->output.error().full_text();
    EXPECT_EQ(out->output->stdout_bytes, "{\"id\":\"k1\"}\n");
    EXPECT_EQ(out->output->stderr_bytes, "Snapshotting ann@pc:/home/ann ...\n");
}

// Asked to wind down before its keys expire, Kopia saves what it has and ends by itself; one that does not is stopped
// when they expire, as without the request.
TEST_F(KopiaRunner, AskedToWindDownKopiaEndsByItselfOrAtTheKeysExpiry) {
    struct Case {
        const char* mode;
        bool ends_by_itself;
    };
    for (const Case& c : {Case{"winds-down", true}, Case{"deaf", false}}) {
        SCOPED_TRACE(c.mode);
        // A fresh copy for each mode, so that each gets its own expiry time.
        RepoSession target = target_;
        const auto now = std::chrono::steady_clock::now();
        // Time enough for the shell to set its trap before it is asked.
        target.keys_expire_at = now + std::chrono::seconds(4);
        std::stop_source never;
        KopiaRunControl control{never.get_token(), {}};
        // Kopia is asked to end two seconds in and the keys expire at four, which leaves two
        // seconds to wind down.
        control.stop_at_checkpoint = now + std::chrono::seconds(2);
        auto out = run_kopia_watched(host(c.mode), {"snapshot", "create"}, "pw", target, control);
        ASSERT_TRUE(out) << out.error().full_text();
        // Holds for both modes: the request was made, whether or not Kopia followed it.
        EXPECT_TRUE(out->asked_to_stop);
        ASSERT_TRUE(out->output) << out->output.error().full_text();
        if (c.ends_by_itself) {
            EXPECT_FALSE(out->stopped) << out->stopped->full_text();
            EXPECT_EQ(out->output->exit_code, 0u);
            // The script's trap prints this on SIGINT. It also kills its sleep, because a shell
            // without job control starts background commands with SIGINT ignored.
            EXPECT_EQ(out->output->stdout_bytes, "{\"id\":\"k2\",\"incompleteReason\":\"canceled\"}\n");
        } else {
            // The deaf mode ignores SIGINT, so it is still running when the keys expire.
            ASSERT_TRUE(out->stopped);
            EXPECT_EQ(out->stopped->message(), repository_keys_expired_error().message());
        }
    }
}

struct CollectCase {
    const char* name;
    friend void PrintTo(const CollectCase& c, std::ostream* os) { *os << c.name; }
    bool stdout_ok;
    bool stderr_ok;
    // Null when both readers ended well and an output is expected.
    const char* error;
};

class KopiaCollect : public ::testing::TestWithParam<CollectCase> {};

TEST_P(KopiaCollect, AbnormalReaderEndLosesTheRun) {
    auto stream = [](bool ok, const char* bytes) -> Result<std::string> {
        // The reader's own text does not show in the message; the expected errors name the stream
        // instead.
        return ok ? Result<std::string>(bytes) : fail(std::string(PIPE_WORKER_STOPPED));
    };
    auto out =
        kopia_output_from(ExitStatus::from_wait_status(0),
                          CapturedStreams{stream(GetParam().stdout_ok, "o"), stream(GetParam().stderr_ok, "e"), {}});
    if (GetParam().error == nullptr) {
        ASSERT_TRUE(out);
        EXPECT_EQ(out->stdout_bytes, "o");
        EXPECT_EQ(out->stderr_bytes, "e");
    } else {
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), GetParam().error);
    }
}

// When both readers fail, stdout is the one reported.
INSTANTIATE_TEST_SUITE_P(
    Cases, KopiaCollect,
    ::testing::Values(CollectCase{"BothRead", true, true, nullptr},
                      CollectCase{"StdoutReaderFailed", false, true, "Failed to collect kopia stdout"},
                      CollectCase{"StderrReaderFailed", true, false, "Failed to collect kopia stderr"},
                      CollectCase{"BothFailedStdoutFirst", false, false, "Failed to collect kopia stdout"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
