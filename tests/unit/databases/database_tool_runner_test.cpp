/*
 * Runs short shell scripts through the database tool runner and checks what comes back: an outcome
 * with the exit code and both streams, or an error for a limit, a cancellation or a missing tool.
 * shell() wraps a script as a command, and run() adds default limits and a cancel check that never
 * fires. Tests about leftover processes let the script write a pid to a file in a temporary
 * folder, then look that process up once the run is over.
 */
#include "databases/database_tool_runner.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/process_gone.hpp"
#include "support/testing/temp_folder.hpp"

#include <atomic>
#include <csignal>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace hoardline {
namespace {

// 4194304 bytes, the number the head commands below write out; both have to change together.
constexpr std::uint64_t CAP = std::uint64_t{4} * 1024 * 1024;

// With sh -c, the word after the script becomes $0, so "tool" does not show up in "$@".
DatabaseToolCommand shell(const std::string& body, std::optional<std::string> password = std::nullopt) {
    return {"/bin/sh", {"-c", body, "tool"}, std::move(password)};
}

Result<ToolOutcome> run(const DatabaseToolCommand& command, const HelperLimits& limits = {},
                        const ToolCancelCheck& cancel = never_cancel()) {
    return run_database_helper(command, limits, cancel);
}

// The password reaches the tool only through the option file on descriptor 3, named first on its command line.
TEST(DatabaseToolRunner, PasswordOnlyInTheOptionFileOnDescriptorThree) {
    const std::string secret = "s3cr\"et pass";
    test_support::TempFolder folder;
    const auto tool = folder.path() / "tool";
    // The temporary stream closes at the end of this statement, so the script is complete on disk
    // before it runs. stat needs -L to report the mode of the open file and not of the link under
    // /dev/fd.
    std::ofstream(tool) << "#!/bin/sh\nprintf '%s\\n' \"$@\"; echo ---; env; echo ---; cat /dev/fd/3; "
                           "stat -L -c %a /dev/fd/3\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    auto out = run({tool.string(), {"--user=backup"}, secret});
    ASSERT_TRUE(out) << out.error().full_text();
    ASSERT_EQ(out->exit_code, 0u) << out->stderr_bytes;
    const std::string& text = out->stdout_bytes;
    // The last separator splits the output: arguments and environment before it, the option file
    // and its mode after it.
    const auto file_at = text.rfind("---\n");
    EXPECT_EQ(text.substr(0, text.find('\n')), "--defaults-extra-file=/dev/fd/3");
    // The searched prefix ends before the quote, so it would also match an escaped form of the
    // password.
    EXPECT_EQ(text.substr(0, file_at).find("s3cr"), std::string::npos) << "not in argv or the environment";
    EXPECT_EQ(text.substr(file_at + 4), "[client]\npassword=\"s3cr\\\"et pass\"\n600\n");

    auto without = run(shell("printf '%s\\n' \"$@\"; ls /dev/fd/3 2>&1 || true"));
    ASSERT_TRUE(without);
    EXPECT_EQ(without->stdout_bytes.find("defaults-extra-file"), std::string::npos) << without->stdout_bytes;
}

TEST(DatabaseToolRunner, EachStreamMayHoldTheCapButNotOneByteMore) {
    // The streams are capped separately: together they hold 8 MiB here and the run still succeeds.
    auto exact = run(shell("head -c 4194304 /dev/zero; head -c 4194304 /dev/zero >&2"));
    ASSERT_TRUE(exact) << exact.error().full_text();
    EXPECT_EQ(exact->stdout_bytes.size(), CAP);
    EXPECT_EQ(exact->stderr_bytes.size(), CAP);
    // 4194305 is CAP + 1. Going over gives an error and no outcome, so cut-off output is not
    // mistaken for the whole.
    for (const char* body : {"head -c 4194305 /dev/zero", "head -c 4194305 /dev/zero >&2"}) {
        auto over = run(shell(body));
        ASSERT_FALSE(over) << body;
        EXPECT_EQ(over.error().message(), DATABASE_TOOL_OUTPUT_LIMIT);
        EXPECT_EQ(over.error().kind(), ErrorKind::DatabaseToolOutputLimit);
    }
}

TEST(DatabaseToolRunner, NonZeroExitIsAnOutcome) {
    auto out = run(shell("echo 'ERROR 1045 (28000): Access denied' >&2; exit 1"));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->exit_code, 1u);
    // The message comes from stderr without the newline that echo added.
    EXPECT_EQ(tool_output_message(*out, "f"), "ERROR 1045 (28000): Access denied");
}

// A tool past its time is stopped with everything it started.
TEST(DatabaseToolRunner, TimeLimitKillsTheWholeGroup) {
    test_support::TempFolder folder;
    const auto pid_file = folder.path() / "child.pid";
    // Stays 0 while no pid can be read, which sends the loop on to the next longer limit.
    pid_t child = 0;
    // On a busy machine the limit can strike before the shell has started its child; then a longer one.
    for (const auto limit :
         {std::chrono::milliseconds(300), std::chrono::milliseconds(2000), std::chrono::milliseconds(10000)}) {
        // $! is the pid of the background sleep, and wait keeps the shell alive until the limit
        // strikes.
        auto out = run(shell("sleep 60 & echo $! > '" + pid_file.string() + "'; wait"), HelperLimits{CAP, limit});
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), DATABASE_TOOL_TIMEOUT);
        std::ifstream(pid_file) >> child;
        if (child > 0) {
            break;
        }
    }
    ASSERT_GT(child, 0);
    // The sleep is a child of the shell and not of this process, so the test cannot wait for it
    // and has to poll.
    EXPECT_TRUE(test_support::eventually([&] { return test_support::process_gone(child); }));
}

// A tool that exits normally takes what it left running with it: a child still holding its output would
// otherwise keep the run waiting, past the time limit.
TEST(DatabaseToolRunner, NormalExitKillsWhatTheToolLeftBehind) {
    test_support::TempFolder folder;
    const auto pid_file = folder.path() / "child.pid";
    auto out = run(shell("(sleep 3; echo late) & echo $! > '" + pid_file.string() + "'; echo early"));
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(out->exit_code, 0u);
    // "late" would be here if the run had waited the three seconds for the background child.
    EXPECT_EQ(out->stdout_bytes, "early\n");
    pid_t child = 0;
    std::ifstream(pid_file) >> child;
    ASSERT_GT(child, 0);
    EXPECT_TRUE(test_support::eventually([&] { return test_support::process_gone(child); }));
}

// A child that left the tool's group (setsid) escapes the group kill and holds the tool's output open: the
// time limit holds anyway.
TEST(DatabaseToolRunner, TimeLimitHoldsForAChildOutsideTheGroup) {
    test_support::TempFolder folder;
    const auto pid_file = folder.path() / "child.pid";
    // Atomic because this thread polls it while the task runs; out is plain and is read only after
    // the join.
    std::atomic<bool> done = false;
    std::optional<Result<ToolOutcome>> out;
    std::thread task([&] {
        // The inner shell gets the pid file as $0 and writes its own pid; exec keeps that pid for
        // the sleep, so the kill below hits the right process.
        out = run(shell("setsid sh -c 'echo $$ > \"$0\"; exec sleep 60' '" + pid_file.string() + "' & wait"),
                  HelperLimits{CAP, std::chrono::milliseconds(2000)});
        done = true;
    });
    EXPECT_TRUE(test_support::eventually([&] { return done.load(); })) << "the run waits for the escaped child";
    pid_t child = 0;
    EXPECT_TRUE(test_support::eventually([&] { return (std::ifstream(pid_file) >> child) && child > 0; }));
    // Ending the child closes the output it holds, so the join returns soon even if the run was
    // stuck on it.
    if (child > 0) {
        ::kill(child, SIGKILL);
    }
    task.join();
    ASSERT_TRUE(out && !*out);
    EXPECT_EQ((*out).error().message(), DATABASE_TOOL_TIMEOUT);
}

TEST(DatabaseToolRunner, CancelStopsBeforeAndDuring) {
    auto before = run(shell("echo started"), {}, [] { return true; });
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().message(), "BACKUP_CANCELLED: Backup stopped because the user signed out");

    std::atomic<bool> stop = false;
    // The flag may be set before or after the sleep starts; both orders have to end in the same
    // error.
    std::thread later([&] {
        std::this_thread::yield();
        stop = true;
    });
    auto during = run(shell("exec sleep 60"), {}, [&] { return stop.load(); });
    later.join();
    ASSERT_FALSE(during);
    EXPECT_EQ(during.error().message(), "BACKUP_CANCELLED: Backup stopped because the user signed out");
}

TEST(DatabaseToolRunner, MissingToolStartsNothing) {
    // /tmp exists but is a directory, and it gets the same error as a path that is not there.
    for (const char* path : {"/nonexistent/mariadb", "/tmp"}) {
        auto out = run_database_tool(path, {"--version"}, std::nullopt, never_cancel());
        ASSERT_FALSE(out);
        EXPECT_EQ(out.error().message(), std::string("DATABASE_TOOL_NOT_FOUND: ") + path + " does not exist");
        EXPECT_EQ(out.error().kind(), ErrorKind::DatabaseToolMissing);
    }
}

} // namespace
} // namespace hoardline
