// A managed-vault restore whose storage accepts connections and then answers nothing: the user's Stop and a sign-out
// each end it within seconds, with the restore's own cancelled text, and leave no Kopia behind.

#include "real_engine_fixture.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/testhost/road_commands.hpp"

#include <ostream>

namespace hoardline::real_kopia {
namespace {

// What each end of the stalled restore may take: far below the +15 minutes at which the session's keys expire.
constexpr auto STOP_LIMIT = std::chrono::seconds(30);
// Bounds the wait for cmd_logout's own answer, which comes before the two STOP_LIMIT waits.
// Together they allow 60 + 30 + 30 = 120 s, below the 180 s that the restore itself may wait.
constexpr auto SIGN_OUT_LIMIT = std::chrono::seconds(60);
// The restore's own wait, so that a restore nothing stops still ends the test.
constexpr auto RESTORE_LIMIT = std::chrono::seconds(180);

// Cancel names the restore by its key. SignOut never mentions it, so there the restore has to end
// as a consequence of the session ending.
enum class Stop { Cancel, SignOut };

struct StalledRestore {
    const char* name;
    bool database;
    Stop stop;
    // GoogleTest finds this by argument-dependent lookup when it prints a parameter. Without it a
    // failing case would be shown as the raw bytes of the struct.
    friend void PrintTo(const StalledRestore& c, std::ostream* os) { *os << c.name; }
};

class RealStalledRestores : public RealEngineTest, public ::testing::WithParamInterface<StalledRestore> {
protected:
    // Set in the constructor, which GoogleTest runs before SetUp and the test body, so the route
    // is already chosen when either begins.
    RealStalledRestores() { storage_route_ = StorageRoute::Relayed; }

    // Backs up what the case restores; the restore command and its arguments, and its restore key.
    std::pair<std::string, Json> restorable() {
        if (GetParam().database) {
            server_ = filled_mariadb("CREATE TABLE notes (id INT PRIMARY KEY); INSERT INTO notes VALUES (1);");
            if (!server_) {
                return {};
            }
            auto made =
                invoke_ok("cmd_create_database_profile",
                          test_support::database_profile_args("Shop", *server_, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN));
            EXPECT_TRUE(made) << made.error().full_text();
            // EXPECT does not leave the function, so a failed step falls back to an empty id and
            // the rest still runs. The HasFailure check in the test then stops it before anything
            // is held.
            const std::string profile = made ? (*made)["id"].get<std::string>() : "";
            auto backed_up = invoke_ok("cmd_run_database_backup", {{"profileId", profile}});
            EXPECT_TRUE(backed_up) << backed_up.error().full_text();
            // Serves twice: as the snapshotId to restore here, and as the key that
            // cmd_cancel_restore is given later.
            key_ = backed_up ? backed_up->get<std::string>() : "";
            return {"cmd_restore_database_backup", {{"profileId", profile}, {"snapshotId", key_}}};
        }
        const fs::path source = folder_.path() / "sources" / "docs";
        test_support::write_bytes(source / "a.txt", "alpha\n");
        auto backed_up = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/"}});
        EXPECT_TRUE(backed_up) << backed_up.error().full_text();
        key_ = backed_up ? backed_up->get<std::string>() : "";
        // Set for file restores only. It stays empty in the database cases, and the test skips its
        // check of the destination by that.
        destination_ = new_folder("restored");
        return {"cmd_restore_backup", {{"key", key_}, {"filename", "docs"}, {"destination", destination_.string()}}};
    }

    std::unique_ptr<test_support::MariadbServer> server_;
    std::string key_;
    fs::path destination_;
};

TEST_P(RealStalledRestores, TheStopEndsTheRestoreWithinSecondsAsCancelled) {
    start_signed_in_host();
    auto [command, args] = restorable();
    ASSERT_FALSE(HasFailure());

    // Held only after restorable() has returned, because its backup needs storage that answers.
    // From here on the relay reads nothing from either side.
    relay_->hold();
    // The restore blocks its caller, so it runs on its own thread while the test sends the stop.
    // The init-captures give the task its own copies of the command and arguments, so an ASSERT
    // that ends the body early cannot leave it with dangling references.
    running_ = std::async(std::launch::async, [this, command = command, args = args] {
        return test_support::invoke_command(*host_, command, args, RESTORE_LIMIT);
    });
    // Stopping earlier could end the restore before it had a Kopia process, and the case would
    // prove nothing about ending one.
    auto kopia = wait_for_kopia({"repository", "connect"});
    ASSERT_TRUE(kopia) << "the restore's connect started";

    if (GetParam().stop == Stop::Cancel) {
        auto cancelled = invoke_ok("cmd_cancel_restore", {{"key", key_}});
        ASSERT_TRUE(cancelled) << cancelled.error().full_text();
    } else {
        auto preparation = invoke_ok("cmd_prepare_logout", Json::object());
        ASSERT_TRUE(preparation) << preparation.error().full_text();
        auto signed_out = test_support::invoke_command(*host_, "cmd_logout", {{"logoutToken", (*preparation)["token"]}},
                                                       SIGN_OUT_LIMIT);
        ASSERT_TRUE(signed_out) << signed_out.error().full_text();
        // Two results are nested here: the outer one tells whether the call got through to the
        // host, the inner one what the sign-out itself answered.
        EXPECT_TRUE(*signed_out) << "the sign-out answered " << signed_out->error();
    }
    EXPECT_TRUE(test_support::eventually([&] { return test_support::process_gone(*kopia); }, STOP_LIMIT))
        << "the stop ended Kopia's connect";
    ASSERT_EQ(running_.wait_for(STOP_LIMIT), std::future_status::ready) << "the restore ended";
    const std::string answer = failure_of_running();
    EXPECT_TRUE(answer.starts_with("Restore cancelled")) << answer;
    // The wait above followed one process id only; this also catches another Kopia started after
    // it.
    EXPECT_EQ(kopia_runs({}), std::vector<pid_t>{}) << "a Kopia of the restore is left";
    if (!destination_.empty()) {
        EXPECT_TRUE(fs::is_empty(destination_)) << "the stopped restore left something in its destination";
    }
    // Comes last so that no check can pass because the storage began to answer again. When an
    // ASSERT leaves early, the relay's destructor releases it instead.
    relay_->release();
}

// Both kinds of restore meet both kinds of stop. The names become part of the test names, so they
// must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Restores, RealStalledRestores,
                         ::testing::Values(StalledRestore{"FilesCancelled", false, Stop::Cancel},
                                           StalledRestore{"FilesSignedOut", false, Stop::SignOut},
                                           StalledRestore{"DatabaseCancelled", true, Stop::Cancel},
                                           StalledRestore{"DatabaseSignedOut", true, Stop::SignOut}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline::real_kopia
