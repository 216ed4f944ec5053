/*
 * Runs the create and update commands for database profiles and checks that the stored row, the
 * keyring and the service's folder stay in step. A command proves the connection against a real
 * MariaDB server, asks a fake service for the folder, and writes to the local store and the
 * in-memory keyring. The tests break into that path by failing store steps one after another, by
 * recording a run while the service holds back its answer, and by giving input that must be
 * refused. The server is shared by the suite, while keyring and owner are set up anew for each
 * test.
 */
#include "auth/auth_parts.hpp"
#include "databases/database_credentials.hpp"
#include "databases/database_profile_commands.hpp"
#include "db/database_profiles.hpp"
#include "db/fault_hook.hpp"
#include "platform/keyring_memory.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/testing/eventually.hpp"
#include "support/testing/flow_fixture.hpp"

#include <future>
#include <gtest/gtest.h>
#include <memory>

namespace hoardline::flows_test {
namespace {

using test_support::MariadbServer;

// Profile saves against the real server (the proof) and the fake service (the folder), with a keyring in memory.
class DatabaseProfileSaves : public FlowTest {
protected:
    // Starting the server once for the suite means that tests share its contents, so they must not
    // change them.
    static void SetUpTestSuite() {
        auto started = MariadbServer::start();
        ASSERT_TRUE(started) << started.error().full_text();
        server_ = std::move(*started);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        // `input` dereferences the server, so a test must not go on without one.
        ASSERT_TRUE(server_);
        FlowTest::SetUp();
        // This has to follow the base setup: it replaces the engine's auth with one over this
        // test's keyring, where `stored` looks.
        app_.engine->auth = std::make_shared<AuthParts>(keyring_);
        auto owner = database_owner_key(*app_.state);
        ASSERT_TRUE(owner) << owner.error().message();
        owner_ = *owner;
    }

    // An absent password tells an update to use the stored one. The URL never carries it, only
    // user, host and port.
    DatabaseProfileInput input(std::optional<std::string> password) const {
        return DatabaseProfileInput{
            .name = "Shop",
            .connection_url =
                "mysql://" + server_->user() + "@" + server_->host() + ":" + std::to_string(server_->port()),
            .password = std::move(password),
            .dump_executable = MARIADB_DUMP_BIN,
            .client_executable = MARIADB_CLIENT_BIN,
            .selection_mode = "databases",
            .databases = {server_->database()},
        };
    }

    // Returns the raw entry with its "v1:" mark, or nothing when there is no entry.
    std::optional<std::string> stored(const std::string& id) const {
        return keyring_->get(database_credential_name(owner_, id)).value();
    }

    static inline std::unique_ptr<MariadbServer> server_;
    std::shared_ptr<MemorySecretStore> keyring_ = std::make_shared<MemorySecretStore>();
    std::string owner_;
};

// Whichever store step of an update fails, the keyring keeps the password that goes with the stored row.
TEST_F(DatabaseProfileSaves, FailedUpdateKeepsThePasswordOfTheStoredRow) {
    auto created = cmd_create_database_profile(*app_.state, *app_.engine, input(server_->password()));
    ASSERT_TRUE(created) << created.error().full_text();
    const std::string id = (*created)["id"];
    const SecretName entry = database_credential_name(owner_, id);
    bool write_failed = false;
    // Each round makes a later store step fail, first step 1, then step 2 and so on, until the
    // number lies beyond the last step and the update succeeds. New store steps are therefore
    // covered without changing the test; the limit of 50 turns an endless loop into a failure.
    for (std::uint64_t fail_at = 1;; ++fail_at) {
        ASSERT_LT(fail_at, 50u) << "the update never got through";
        // The marker differs from the password given to the update, so an overwritten or
        // half-restored entry shows. The update still proves its connection, because it brings the
        // real password with it.
        ASSERT_TRUE(keyring_->set(entry, "v1:the row's own"));
        auto hook = std::make_shared<FaultHook>(fail_at);
        // The lock lasts for this statement only, so it is not held when the command runs. The
        // hook is removed straight afterwards to keep its failure inside the command.
        app_.state->lock()->store.set_fault_hook(hook);
        auto updated = cmd_update_database_profile(*app_.state, *app_.engine, id, input(server_->password()), true);
        app_.state->lock()->store.set_fault_hook(nullptr);
        if (updated) {
            EXPECT_EQ(stored(id), "v1:" + server_->password());
            break;
        }
        // Set once a step after the second has failed; the check after the loop then shows that
        // the rounds reached beyond the earliest steps.
        write_failed = write_failed || fail_at > 2;
        EXPECT_EQ(stored(id), "v1:the row's own") << fail_at << ": " << updated.error().full_text();
    }
    EXPECT_TRUE(write_failed);

    // Without a password the stored one proves the connection and stays as it is.
    ASSERT_TRUE(keyring_->set(entry, "v1:" + server_->password()));
    auto kept = cmd_update_database_profile(*app_.state, *app_.engine, id, input(std::nullopt), false);
    ASSERT_TRUE(kept) << kept.error().full_text();
    // The last argument switches the schedule, and false here yields "disabled".
    EXPECT_EQ((*kept)["scheduleState"], "disabled");
    EXPECT_EQ(stored(id), "v1:" + server_->password());
}

// A run that ends while the update waits on the service keeps its result; the update writes its settings and starts
// the schedule afresh.
TEST_F(DatabaseProfileSaves, UpdateKeepsARunRecordedDuringItsWait) {
    auto created = cmd_create_database_profile(*app_.state, *app_.engine, input(server_->password()));
    ASSERT_TRUE(created) << created.error().full_text();
    const std::string id = (*created)["id"];
    // Gives the row a retry count and an error, so that their absence at the end proves something.
    ASSERT_TRUE(record_database_profile_retry(app_.state->lock()->store, id, owner_, 1, "2026-06-01T08:05:00+00:00",
                                              "DATABASE_EXPORT_FAILED", "DATABASE_EXPORT_FAILED: gone"));
    // Forgets earlier requests, so that the count of one awaited below can only be the update's.
    fake_->clear_requests();
    // The late answer keeps the update waiting long enough for a run to be recorded in between.
    fake_->script_route(
        "POST", "/backup/profile-folders",
        fake::RouteScript{.body = R"({"folder":"/Shop moved"})", .delay = std::chrono::milliseconds(1500)});
    DatabaseProfileInput edit = input(std::nullopt);
    edit.name = "Shop renamed";
    // The explicit policy makes the update start at once; a deferred one would not run before
    // `get`. Should an assertion end the test early, the future waits for the task before `edit`
    // and `id` are destroyed.
    auto updating = std::async(std::launch::async,
                               [&] { return cmd_update_database_profile(*app_.state, *app_.engine, id, edit, true); });
    ASSERT_TRUE(
        test_support::eventually([&] { return fake_->requests("POST", "/backup/profile-folders").size() == 1; }));
    // This needs the state's lock while the update waits, so it also relies on the update not
    // holding that lock during its request.
    ASSERT_TRUE(record_database_profile_run(app_.state->lock()->store, id, owner_, "2026-06-01T08:10:30+00:00",
                                            "2026-06-02T08:00:00+00:00"));
    auto updated = updating.get();
    ASSERT_TRUE(updated) << updated.error().full_text();

    auto row = load_database_profile(app_.state->lock()->store, id, owner_);
    ASSERT_TRUE(row) << row.error().full_text();
    EXPECT_EQ(row->name, "Shop renamed");
    EXPECT_EQ(row->plan.folder, "/Shop moved");
    // Writing back the whole row as read before the request would lose this time; name and folder
    // above show that the update's own values arrived all the same.
    EXPECT_EQ(row->plan.last_run, "2026-06-01T08:10:30+00:00") << "the run recorded meanwhile was undone";
    EXPECT_EQ(row->plan.retry_count, 0u);
    EXPECT_EQ(row->plan.last_error, std::nullopt);
    EXPECT_EQ(row->plan.schedule_state, "scheduled");
}

// Two refusals, one for a database that the server does not have and one for a wrong password,
// must leave neither a keyring entry nor a folder at the service. A folder made before the
// connection is proved would remain without a profile.
TEST_F(DatabaseProfileSaves, CreateRefusesBeforeWritingAnything) {
    DatabaseProfileInput missing = input(server_->password());
    missing.databases = {"no_such_database"};
    auto refused = cmd_create_database_profile(*app_.state, *app_.engine, missing);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "One or more selected databases are no longer available");
    DatabaseProfileInput wrong = input("not the password");
    auto denied = cmd_create_database_profile(*app_.state, *app_.engine, wrong);
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().kind(), ErrorKind::DatabaseAuthenticationFailed) << denied.error().message();
    EXPECT_TRUE(keyring_->entries().empty());
    EXPECT_TRUE(fake_->folders(account_.service_id).empty());
}

} // namespace
} // namespace hoardline::flows_test
