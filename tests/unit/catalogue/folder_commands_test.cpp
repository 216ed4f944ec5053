/*
 * Drives the folder commands (create, list, move) through the dispatcher and checks both the
 * request that reaches the fake service and the text that comes back. The fixture signs in before
 * a test starts. A test then either scripts a route's reply, to control status and body, or lets
 * the fake answer from its own folders and catalogue. One test holds the engine's manifest lock to
 * show that a move queues behind it, and a parameterised suite runs the three commands through the
 * same failures.
 */
#include "catalogue/manifest_lock.hpp"
#include "support/testing/eventually.hpp"
#include "unit/catalogue/commands_fixture.hpp"

#include <gmock/gmock.h>
#include <thread>

namespace hoardline {
namespace {

using catalogue_test::CatalogueCommands;

class FolderCommands : public CatalogueCommands {
protected:
    // The base goes first: it starts the fake, seeds the account and creates the client. sign_in()
    // then issues tokens for that account and stores one in that client.
    void SetUp() override {
        CatalogueCommands::SetUp();
        sign_in();
    }

    // Requests pile up within a test, so the newest one is taken. An empty list is recorded as a
    // failure and yields an empty string, because back() on an empty vector is undefined.
    std::string last_body(std::string_view method, std::string_view path) const {
        auto requests = fake.requests(method, path);
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? std::string() : requests.back().body;
    }
};

TEST_F(FolderCommands, CreateSendsTheNameAndTheParentInKeyOrder) {
    // A missing parent and a null parent both go out as "/", while an empty string is sent as it
    // is. Spaces around the name survive, and the name is written first even where the arguments
    // put the parent first.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"name":"Photos"})", R"({"name":"Photos","parentFolder":"/"})"},
        {R"({"name":"Photos","parentFolder":null})", R"({"name":"Photos","parentFolder":"/"})"},
        {R"({"parentFolder":"","name":" Raw "})", R"({"name":" Raw ","parentFolder":""})"},
        {R"({"parentFolder":"/Photos","name":"2024"})", R"({"name":"2024","parentFolder":"/Photos"})"},
    };
    // The reply has "b" before "a", so an answer whose keys had been sorted on the way back would
    // not match. It also shows that 201 counts as success.
    fake.script_route("POST", "/backup/create-folder", fake::RouteScript{.status = 201, .body = R"({"b":1,"a":2})"});
    for (const auto& [args, body] : cases) {
        EXPECT_EQ(ok("cmd_create_folder", args), R"({"b":1,"a":2})") << args;
        EXPECT_EQ(last_body("POST", "/backup/create-folder"), body);
        EXPECT_EQ(fake.requests("POST", "/backup/create-folder").back().header("Content-Type"), "application/json");
    }
}

TEST_F(FolderCommands, CreateAndListAgainstTheService) {
    EXPECT_EQ(ok("cmd_create_folder", R"({"name":"Photos"})"),
              R"({"folder":{"path":"/Photos","managed":false,"profileId":null,"profileName":null}})");
    EXPECT_EQ(ok("cmd_list_folders"),
              R"({"folders":[{"path":"/Photos","managed":false,"profileId":null,"profileName":null}]})");
    // The same name a second time is a conflict in the fake, and the service's JSON body is
    // appended whole to the error text.
    EXPECT_EQ(error("cmd_create_folder", R"({"name":"Photos"})"),
              R"(Create folder failed: 409 Conflict — {"error":"folder_exists",)"
              R"("message":"A folder with that name already exists"})");
}

TEST_F(FolderCommands, MoveSendsTheDestinationExactlyAsReceived) {
    fake.script_route("POST", "/backup/move", fake::RouteScript{.body = "true"});
    // A trailing slash, a backslash and surrounding spaces are forms that normalising the path
    // would change, so a rewritten destination would show up in the body.
    for (const char* destination : {"/Work/", R"(\Work)", " /Work "}) {
        const std::string args = JsonValue{{"key", "k1"}, {"destinationFolder", destination}}.dump();
        EXPECT_EQ(ok("cmd_move_backup", args), "true");
        // Building the expected text with dump() gives the backslash its JSON escape, as in the
        // arguments.
        const std::string body = JsonValue{{"destinationFolder", destination}, {"key", "k1"}}.dump();
        EXPECT_EQ(last_body("POST", "/backup/move"), body);
    }
}

TEST_F(FolderCommands, MoveFilesTheBackupInTheServiceCatalogue) {
    ASSERT_TRUE(fake.set_manifest(account.service_id, fake::Json::parse(R"([{"id":"k1","sourcePath":"/a",
        "startTime":"2026-01-01T00:00:00Z","size":1,"fileCount":1,"folder":"/"}])")));
    // Only the first ten characters, {"folder":, are compared, since this step is just preparation
    // for the move.
    ASSERT_EQ(ok("cmd_create_folder", R"({"name":"Work"})").substr(0, 10), R"({"folder":)");
    EXPECT_EQ(ok("cmd_move_backup", R"({"key":"k1","destinationFolder":"/Work"})"), R"({"key":"k1","folder":"/Work"})");
    EXPECT_EQ(fake.manifest(account.service_id).at(0).at("folder"), "/Work");
}

TEST_F(FolderCommands, MoveWaitsForACatalogueEditInProgress) {
    std::unique_lock edit(*app_.engine->manifest_lock);
    CommandAnswer answer;
    // The call blocks on the lock held above, so it needs its own thread. The answer is read only
    // after join(), which keeps the two threads from touching it together.
    std::thread move([&] { answer = call("cmd_move_backup", R"({"key":"k1","destinationFolder":"/"})"); });
    // Queued at the lock, the move must not have reached the service.
    EXPECT_TRUE(test_support::eventually([&] { return app_.engine->manifest_lock->waiting() == 1; }));
    EXPECT_TRUE(fake.requests("POST", "/backup/move").empty());
    edit.unlock();
    move.join();
    EXPECT_EQ(fake.requests("POST", "/backup/move").size(), 1u);
    // No snapshot was seeded, so the 404 is the expected outcome and proves that the move did
    // reach the service once the lock was free.
    EXPECT_EQ(answer.body, R"(Move backup failed: 404 Not Found — {"error":"snapshot_not_found",)"
                           R"("message":"No backup with that key"})");
}

TEST_F(FolderCommands, RepliesAreReturnedUnchangedWhateverTheirShape) {
    for (const char* body : {R"({"folders":["/a",{"path":"/b"}],"extra":1})", R"(["/a","/b"])", R"("odd")"}) {
        fake.clear_route_scripts();
        fake.script_route("GET", "/backup/folders", fake::RouteScript{.body = body});
        EXPECT_EQ(ok("cmd_list_folders"), body);
    }
}

struct FailureCase {
    std::string name;
    std::string command;
    std::string args;
    std::string method;
    std::string path;
    std::string transport;
    std::string parse;
    std::string operation;
};

// GoogleTest finds this overload through the type's namespace and prints the case name in place of
// the raw struct.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class FolderCommandFailures : public FolderCommands, public testing::WithParamInterface<FailureCase> {};

// Stopping the fake comes last because the scripted replies before it need a running service. For
// the list command the texts run from "List folders failed: 404 Not Found — not found" through the
// parse text, twice, to "Failed to list folders".
TEST_P(FolderCommandFailures, EachHasItsOwnTexts) {
    const FailureCase& c = GetParam();
    fake.script_route(c.method, c.path, fake::RouteScript{.status = 404, .body = "not found"});
    EXPECT_EQ(error(c.command, c.args), c.operation + " failed: 404 Not Found \u2014 not found");
    fake.clear_route_scripts();
    // A 204 has a success status but no JSON to read, so it ends in the same parse text as the
    // malformed body below.
    fake.script_route(c.method, c.path, fake::RouteScript{.status = 204});
    EXPECT_EQ(error(c.command, c.args), c.parse);
    fake.clear_route_scripts();
    fake.script_route(c.method, c.path, fake::RouteScript{.status = 200, .body = "{,}"});
    EXPECT_EQ(error(c.command, c.args), c.parse);
    fake.clear_requests();
    fake.stop();
    EXPECT_EQ(error(c.command, c.args), c.transport);
}

TEST_P(FolderCommandFailures, WithoutASessionNothingIsSent) {
    // Replaces the client that SetUp signed in with a fresh one that holds no token.
    point_at(fake.base_url());
    EXPECT_EQ(error(GetParam().command, GetParam().args), "Not authenticated");
    EXPECT_TRUE(fake.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, FolderCommandFailures,
    testing::Values(FailureCase{"List", "cmd_list_folders", "{}", "GET", "/backup/folders", "Failed to list folders",
                                "Failed to parse folder list response", "List folders"},
                    FailureCase{"Move", "cmd_move_backup", R"({"key":"k","destinationFolder":"/"})", "POST",
                                "/backup/move", "Failed to move backup", "Failed to parse move backup response",
                                "Move backup"},
                    FailureCase{"Create", "cmd_create_folder", R"({"name":"n"})", "POST", "/backup/create-folder",
                                "Failed to create folder", "Failed to parse create folder response", "Create folder"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace hoardline
