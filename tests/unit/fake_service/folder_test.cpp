/*
 * Checks the folders of the catalogue, both those created by hand and those the service manages
 * for a profile. Each helper wraps one route and sends the bearer token made in SetUp. SetUp also
 * puts one snapshot into the root folder, which the tests can move around. The steps of a test
 * build on each other, so their order is part of what is checked.
 */
#include "fake_service_fixture.hpp"

namespace hoardline::fake::test_support {
namespace {

class FolderTest : public FakeServiceTest {
protected:
    void SetUp() override {
        FakeServiceTest::SetUp();
        bearer = token();
        ASSERT_TRUE(service.set_manifest(seeded.service_id, Json::array({Json{{"id", "snap-1"}, {"folder", "/"}}})));
    }

    HttpReply create(const std::string& name, const std::string& parent) {
        return send("POST", "/backup/create-folder", Json{{"name", name}, {"parentFolder", parent}}, bearer);
    }
    HttpReply move(const std::string& key, const std::string& folder) {
        return send("POST", "/backup/move", Json{{"destinationFolder", folder}, {"key", key}}, bearer);
    }
    // The caller passes the path percent-encoded, since the client sends it as written:
    // "%2FClients" stands for "/Clients".
    HttpReply remove(const std::string& encoded_path) {
        return send("DELETE", "/backup/folders?path=" + encoded_path, std::nullopt, bearer);
    }
    HttpReply organize(const std::string& id, const std::string& name) {
        return send("POST", "/backup/profile-folders", Json{{"profileId", id}, {"profileName", name}}, bearer);
    }
    Json listed() { return send("GET", "/backup/folders", std::nullopt, bearer).json()["folders"]; }

    std::string bearer;
};

TEST_F(FolderTest, FoldersAreCreatedFilledAndDeletedOnlyWhenEmpty) {
    EXPECT_EQ(create("Clients", "/").status, 201);
    EXPECT_EQ(create("2024 & more", "/Clients").status, 201);
    EXPECT_EQ(create("Clients", "/").json()["error"], "folder_exists");
    EXPECT_EQ(create("x", "/Nowhere").json()["error"], "folder_not_found");
    EXPECT_EQ(create("a/b", "/").json()["error"], "invalid_folder_name");

    EXPECT_EQ(move("snap-1", "/Clients/2024 & more").status, 200);
    EXPECT_EQ(service.manifest(seeded.service_id)[0]["folder"], "/Clients/2024 & more");
    EXPECT_EQ(move("snap-9", "/Clients").json()["error"], "snapshot_not_found");
    EXPECT_EQ(move("snap-1", "/Nowhere").json()["error"], "folder_not_found");

    // The snapshot sits one level further down, in "/Clients/2024 & more", and still counts as
    // content of "/Clients".
    EXPECT_EQ(remove("%2FClients").json()["error"], "folder_not_empty");
    EXPECT_EQ(remove("%2F").json()["error"], "root_folder");
    // Moving the snapshot out is enough. Empty means without snapshots: "/Clients" then goes
    // together with its subfolder, and the list is empty.
    ASSERT_EQ(move("snap-1", "/").status, 200);
    EXPECT_EQ(remove("%2FClients").status, 204);
    EXPECT_TRUE(listed().empty());
    // Deleting a folder that is already gone succeeds too, so the request can be repeated.
    EXPECT_EQ(remove("%2FClients").status, 204);
}

TEST_F(FolderTest, AProfileKeepsItsFolderUntilItIsDetached) {
    auto first = organize("p1", "Work/Docs");
    ASSERT_EQ(first.status, 200) << first.body;
    // The slash in the name becomes a dash, as it would otherwise split the path.
    EXPECT_EQ(first.json()["folder"], "/Work-Docs");
    // A new name for the same profile changes the stored profileName only, while the path stays.
    EXPECT_EQ(organize("p1", "Renamed").json()["folder"], "/Work-Docs");
    // p1 holds "/Work-Docs", so p2 gets the same name with a number.
    EXPECT_EQ(organize("p2", "Work/Docs").json()["folder"], "/Work-Docs (2)");
    EXPECT_EQ(organize("p3", "  ").json()["error"], "invalid_request");

    auto folders = listed();
    ASSERT_EQ(folders.size(), 2u);
    EXPECT_EQ(folders[0],
              (Json{{"path", "/Work-Docs"}, {"managed", true}, {"profileId", "p1"}, {"profileName", "Renamed"}}));

    EXPECT_EQ(send("DELETE", "/backup/profile-folders/p1", std::nullopt, bearer).status, 204);
    // Detaching keeps the folder and only ends its tie to the profile.
    EXPECT_EQ(listed()[0]["managed"], false);
    // A detached folder is free for the next profile of that name.
    EXPECT_EQ(organize("p4", "Work/Docs").json()["folder"], "/Work-Docs");
}

} // namespace
} // namespace hoardline::fake::test_support
