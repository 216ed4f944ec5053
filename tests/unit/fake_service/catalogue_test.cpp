/*
 * Uploads snapshot catalogues and checks what the service makes of them: version numbers per
 * profile, refusals of malformed uploads, retention answers and account usage. Tests send the full
 * list through upload and read it back by position with fetched, or look at the service's own copy
 * directly. The base SetUp has to run first, since the bearer token kept for all requests belongs
 * to the account seeded there.
 */
#include "fake_service_fixture.hpp"

namespace hoardline::fake::test_support {
namespace {

// An entry without a profile gets a JSON null for profileId. versionNumber is null as well, which
// leaves the numbering to the service.
Json snapshot(const std::string& id, const std::string& start_time, std::optional<std::string> profile,
              std::uint64_t size = 10) {
    return Json{{"id", id},
                {"sourcePath", "/home/ada"},
                {"startTime", start_time},
                {"size", size},
                {"fileCount", 2},
                {"folder", "/"},
                {"backupKind", "files"},
                {"profileId", profile ? Json(*profile) : Json()},
                {"versionNumber", nullptr}};
}

class CatalogueTest : public FakeServiceTest {
protected:
    void SetUp() override {
        FakeServiceTest::SetUp();
        bearer = token();
    }

    HttpReply upload(const Json& entries, httplib::Headers headers = {}) {
        return send("POST", "/backup/kopia-manifest", entries, bearer, std::move(headers));
    }

    Json fetched() { return send("GET", "/backup/kopia-manifest", std::nullopt, bearer).json(); }

    std::string bearer;
};

TEST_F(CatalogueTest, EntriesOfAProfileAreNumberedOldestFirstAndNumbersAreNeverReused) {
    // The list is sent newest first to show that numbers follow startTime and not position: "a" of
    // 1 March gets 1 and "b" of 2 March gets 2. The entry without a profile stays unnumbered.
    auto first = upload(
        Json::array({snapshot("b", "2026-03-02T10:00:00+00:00", "p1"), snapshot("a", "2026-03-01T10:00:00+00:00", "p1"),
                     snapshot("quick", "2026-03-01T11:00:00+00:00", std::nullopt)}),
        {{"X-Hoardline-Profile-Id", "p1"}, {"X-Hoardline-Keep-Latest", "3"}});
    ASSERT_EQ(first.status, 200) << first.body;
    Json manifest = fetched();
    ASSERT_EQ(manifest.size(), 3u);
    EXPECT_EQ(manifest[0]["versionNumber"], 2);
    EXPECT_EQ(manifest[1]["versionNumber"], 1);
    EXPECT_TRUE(manifest[2]["versionNumber"].is_null());
    // The limit arrives in the headers and is stored for that profile, apart from the entries.
    EXPECT_EQ(service.keep_latest(seeded.service_id, "p1"), 3u);

    // The client's edit: drop the newest, add one more; the dropped number is not handed out again.
    Json edited = Json::array({manifest[1], snapshot("c", "2026-03-03T10:00:00+00:00", "p1"),
                               snapshot("other", "2026-03-03T11:00:00+00:00", "p2"), manifest[2]});
    ASSERT_EQ(upload(edited).status, 200);
    manifest = fetched();
    // "a" keeps 1. "c" gets 3 and not 2, because 2 once belonged to the dropped "b". "other"
    // starts at 1, because each profile has its own count.
    EXPECT_EQ(manifest[0]["versionNumber"], 1);
    EXPECT_EQ(manifest[1]["versionNumber"], 3);
    EXPECT_EQ(manifest[2]["versionNumber"], 1);
    EXPECT_EQ(manifest, service.manifest(seeded.service_id));
}

TEST_F(CatalogueTest, AGivenVersionNumberIsKeptAndCountedOn) {
    Json numbered = snapshot("a", "2026-03-01T10:00:00+00:00", "p1");
    // The count goes on from the number given: with 7 in the catalogue the next entry of p1 gets
    // 8, even though it is only the second one.
    numbered["versionNumber"] = 7;
    ASSERT_TRUE(service.set_manifest(seeded.service_id, Json::array({numbered})));
    ASSERT_EQ(upload(Json::array({numbered, snapshot("b", "2026-03-02T10:00:00+00:00", "p1")})).status, 200);
    EXPECT_EQ(fetched()[1]["versionNumber"], 8);
}

// The body is raw text and not Json, so that a row can hold something that does not parse.
struct BadUploadCase {
    const char* name;
    std::string body;
    httplib::Headers headers;
    const char* error;
};

class BadUpload : public CatalogueTest, public ::testing::WithParamInterface<BadUploadCase> {};

TEST_P(BadUpload, IsRefusedAndLeavesTheCatalogueAlone) {
    // One entry is stored beforehand so that a refused upload which still changed the list would
    // show; "[]" would leave 0 entries instead of 1.
    ASSERT_TRUE(service.set_manifest(seeded.service_id, Json::array({snapshot("kept", "t", std::nullopt)})));
    auto headers = GetParam().headers;
    headers.emplace("Authorization", "Bearer " + bearer);
    // The client is called directly because send takes a Json value and could not carry the broken
    // body.
    auto result = client->Post("/backup/kopia-manifest", headers, GetParam().body, "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 400);
    EXPECT_EQ(Json::parse(result->body)["error"], GetParam().error);
    EXPECT_EQ(service.manifest(seeded.service_id).size(), 1u);
}

// "[]" is itself a valid catalogue, so the last two rows can fail only on their headers: a profile
// id needs a limit beside it, and "-1" is not accepted as one.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadUpload,
    ::testing::Values(
        BadUploadCase{"NotJson", "[", {}, "invalid_manifest"},
        BadUploadCase{"Object", R"({"id":"a"})", {}, "invalid_manifest"},
        BadUploadCase{"EntryWithoutId", R"([{"size":1}])", {}, "invalid_manifest"},
        BadUploadCase{"ProfileWithoutKeepLatest", "[]", {{"X-Hoardline-Profile-Id", "p1"}}, "invalid_profile_headers"},
        BadUploadCase{"KeepLatestNotDecimal",
                      "[]",
                      {{"X-Hoardline-Profile-Id", "p1"}, {"X-Hoardline-Keep-Latest", "-1"}},
                      "invalid_profile_headers"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CatalogueTest, RetentionAndTheAccountReportWhatTheCatalogueHolds) {
    ASSERT_EQ(upload(Json::array({snapshot("a", "t1", "p1", 100), snapshot("b", "t2", std::nullopt, 50)})).status, 200);
    // Usage is the sum of the entry sizes, 100 + 50 = 150, with or without a profile.
    auto retention = send("POST", "/backup/enforce-retention", std::nullopt, bearer).json();
    EXPECT_EQ(retention, (Json{{"prunedCount", 0},
                               {"usage", 150},
                               {"pressureLevel", "normal"},
                               {"maintenanceRecommended", false},
                               {"maintenanceUrgent", false}}));

    // Scripted answers come first, in order, then the usual one again.
    ASSERT_TRUE(
        service.script_retention(seeded.service_id, {{.maintenance_recommended = true},
                                                     {.maintenance_recommended = true, .maintenance_urgent = true}}));
    // An unknown service id is reported as false.
    EXPECT_FALSE(service.script_retention(seeded.service_id + 100, {{}}));
    std::vector<std::pair<bool, bool>> advice;
    // Three calls for two scripted answers, so the last one shows the return to the usual answer.
    for (int call = 0; call < 3; ++call) {
        auto answer = send("POST", "/backup/enforce-retention", std::nullopt, bearer).json();
        advice.emplace_back(answer["maintenanceRecommended"], answer["maintenanceUrgent"]);
    }
    EXPECT_EQ(advice, (std::vector<std::pair<bool, bool>>{{true, false}, {true, true}, {false, false}}));

    auto account = send("GET", "/account", std::nullopt, bearer).json();
    EXPECT_EQ(account["email"], EMAIL);
    EXPECT_EQ(account["service_id"], seeded.service_id);
    EXPECT_EQ(account["usage"]["bytes"], 150);
    EXPECT_EQ(account["usage"]["snapshotCount"], 2);
    EXPECT_EQ(account["ingress"]["used"], 150);
    // Only uploads have happened, so nothing counts as egress.
    EXPECT_EQ(account["egress"]["used"], 0);
}

} // namespace
} // namespace hoardline::fake::test_support
