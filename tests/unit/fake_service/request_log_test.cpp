/*
 * Checks the fake service's request log by sending HTTP calls through the fixture and reading back
 * what the service recorded, including a call to a route it doesn't serve.
 */
#include "fake_service_fixture.hpp"

namespace hoardline::fake::test_support {
namespace {

using RequestLogTest = FakeServiceTest;

TEST_F(RequestLogTest, RecordsMethodPathQueryHeadersAndBody) {
    std::string bearer = token();
    httplib::Headers headers{{"X-Hoardline-Client-Id", "install-1"}};
    // The query mixes both encodings: "+" stands for a blank and "%26" for an ampersand that must
    // not split the query. raw_query keeps the text as sent, query_value() decodes it.
    send("DELETE", "/backup/folders?path=Photos+2024%2FFamily+%26+Friends", std::nullopt, bearer, headers);
    send("POST", "/engine/jobs", Json{{"jobId", "j"}, {"kind", "backup"}, {"status", "running"}}, bearer);

    auto all = service.requests();
    // The count is exact although token() ran first, so obtaining a token leaves no entry here.
    // ASSERT stops the test before all[0] and all[1] could be out of range.
    ASSERT_EQ(all.size(), 2u);
    const auto& deletion = all[0];
    EXPECT_EQ(deletion.method, "DELETE");
    EXPECT_EQ(deletion.path, "/backup/folders");
    EXPECT_EQ(deletion.raw_query, "path=Photos+2024%2FFamily+%26+Friends");
    EXPECT_EQ(deletion.query_value("path"), "Photos 2024/Family & Friends");
    EXPECT_EQ(deletion.header("authorization"), "Bearer " + bearer);
    EXPECT_EQ(deletion.header("x-hoardline-client-id"), "install-1");
    EXPECT_EQ(Json::parse(all[1].body)["jobId"], "j");
    EXPECT_EQ(all[1].header("Content-Type"), "application/json");
    EXPECT_EQ(service.job_reports().at(0).body["kind"], "backup");

    service.clear_requests();
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(RequestLogTest, AnUnservedRouteIsLoggedAndAnswered404) {
    auto reply = send("POST", "/engine/no-such-route", Json{{"items", Json::array()}}, token());
    EXPECT_EQ(reply.status, 404);
    EXPECT_EQ(reply.json()["error"], "not_found");
    ASSERT_EQ(service.requests("POST", "/engine/no-such-route").size(), 1u);
    EXPECT_EQ(service.requests("POST", "/engine/no-such-route")[0].body, R"({"items":[]})");
}

} // namespace
} // namespace hoardline::fake::test_support
