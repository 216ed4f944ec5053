// A first backup whose upload outlasts its storage keys, through the host on the real Kopia: the storage relay lets
// uploads through at a slow uplink's rate, so that the upload needs several key lifetimes. The run goes on with
// renewed keys from what it saved and ends as one backup, or, signed out, leaves nothing.

#include "real_engine_fixture.hpp"
#include "tree_snapshot.hpp"

#include <functional>

namespace hoardline::real_kopia {
namespace {

using test_support::write_bytes;

// Kopia's smallest pack: each upload request stays short next to the keys' lifetime.
constexpr const char* SMALL_PACKS = "--max-pack-size-mb=10";
constexpr std::uint64_t UPLINK_BYTES_PER_SECOND = MIB;
// At the uplink's rate, more than three of the keys' lifetimes of upload.
constexpr std::size_t SOURCE_MIB = 3 * SHORT_KEYS_LIFETIME.count() + 10;

class LongFirstBackup : public RealEngineTest {
protected:
    LongFirstBackup() {
        storage_route_ = StorageRoute::Relayed;
        repo_session_lifetime_ = SHORT_KEYS_LIFETIME;
    }

    // Signed in, the repository made with small packs, and the relay at the uplink's rate.
    void start_on_slow_uplink() {
        start_signed_in_host();
        ASSERT_FALSE(HasFatalFailure());
        auto warmed = invoke_ok("cmd_warm_repository", Json::object());
        ASSERT_TRUE(warmed) << warmed.error().full_text();
        auto packs = vault().write({"repository", "set-parameters", SMALL_PACKS});
        ASSERT_TRUE(packs) << packs.error().full_text();
        relay_->limit_upload_rate(UPLINK_BYTES_PER_SECOND);
    }

    // A folder with one incompressible file: one file is uploaded one pack at a time.
    fs::path make_source(const std::string& name) const {
        const fs::path root = folder_.path() / "sources" / name;
        write_bytes(root / "noise.bin", incompressible_bytes(SOURCE_MIB, std::hash<std::string>{}(name)));
        write_bytes(root / "notes.txt", "notes\n");
        return root;
    }

    std::size_t backup_sessions() const {
        return static_cast<std::size_t>(std::ranges::count_if(
            fake_->repo_sessions(), [](const fake::IssuedRepoSession& session) { return session.mode == "backup"; }));
    }

    // The one backup the catalogue lists, with the repository holding it and nothing else, restored byte for byte.
    void expect_one_backup_restored(const fs::path& source, std::size_t sessions_before) {
        relay_->limit_upload_rate(0);
        EXPECT_GE(backup_sessions() - sessions_before, 3u) << "the upload went on over three keys' lifetimes";
        const std::set<std::string> listed = catalogue_ids();
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(vault_snapshots(), listed) << "no incomplete snapshot of the run stays";
        auto listing = invoke_ok("cmd_list_backups", Json::object());
        ASSERT_TRUE(listing) << listing.error().full_text();
        ASSERT_EQ((*listing)["count"], 1) << *listing;
        const Json entry = (*listing)["backups"][0];
        const fs::path destination = new_folder("restored");
        auto restored =
            invoke_ok("cmd_restore_backup",
                      {{"key", entry["key"]}, {"filename", entry["filename"]}, {"destination", destination.string()}});
        ASSERT_TRUE(restored) << restored.error().full_text();
        EXPECT_EQ(tree_shape(destination / source.filename()), tree_shape(source));
    }
};

TEST_F(LongFirstBackup, AFolderBackupGoesOnWithRenewedKeysUntilItCompletes) {
    start_on_slow_uplink();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path source = make_source("Photos");
    const std::size_t before = backup_sessions();
    auto backed_up = invoke_ok("cmd_backup_folder", {{"path", source.string()}, {"folder", "/"}});
    ASSERT_TRUE(backed_up) << backed_up.error().full_text();
    EXPECT_EQ(catalogue_ids(), std::set<std::string>{backed_up->get<std::string>()});
    expect_one_backup_restored(source, before);
}

TEST_F(LongFirstBackup, AProfileRunGoesOnWithRenewedKeysUntilItCompletes) {
    start_on_slow_uplink();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path source = make_source("Ledger");
    auto made = invoke_ok("cmd_create_profile", {{"name", "Ledger"},
                                                 {"sourcePath", source.string()},
                                                 {"schedule", R"({"times":["08:01"],"intervalDays":1})"},
                                                 {"retention", 3},
                                                 {"folder", nullptr},
                                                 {"vaultId", nullptr}});
    ASSERT_TRUE(made) << made.error().full_text();
    const std::size_t before = backup_sessions();
    auto ran = invoke_ok("cmd_run_profile_backup", {{"profileId", (*made)["id"]}});
    ASSERT_TRUE(ran) << ran.error().full_text();
    expect_one_backup_restored(source, before);
}

// Signed out once the run went on with renewed keys: the backup is cancelled and what its stretches saved goes.
TEST_F(LongFirstBackup, SignOutInTheSecondStretchLeavesNothing) {
    start_on_slow_uplink();
    ASSERT_FALSE(HasFatalFailure());
    const fs::path source = make_source("Music");
    running_ = std::async(std::launch::async, [this, path = source.string()] {
        return invoke("cmd_backup_folder", {{"path", path}, {"folder", "/"}});
    });
    auto first = wait_for_kopia({"snapshot", "create"});
    ASSERT_TRUE(first) << "Kopia's snapshot run started";
    std::optional<pid_t> second;
    ASSERT_TRUE(test_support::eventually(
        [&] {
            auto runs = kopia_runs({"snapshot", "create"});
            if (runs.size() == 1 && runs.front() != *first) {
                second = runs.front();
            }
            return second.has_value();
        },
        SHORT_KEYS_LIFETIME * 2))
        << "the run went on with renewed keys";

    Result<CommandOutcome> signed_out = sign_out();
    ASSERT_TRUE(signed_out && *signed_out) << (signed_out ? signed_out->error() : signed_out.error().full_text());
    EXPECT_EQ(**signed_out, Json({{"cancelledBackups", 1}}));
    Result<CommandOutcome> answer = running_.get();
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_FALSE(*answer) << "the backup answered " << (*answer ? answer->value().dump() : "");
    EXPECT_TRUE(!*answer && answer->error().starts_with("BACKUP_CANCELLED")) << (*answer ? "" : answer->error());
    relay_->limit_upload_rate(0);
    EXPECT_TRUE(catalogue_ids().empty());
    EXPECT_TRUE(vault_snapshots().empty()) << "a snapshot of the cancelled run stays in the repository";
}

} // namespace
} // namespace hoardline::real_kopia
