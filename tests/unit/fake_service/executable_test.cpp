/*
 * Runs the built fake_service program as a child process, so that its arguments, its start-up
 * output and its reaction to signals are tested along with its HTTP replies. Child passes the S3
 * root through the environment and reads standard output from a pipe, where the first line is the
 * URL to connect to. The test must read that line before sending requests. A child that was not
 * waited for is killed by the destructor, so a failed assertion leaves no process behind.
 */
#include "fake_service/bucket_layout.hpp"
#include "fake_service_fixture.hpp"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace hoardline::fake::test_support {
namespace {

// The fake_service program with its standard output on a pipe.
struct Child {
    pid_t pid = -1;
    int out = -1;

    Child(std::vector<std::string> arguments, const std::filesystem::path& s3_root) {
        arguments.insert(arguments.begin(), FAKE_SERVICE_BIN);
        std::vector<char*> argv;
        // argv points into the strings of arguments, so that vector must not change from here
        // until the spawn. Both pointer lists end with a null, as posix_spawn requires.
        argv.reserve(arguments.size() + 1);
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env_text{std::string(standin::S3_ROOT_ENV) + "=" + s3_root.string()};
        std::vector<char*> envp{env_text[0].data()};
        // Inherited entries that start with the same name are left out, so the child cannot pick
        // up an outer S3 root.
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with(standin::S3_ROOT_ENV)) {
                envp.push_back(*entry);
            }
        }
        envp.push_back(nullptr);
        int pipe_fds[2];
        EXPECT_EQ(::pipe(pipe_fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
        EXPECT_EQ(posix_spawn(&pid, FAKE_SERVICE_BIN, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        // With the parent's write end closed, read reports end of file once the child exits.
        // Otherwise first_line would wait forever on a program that prints nothing.
        out = pipe_fds[0];
    }

    ~Child() {
        // A pid of -1 means that the child has already been waited for. The check matters, because
        // kill with -1 would signal every process the user may signal.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        ::close(out);
    }

    // Reads one byte at a time so that nothing after the newline is consumed. At end of file it
    // returns what it has, possibly an empty string.
    std::string first_line() {
        std::string line;
        char c = 0;
        while (::read(out, &c, 1) == 1 && c != '\n') {
            line += c;
        }
        return line;
    }

    // The exit status after the signal, or -1 when it did not exit normally.
    int stop_with(int signal) {
        ::kill(pid, signal);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The pid is free for reuse after waitpid, so the destructor must not signal it.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

struct StopCase {
    const char* name;
    int signal;
};

class FakeServiceProgram : public ::testing::TestWithParam<StopCase> {};

TEST_P(FakeServiceProgram, ServesSeededAccountsAndProvisionsBucketsUntilStopped) {
    TempFolder root;
    // Covers both spellings of the option, with a space and with "=". Only the first colon
    // separates address and password, so the first password is "pass:with:colons".
    Child child({"--account", "ada@example.com:pass:with:colons", "--account=bob@example.com:b"}, root.path());
    std::string url = child.first_line();
    ASSERT_TRUE(url.starts_with("http://127.0.0.1:")) << url;

    httplib::Client client(url);
    auto login =
        client.Post("/auth/login", R"({"email":"ada@example.com","password":"pass:with:colons"})", "application/json");
    ASSERT_TRUE(login);
    ASSERT_EQ(login->status, 200) << login->body;
    std::string token = Json::parse(login->body)["token"];
    EXPECT_EQ(client.Post("/auth/login", R"({"email":"bob@example.com","password":"b"})", "application/json")->status,
              200);

    auto session = client.Post("/repo/session", {{"Authorization", "Bearer " + token}},
                               R"({"grantId":null,"mode":"backup"})", "application/json");
    ASSERT_TRUE(session);
    ASSERT_EQ(session->status, 200) << session->body;
    Json reply = Json::parse(session->body);
    EXPECT_TRUE(std::filesystem::exists(standin::access_keys_file(root.path(), reply["endpointHost"].get<std::string>(),
                                                                  reply["bucket"].get<std::string>())));

    // Both signals must lead to an orderly exit with 0; a child killed by the signal would give
    // -1.
    EXPECT_EQ(child.stop_with(GetParam().signal), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, FakeServiceProgram,
                         ::testing::Values(StopCase{"Term", SIGTERM}, StopCase{"Interrupt", SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FakeServiceProgramArguments, AnAccountWithoutPasswordIsRefused) {
    TempFolder root;
    Child child({"--account", "ada@example.com"}, root.path());
    // The empty line means that the program ended without announcing a URL.
    EXPECT_EQ(child.first_line(), "");
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    child.pid = -1;
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
} // namespace hoardline::fake::test_support
