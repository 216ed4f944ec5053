/*
 * Gives each test a running fake service with one seeded account and a client connected to it.
 * SetUp seeds the account, starts the service and only then builds the client, which needs the
 * base URL; a derived SetUp must call it before using token or send. Tests send requests through
 * the client and use the service object directly to prepare or inspect state.
 */
#pragma once

#include "fake_service/fake_service.hpp"
#include "support/testing/temp_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <optional>
#include <string>

namespace hoardline::fake::test_support {

struct HttpReply {
    int status = 0; // 0: no reply at all
    std::string body;
    // Text that is not JSON gives a discarded value and does not throw.
    Json json() const { return Json::parse(body, nullptr, false); }
};

// The claims of a JWT-shaped token, decoded from its base64url payload piece.
inline Json token_claims(const std::string& token) {
    auto first = token.find('.');
    auto second = token.find('.', first + 1);
    std::string piece = token.substr(first + 1, second - first - 1);
    std::string bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : piece) {
        int value = c >= 'A' && c <= 'Z'   ? c - 'A'
                    : c >= 'a' && c <= 'z' ? c - 'a' + 26
                    : c >= '0' && c <= '9' ? c - '0' + 52
                    : c == '-'             ? 62
                                           : 63;
        // Each character adds 6 bits, and a byte is taken off the top once 8 are there. For "ey"
        // the values are 30 and 50: 30 * 64 + 50 = 1970, and 1970 >> 4 = 123, which is '{', with 4
        // bits left over. Fewer than 8 bits at the end are dropped.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return Json::parse(bytes, nullptr, false);
}

using ::hoardline::test_support::TempFolder;

constexpr const char* EMAIL = "ada@example.com";
constexpr const char* PASSWORD = "correct horse";

// A started fake with one account, and a plain HTTP client to talk to it.
class FakeServiceTest : public ::testing::Test {
protected:
    explicit FakeServiceTest(FakeServiceOptions options = {}) : service(std::move(options)) {}

    void SetUp() override {
        seeded = service.seed_account(EMAIL, PASSWORD);
        ASSERT_TRUE(service.start());
        client = std::make_unique<httplib::Client>(service.base_url());
        client->set_tcp_nodelay(true);
        client->set_url_encode(false); // paths and queries are sent exactly as a test writes them
    }

    HttpReply send(const std::string& method, const std::string& path, const std::optional<Json>& body = std::nullopt,
                   const std::optional<std::string>& token = std::nullopt, httplib::Headers headers = {}) {
        if (token) {
            headers.emplace("Authorization", "Bearer " + *token);
        }
        std::string text = body ? body->dump() : "";
        // A body is sent only with PUT and POST, and every method name not listed here is sent as
        // POST.
        httplib::Result result = method == "GET"      ? client->Get(path, headers)
                                 : method == "DELETE" ? client->Delete(path, headers)
                                 : method == "PUT"    ? client->Put(path, headers, text, "application/json")
                                                      : client->Post(path, headers, text, "application/json");
        return result ? HttpReply{result->status, result->body} : HttpReply{};
    }

    // Signs in over HTTP as the seeded account.
    SessionTokens sign_in() {
        auto reply =
            send("POST", "/auth/login", Json{{"email", EMAIL}, {"password", PASSWORD}, {"persistentSession", true}});
        EXPECT_EQ(reply.status, 200) << reply.body;
        auto json = reply.json();
        // A missing field becomes an empty string, so a failed sign-in shows up in the caller's
        // later requests.
        return SessionTokens{json.value("token", ""), json.value("refreshToken", "")};
    }

    // Issues a token directly, without a login request.
    std::string token() { return service.issue_tokens(EMAIL)->token; }

    FakeService service;
    SeededAccount seeded;
    std::unique_ptr<httplib::Client> client;
};

} // namespace hoardline::fake::test_support
