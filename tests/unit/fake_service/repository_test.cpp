/*
 * Checks how the fake hands out bucket credentials and restore grants. A session request creates
 * the bucket folder under the S3 root and writes its keys into a file there, which the tests
 * compare byte for byte with the reply. A restore session also needs the grant that authorize
 * returned earlier. Keys, grants and access tokens all expire, so a test that moves the clock must
 * fetch a new bearer token before it goes on.
 */
#include "fake_service/bucket_layout.hpp"
#include "fake_service_fixture.hpp"
#include "support/testing/file_bytes.hpp"

#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace hoardline::fake::test_support {
namespace {

using ::hoardline::test_support::read_bytes;

// Comes first among the bases, so that the folder exists before the service and outlives it.
struct WithS3Root {
    TempFolder root;
};

class RepositoryTest : public WithS3Root, public FakeServiceTest {
protected:
    // The base constructor already reads root.path(), so the folder cannot be an ordinary member
    // of this class, which would be built too late.
    RepositoryTest() : FakeServiceTest(FakeServiceOptions{.s3_root = root.path()}) {}

    void SetUp() override {
        FakeServiceTest::SetUp();
        bearer = token();
        // The size matches the 42 bytes that authorize asks for.
        ASSERT_TRUE(service.set_manifest(seeded.service_id, Json::array({Json{{"id", "snap-1"}, {"size", 42}}})));
    }

    HttpReply session(const std::string& mode, const Json& grant = nullptr) {
        return send("POST", "/repo/session", Json{{"grantId", grant}, {"mode", mode}}, bearer);
    }
    HttpReply authorize(const std::string& snapshot, const std::string& reservation) {
        return send("POST", "/restore/authorize",
                    Json{{"bytes", 42}, {"reservationId", reservation}, {"snapshotId", snapshot}}, bearer);
    }

    std::string bearer;
};

TEST_F(RepositoryTest, ASessionProvisionsItsBucketWithTheKeysItHandsOut) {
    auto reply = session("backup");
    ASSERT_EQ(reply.status, 200) << reply.body;
    Json first = reply.json();
    EXPECT_EQ(first["mode"], "backup");
    EXPECT_EQ(first["endpoint"], "https://s3.fake-service.test");
    EXPECT_EQ(first["endpointHost"], "s3.fake-service.test");
    EXPECT_EQ(first["expiresIn"], 900);
    std::string host = first["endpointHost"], bucket = first["bucket"];

    auto folder = standin::bucket_folder(root.path(), host, bucket);
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    auto keys = standin::access_keys_file(root.path(), host, bucket);
    struct stat info {};
    ASSERT_EQ(::stat(keys.c_str(), &info), 0);
    // The mask keeps the permission bits only; 0600 lets nobody but the owner read or write the
    // keys.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string first_line =
        standin::access_key_line(first["accessKeyId"].get<std::string>(), first["secretAccessKey"].get<std::string>());
    EXPECT_EQ(read_bytes(keys), first_line + "\n");

    // A second session while the first is still valid adds its line below, so both key pairs work
    // side by side.
    Json second = session("backup").json();
    std::string second_line = standin::access_key_line(second["accessKeyId"].get<std::string>(),
                                                       second["secretAccessKey"].get<std::string>());
    EXPECT_EQ(read_bytes(keys), first_line + "\n" + second_line + "\n");

    // Expired credentials stop being accepted once the bucket's keys are written again.
    service.advance_clock(std::chrono::seconds(901));
    // The 901 seconds have also ended the access token, so without a new one the request would be
    // refused before it reached the keys. The third session then leaves only its own line in the
    // file.
    bearer = token();
    Json third = session("backup").json();
    EXPECT_EQ(read_bytes(keys), standin::access_key_line(third["accessKeyId"].get<std::string>(),
                                                         third["secretAccessKey"].get<std::string>()) +
                                    "\n");
    EXPECT_EQ(service.repo_sessions().size(), 3u);
}

TEST_F(RepositoryTest, ARestoreSessionNeedsAGrantOfAnAuthorizedRestore) {
    EXPECT_EQ(authorize("snap-9", "r-1").json()["error"], "snapshot_not_found");
    auto authorized = authorize("snap-1", "r-1");
    ASSERT_EQ(authorized.status, 200) << authorized.body;
    Json grant = authorized.json();
    EXPECT_EQ(grant["authorized"], true);
    EXPECT_TRUE(grant["grantExpiresAt"].get<std::string>().ends_with("+00:00"));
    // The reservation id makes the request repeatable: the same snapshot and reservation give the
    // same grant, while a new reservation gives a new one.
    EXPECT_EQ(authorize("snap-1", "r-1").json()["grantId"], grant["grantId"]);
    EXPECT_NE(authorize("snap-1", "r-2").json()["grantId"], grant["grantId"]);

    EXPECT_EQ(session("restore").json()["error"], "grant_required");
    EXPECT_EQ(session("restore", "grant-made-up").json()["error"], "invalid_grant");
    EXPECT_EQ(session("sync").json()["error"], "invalid_mode");
    auto restore = session("restore", grant["grantId"]);
    ASSERT_EQ(restore.status, 200) << restore.body;
    EXPECT_EQ(restore.json()["mode"], "restore");
    EXPECT_EQ(service.repo_sessions().back().grant_id, grant["grantId"].get<std::string>());

    service.advance_clock(std::chrono::seconds(901));
    // With a fresh token the refusal below can only be about the grant, which has expired.
    bearer = token();
    EXPECT_EQ(session("restore", grant["grantId"]).json()["error"], "invalid_grant");
    // Reservations r-1 and r-2 count 42 bytes each, which makes 84. The repeated r-1 and the
    // refused snap-9 add nothing.
    EXPECT_EQ(send("GET", "/account", std::nullopt, bearer).json()["egress"]["used"], 84);
}

} // namespace
} // namespace hoardline::fake::test_support
