/*
 * Runs the test host as a real process and talks to it over HTTP: commands through /invoke, events
 * in through /emit and out through /events. The fixture starts one host for each test and keeps a
 * client for it, and its tests end by stopping the host and checking its exit status. Starts that
 * must fail use a separate parameterized suite, which runs the process to its end and reads the
 * reason it printed.
 */
#include "support/mariadb/spawned_process.hpp"
#include "support/testhost/test_host_process.hpp"
#include "support/testing/temp_folder.hpp"

#include <condition_variable>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace hoardline {
namespace {

using test_support::describe_wait_status;
using test_support::TestHostProcess;

class TestHost : public ::testing::Test {
protected:
    // A failed assertion here makes GoogleTest skip the test body, so the tests may use host_ and
    // client_ without checking them.
    void SetUp() override {
        auto host = TestHostProcess::start(options());
        ASSERT_TRUE(host) << host.error().full_text();
        host_.emplace(std::move(*host));
        client_.emplace(host_->host(), host_->port());
    }

    TestHostProcess::Options options() const {
        return {.data_dir = temp_.path() / "data", .log_dir = temp_.path(), .env = {}};
    }

    // The token comes from the running host, so this works only after SetUp has filled host_.
    httplib::Headers with_token() const { return {{"x-test-token", host_->token()}}; }

    httplib::Result invoke(const std::string& body) {
        return client_->Post("/invoke", with_token(), body, "application/json");
    }

    // Comes last among a test's requests, since no host is left to answer afterwards. The exit
    // status must be 0: a process ended by the signal itself would be described differently and
    // fail the comparison.
    void expect_clean_stop() {
        auto status = host_->terminate();
        ASSERT_TRUE(status) << status.error().full_text();
        EXPECT_EQ(describe_wait_status(*status), "exit status 0");
    }

    // Declared first and so destroyed last: the folder outlives the process that keeps its data
    // and logs in it.
    test_support::TempFolder temp_;
    std::optional<TestHostProcess> host_;
    std::optional<httplib::Client> client_;
};

TEST_F(TestHost, OpensTheStoreAndAnswersThroughTheDispatcher) {
    EXPECT_TRUE(std::filesystem::exists(temp_.path() / "data" / "hoardline.db"));

    // An unknown command is still a well-formed request: the status is 200 and the error stands in
    // the body. Status 400 is left to bodies that cannot be read as a command.
    auto unknown = invoke(R"({"cmd":"cmd_nope","args":{}})");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 200);
    EXPECT_EQ(unknown->body, R"({"error":"Command cmd_nope not found"})");

    auto without_args = invoke(R"({"cmd":"cmd_get_auth_status"})");
    ASSERT_TRUE(without_args);
    EXPECT_EQ(
        without_args->body,
        R"({"ok":{"authenticated":false,"email":null,"master_key_ready":false,"service_workspace_ready":false}})");

    expect_clean_stop();
}

TEST_F(TestHost, RefusesABodyWithoutACommandName) {
    // In turn: no JSON at all, an array, no "cmd", a "cmd" that is no string, and a "cmd" given
    // twice, which must not be settled by picking one.
    for (const char* body : {"", "[]", R"({"args":{}})", R"({"cmd":7})", R"({"cmd":"a","cmd":"b"})"}) {
        auto answer = invoke(body);
        ASSERT_TRUE(answer) << body;
        EXPECT_EQ(answer->status, 400) << body;
        EXPECT_TRUE(answer->body.starts_with(R"({"error":"Request body: )")) << answer->body;
    }
    expect_clean_stop();
}

TEST_F(TestHost, RefusesEveryRequestWithoutTheRightToken) {
    const std::string token = host_->token();
    std::string altered = token;
    // Changes one character and keeps the length: a token starting with "A" now starts with "B",
    // any other with "A".
    altered[0] = altered[0] == 'A' ? 'B' : 'A';
    // The near misses matter most: one character short, one too long, and the right length with a
    // wrong first character. A comparison of just a prefix or just the length would let one of
    // them through.
    const std::vector<std::optional<std::string>> tokens = {
        std::nullopt, "", "wrong", token.substr(0, token.size() - 1), token + "x", altered};
    for (const auto& given : tokens) {
        httplib::Headers headers;
        // No value means no header at all, which is a different request from one with an empty
        // header.
        if (given) {
            headers.emplace("x-test-token", *given);
        }
        // With the right token this body would get status 200 and a "not found" error, so a 403
        // can only come from the token check.
        auto posted = client_->Post("/invoke", headers, R"({"cmd":"cmd_nope"})", "application/json");
        ASSERT_TRUE(posted);
        EXPECT_EQ(posted->status, 403) << given.value_or("<no header>");
        auto streamed = client_->Get("/events", headers);
        ASSERT_TRUE(streamed);
        EXPECT_EQ(streamed->status, 403) << given.value_or("<no header>");
        auto emitted = client_->Post("/emit", headers, R"({"event":"navigate","payload":"/"})", "application/json");
        ASSERT_TRUE(emitted);
        EXPECT_EQ(emitted->status, 403) << given.value_or("<no header>");
    }
    expect_clean_stop();
}

// Collects a streaming body on a thread of its own.
class StreamReader {
public:
    // Called on the streaming thread while the test's thread waits, hence the lock and the wake-up
    // for each piece.
    void append(const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        text_.append(data, size);
        cv_.notify_all();
    }
    // Searches everything received so far, so text that came before the call counts, as does text
    // split over two pieces. Gives false after 30 seconds.
    bool wait_for_text(std::string_view wanted) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::seconds(30), [&] { return text_.find(wanted) != std::string::npos; });
    }
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::string text_;
};

TEST_F(TestHost, StreamsEventsAndStopsWithTheStreamOpen) {
    StreamReader reader;
    // Written by the streaming thread and read only after the join, so it needs no lock.
    std::optional<int> stream_status;
    std::thread streaming([&] {
        httplib::Client stream_client(host_->host(), host_->port());
        // Longer than one 30-second wait of the reader, so the client does not give up on a quiet
        // stream while wait_for_text is still waiting.
        stream_client.set_read_timeout(std::chrono::seconds(60));
        auto result = stream_client.Get("/events", with_token(), [&](const char* data, std::size_t size) {
            reader.append(data, size);
            // Returning false would make the client drop the stream.
            return true;
        });
        // A broken stream gives no result and leaves the status empty, which fails the comparison
        // with 200 at the end.
        if (result) {
            stream_status = result->status;
        }
    });
    // The event is sent only after this greeting, when the stream is known to be listening.
    ASSERT_TRUE(reader.wait_for_text(": subscribed\n\n"));

    const std::string event = R"({"event":"backup-progress","payload":{"id":"op-1","stage":"done","progress":1.0,)"
                              R"("message":"Backup complete"}})";
    auto emitted = client_->Post("/emit", with_token(), event, "application/json");
    ASSERT_TRUE(emitted);
    EXPECT_EQ(emitted->body, R"({"ok":null})");
    // The payload must come through character for character: 1.0 stays 1.0 and the keys keep their
    // order. The blank line ends the event.
    EXPECT_TRUE(reader.wait_for_text("data: " + event + "\n\n")) << reader.text();

    // The stream is still open here. The stop has to end it, or the join below would wait on a
    // request that has not returned.
    expect_clean_stop();
    streaming.join();
    EXPECT_EQ(stream_status, 200);
}

// One way to make the start fail. A null base_url leaves the environment variable unset, and
// stderr_text is the part of the output that must appear.
struct StartFailureCase {
    const char* name;
    const char* base_url;
    bool data_dir_blocked;
    const char* stderr_text;
};

class TestHostStartFailure : public ::testing::TestWithParam<StartFailureCase> {};

TEST_P(TestHostStartFailure, EndsWithItsReason) {
    const StartFailureCase& c = GetParam();
    test_support::TempFolder temp;
    TestHostProcess::Options options{.data_dir = temp.path() / "data", .log_dir = temp.path(), .env = {}};
    if (c.base_url != nullptr) {
        options.env.emplace_back("HOARDLINE_API_BASE_URL", c.base_url);
    }
    if (c.data_dir_blocked) {
        // A plain file where a parent folder should be: the store cannot be created below it.
        std::ofstream(temp.path() / "file") << "x";
        options.data_dir = temp.path() / "file" / "data";
    }
    auto ended = test_support::run_test_host_to_end(options);
    ASSERT_TRUE(ended) << ended.error().full_text();
    // Status 1 tells an orderly refusal from a crash, which would be described by its signal.
    EXPECT_EQ(describe_wait_status(ended->first), "exit status 1");
    EXPECT_NE(ended->second.find(c.stderr_text), std::string::npos) << ended->second;
}

// Each case breaks one thing only: the first a plain http address on a remote host, the second the
// data folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestHostStartFailure,
    ::testing::Values(StartFailureCase{"RemoteHttpBaseUrl", "http://service.example.com", false,
                                       "testhost: HOARDLINE_API_BASE_URL must be an https:// URL, or http:// on a "
                                       "loopback host"},
                      StartFailureCase{"UnusableDataFolder", nullptr, true, "testhost: Failed to initialize database"}),
    [](const ::testing::TestParamInfo<StartFailureCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
