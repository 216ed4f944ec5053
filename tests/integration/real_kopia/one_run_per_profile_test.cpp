// One run of a profile at a time, through the host on the real Kopia: while a file or database profile's run waits
// at the held storage relay, a second "Run now" of it is refused and a scheduled tick that finds it due leaves it
// for the next tick, counting nothing; the first run then ends with its backup kept.

#include "real_engine_fixture.hpp"
#include "support/mariadb/mariadb_server.hpp"
#include "support/testhost/road_commands.hpp"

#include <fmt/format.h>
#include <functional>

namespace hoardline::real_kopia::one_run {
namespace {

using test_support::write_bytes;

constexpr const char* START = "2026-06-01T08:00:00+00:00";
constexpr const char* SCHEDULE = R"({"times":["08:01"],"intervalDays":1})";
constexpr const char* ALREADY_RUNNING = "This backup is already running";
// A refusal answers before any engine work; a second run let through would wait at the held relay instead.
constexpr std::chrono::seconds REFUSAL_LIMIT{10};
// A tick that starts no run answers at once; one that starts a second run waits at the held relay.
constexpr std::chrono::seconds TICK_LIMIT{30};
// 24 MiB of random rows or bytes: still uploading when the relay holds.
constexpr int PAYLOAD_ROWS = 1536;

// A profile's schedule fields as its listing gives them, for either kind.
struct ListedSchedule {
    std::string state;
    std::int64_t retries = -1;
    Json last_run;
    Json last_error;
};

class OneRunPerProfile : public RealEngineTest {
protected:
    OneRunPerProfile() { storage_route_ = StorageRoute::Relayed; }

    void SetUp() override {
        RealEngineTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        start_signed_in_on_hand_clock(START);
    }

    // Starts `command` on the profile and holds the relay once its upload is under way; a second run of it is then
    // refused at once, and the tick that finds it due leaves it alone. Once let go, the first run's backup is the
    // one the catalogue and the vault keep.
    void expect_one_run_at_a_time(const std::string& command, const std::string& profile,
                                  const std::function<ListedSchedule()>& listed) {
        running_ = std::async(std::launch::async, [this, command, profile] {
            return invoke(command, {{"profileId", profile}});
        });
        auto kopia = hold_snapshot_upload();
        if (!kopia) {
            return;
        }

        auto second = test_support::invoke_command(*host_, command, {{"profileId", profile}}, REFUSAL_LIMIT);
        EXPECT_TRUE(second) << "the second run was not refused: " << second.error().full_text();
        EXPECT_FALSE(second && *second) << "a second run of a running profile was let through";
        if (second && !*second) {
            EXPECT_EQ(second->error(), ALREADY_RUNNING);
        }

        const ListedSchedule before = listed();
        ticking_ = std::async(std::launch::async, [this] { return test_support::advance_host_clock(*host_, 60); });
        EXPECT_EQ(ticking_.wait_for(TICK_LIMIT), std::future_status::ready)
            << "the tick started a second run of the running profile";
        const ListedSchedule skipped = listed();
        EXPECT_EQ(skipped.state, before.state);
        EXPECT_EQ(skipped.retries, before.retries) << "the skipped tick counted a retry";
        EXPECT_TRUE(skipped.last_error.is_null()) << skipped.last_error;

        relay_->release();
        Result<CommandOutcome> first = running_.get();
        EXPECT_TRUE(first && *first) << (first ? (*first ? "" : first->error()) : first.error().full_text());
        const std::string id = first && *first ? (*first)->get<std::string>() : "";
        EXPECT_EQ(catalogue_ids(), std::set<std::string>{id});
        EXPECT_EQ(vault_snapshots(), std::set<std::string>{id});
        std::vector<std::string> notices;
        for (const auto& record : fake_->notifications()) {
            notices.push_back(record.body.value("type", ""));
        }
        EXPECT_EQ(notices, std::vector<std::string>{"backup_success"}) << "only the first run announced itself";
        const ListedSchedule after = listed();
        EXPECT_EQ(after.state, "scheduled");
        EXPECT_EQ(after.retries, 0);
        EXPECT_EQ(after.last_run, "2026-06-01T08:01:00+00:00");
        // The ended run gave its claim back: the profile runs again.
        auto again = invoke_ok(command, {{"profileId", profile}});
        EXPECT_TRUE(again) << again.error().full_text();
    }

    // The tick left running when a test stops early; the host is stopped first, which ends it.
    std::future<Result<std::string>> ticking_;
};

TEST_F(OneRunPerProfile, AFileProfileRunsOnceAtATime) {
    const fs::path source = folder_.path() / "sources" / "Ledger";
    std::string noise(24 * MIB, '\0');
    std::uint64_t word = 20261217;
    for (char& byte : noise) {
        word = word * 6364136223846793005ULL + 1442695040888963407ULL;
        byte = static_cast<char>(word >> 56);
    }
    write_bytes(source / "ledger.bin", noise);
    // Kept to one restore point: a second run would prune the first one's.
    auto made = invoke_ok("cmd_create_profile", {{"name", "Ledger"},
                                                 {"sourcePath", source.string()},
                                                 {"schedule", SCHEDULE},
                                                 {"retention", 1},
                                                 {"folder", nullptr},
                                                 {"vaultId", nullptr}});
    ASSERT_TRUE(made) << made.error().full_text();
    const std::string id = (*made)["id"];
    expect_one_run_at_a_time("cmd_run_profile_backup", id, [&] {
        auto listed = test_support::listed_profile(*host_, id);
        EXPECT_TRUE(listed) << listed.error().full_text();
        const Json row = listed.value_or(Json::object());
        return ListedSchedule{row.value("schedule_state", ""), row.value("retry_count", std::int64_t{-1}),
                              row.value("last_run", Json()), row.value("last_error", Json())};
    });
}

TEST_F(OneRunPerProfile, ADatabaseProfileRunsOnceAtATime) {
    std::vector<std::string> pieces(16, "RANDOM_BYTES(1024)");
    auto server = filled_mariadb(
        fmt::format("CREATE TABLE payloads (id INT NOT NULL PRIMARY KEY, bytes MEDIUMBLOB NOT NULL) ENGINE=InnoDB;"
                    "INSERT INTO payloads SELECT seq, CONCAT({}) FROM seq_1_to_{};",
                    fmt::join(pieces, ", "), PAYLOAD_ROWS));
    ASSERT_TRUE(server);
    auto made =
        invoke_ok("cmd_create_database_profile",
                  test_support::database_profile_args("Shop", *server, MARIADB_DUMP_BIN, MARIADB_CLIENT_BIN, SCHEDULE));
    ASSERT_TRUE(made) << made.error().full_text();
    const std::string id = (*made)["id"];
    expect_one_run_at_a_time("cmd_run_database_backup", id, [&] {
        auto listed = invoke_ok("cmd_list_database_profiles", Json::object());
        EXPECT_TRUE(listed) << listed.error().full_text();
        for (const Json& row : listed.value_or(Json::array())) {
            if (row["id"] == id) {
                return ListedSchedule{row.value("scheduleState", ""), row.value("retryCount", std::int64_t{-1}),
                                      row.value("lastRun", Json()), row.value("lastError", Json())};
            }
        }
        return ListedSchedule{};
    });
}

} // namespace
} // namespace hoardline::real_kopia::one_run
