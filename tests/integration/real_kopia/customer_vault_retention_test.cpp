// Retention in a folder vault on the real Kopia: the profile's count decides what stays, never a clock set back nor
// the keeps Kopia finds in the repository. The vault's owner writes into it with a Kopia of the test's own.

#include "real_engine_fixture.hpp"
#include "support/testhost/road_commands.hpp"

namespace hoardline::real_kopia::vault_retention {
namespace {

using test_support::KopiaInspector;
using test_support::write_bytes;

// Adding a vault runs Kopia's provider validation, whose concurrency test alone takes 30 s.
constexpr auto ADD_LIMIT = std::chrono::seconds(180);

class RealVaultRetention : public RealEngineTest {
protected:
    // A signed-in host with a folder vault and a profile backing `source_` up into it with `retention`.
    void start_with_profile(int retention) {
        start_signed_in_host();
        ASSERT_FALSE(HasFatalFailure());
        drive_ = new_folder("drive") / "Vault";
        fs::create_directories(drive_);
        auto added = test_support::invoke_command(*host_, "cmd_byos_add_vault",
                                                  {{"input", test_support::folder_vault_input(drive_)}}, ADD_LIMIT);
        ASSERT_TRUE(added && *added) << (added ? added->error() : added.error().full_text());
        vault_id_ = (**added)["id"];
        source_ = new_folder("sources") / "Docs";
        write_bytes(source_ / "notes.txt", "kept\n");
        Json args = test_support::backup_profile_args(vault_id_, source_);
        args["retention"] = retention;
        auto profile = invoke_ok("cmd_create_profile", args);
        ASSERT_TRUE(profile) << profile.error().full_text();
        profile_id_ = (*profile)["id"];
    }

    const KopiaInspector& owner() const { return inspector({.folder = drive_}, "owner"); }

    std::string run_backup() const {
        auto ran = invoke_ok("cmd_run_profile_backup", {{"profileId", profile_id_}});
        EXPECT_TRUE(ran) << ran.error().full_text();
        return ran ? ran->get<std::string>() : "";
    }

    std::set<std::string> restore_points() const { return test_support::restore_point_ids(*host_, vault_id_); }

    fs::path drive_;
    fs::path source_;
    std::string vault_id_;
    std::string profile_id_;
};

// A restore point made where the clock was ahead starts after the one this run makes: retention spares the new one
// rather than deleting the backup just made and reporting success.
TEST_F(RealVaultRetention, TheNewRestorePointStaysWhenAnotherStartsLater) {
    start_with_profile(1);
    ASSERT_FALSE(HasFatalFailure());
    auto made_at = [&](const std::string& start, const std::string& end) {
        auto made = owner().write({"snapshot", "create", source_.string(), "--start-time=" + start, "--end-time=" + end,
                                   "--tags=hoardline-profile:" + profile_id_, "--json"});
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? Json::parse(*made)["id"].get<std::string>() : "";
    };
    const std::string ahead = made_at("2099-01-01 10:00:00 UTC", "2099-01-01 10:00:01 UTC");
    const std::string behind = made_at("2001-01-01 10:00:00 UTC", "2001-01-01 10:00:01 UTC");

    const std::string latest = run_backup();
    ASSERT_FALSE(latest.empty());
    EXPECT_EQ(restore_points(), (std::set<std::string>{ahead, latest})) << "the older one goes, " << behind;
}

// A suite of its own, so that it runs beside the other: each add waits out Kopia's provider validation.
using RealVaultKeeps = RealVaultRetention;

// Kopia prunes by the repository's keeps after every snapshot. A repository whose keeps are not ours (the step after
// its create failed, or it was made elsewhere) gets ours again when a backup connects.
TEST_F(RealVaultKeeps, KopiasOwnKeepsNeverPruneTheVault) {
    start_with_profile(3);
    ASSERT_FALSE(HasFatalFailure());
    auto set = owner().write({"policy", "set", "--global", "--keep-latest=1", "--keep-hourly=0", "--keep-daily=0",
                              "--keep-weekly=0", "--keep-monthly=0", "--keep-annual=0"});
    ASSERT_TRUE(set) << set.error().full_text();

    const std::string first = run_backup();
    const std::string second = run_backup();
    EXPECT_EQ(restore_points(), (std::set<std::string>{first, second}));
    auto policy = owner().run({"policy", "show", "--global", "--json"});
    ASSERT_TRUE(policy) << policy.error().full_text();
    EXPECT_EQ(Json::parse(*policy)["retention"]["keepLatest"], 2147483647);
}

} // namespace
} // namespace hoardline::real_kopia::vault_retention
