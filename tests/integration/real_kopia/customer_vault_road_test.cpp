// Customer vaults on the real Kopia through the host: a folder vault on Kopia's filesystem storage and an S3 vault
// on the S3 server on loopback, from adding to removing, each repository looked into with a Kopia of the test's own.

#include "real_engine_fixture.hpp"
#include "support/testhost/road_commands.hpp"
#include "support/testing/tmpfs_mount.hpp"
#include "tree_snapshot.hpp"

#include <random>

namespace hoardline::real_kopia {
namespace {

using test_support::folder_vault_input;
using test_support::KopiaInspector;
using test_support::write_bytes;

constexpr const char* BUCKET = "customer-bucket";
// Adding a vault runs Kopia's provider validation, whose concurrency test alone takes 30 s.
constexpr auto ADD_LIMIT = std::chrono::seconds(180);

class RealCustomerVaults : public RealEngineTest {
protected:
    Json bucket_input() const {
        return {{"label", "Office bucket"},
                {"provider", "minio"},
                {"endpoint", s3_->endpoint()},
                {"region", "us-east-1"},
                {"bucket", BUCKET},
                {"prefix", "office/pc1"},
                {"accessKeyId", "AKIDCUSTOMER"},
                {"secretAccessKey", "customer-secret"}};
    }

    Result<CommandOutcome> add_vault(const Json& input) const {
        return test_support::invoke_command(*host_, "cmd_byos_add_vault", {{"input", input}}, ADD_LIMIT);
    }

    // The error text of a command expected to fail.
    std::string error_of(const Result<CommandOutcome>& outcome) const {
        EXPECT_TRUE(outcome) << outcome.error().full_text();
        EXPECT_FALSE(outcome && *outcome) << "the command succeeded";
        return outcome && !*outcome ? outcome->error() : "";
    }

    // A file of several of Kopia's chunks, a name with a space, a subfolder, an empty file and a link.
    fs::path make_source(const std::string& name) const {
        const fs::path root = folder_.path() / "sources" / name;
        std::mt19937_64 bytes_from(std::hash<std::string>{}(name));
        std::string noise(9 * 1024 * 1024 + 3, '\0');
        for (char& byte : noise) {
            byte = static_cast<char>(bytes_from());
        }
        write_bytes(root / "noise.bin", noise);
        write_bytes(root / ("notes for " + name + ".txt"), "kept in " + name + "\n");
        write_bytes(root / "sub" / "deeper" / "b.bin", std::string("\0\1\2beta\xff", 8));
        write_bytes(root / "sub" / "empty", "");
        fs::create_symlink("../noise.bin", root / "sub" / "link");
        return root;
    }

    std::set<std::string> restore_points(const std::string& vault_id) const {
        return test_support::restore_point_ids(*host_, vault_id);
    }

    std::set<std::string> stored_snapshots(const KopiaInspector& repository) const {
        auto ids = repository.snapshot_ids();
        EXPECT_TRUE(ids) << (ids ? "" : ids.error().full_text());
        return ids.value_or(std::set<std::string>{});
    }

    Json listed_vault(const std::string& id) const { return test_support::listed_vault(*host_, id); }

    // Backs the source up into the vault, lists it as the vault's one restore point, as its repository holds it,
    // and restores it byte for byte into a new folder.
    void expect_round_trip(const std::string& vault_id, const fs::path& source, const KopiaInspector& repository) {
        auto profile = invoke_ok("cmd_create_profile", test_support::backup_profile_args(vault_id, source));
        ASSERT_TRUE(profile) << profile.error().full_text();
        auto ran = invoke_ok("cmd_run_profile_backup", {{"profileId", (*profile)["id"]}});
        ASSERT_TRUE(ran) << ran.error().full_text();
        const std::string snapshot = *ran;
        EXPECT_EQ(restore_points(vault_id), std::set<std::string>{snapshot});
        EXPECT_EQ(stored_snapshots(repository), std::set<std::string>{snapshot});

        const fs::path target = new_folder("restores of " + vault_id);
        auto restored = invoke_ok("cmd_byos_restore",
                                  {{"vaultId", vault_id}, {"snapshotId", snapshot}, {"targetPath", target.string()}});
        ASSERT_TRUE(restored) << restored.error().full_text();
        const fs::path folder = restored->get<std::string>();
        EXPECT_EQ(folder.parent_path(), target);
        EXPECT_EQ(tree_shape(folder), tree_shape(source));
    }
};

TEST_F(RealCustomerVaults, FolderAndBucketVaultsFromAddingToRemoving) {
    start_signed_in_host();
    const fs::path drive = new_folder("drive-a") / "Vault";
    fs::create_directories(drive);
    // Both at once, as the engine allows: each add waits out Kopia's provider validation.
    auto adding_folder = std::async(std::launch::async, [&] { return add_vault(folder_vault_input(drive)); });
    auto added_bucket = add_vault(bucket_input());
    auto added_folder = adding_folder.get();
    for (const auto* added : {&added_folder, &added_bucket}) {
        ASSERT_TRUE(*added) << added->error().full_text();
        ASSERT_TRUE(**added) << (*added)->error();
    }
    const std::string folder_id = (**added_folder)["id"];
    const std::string bucket_id = (**added_bucket)["id"];
    EXPECT_EQ((**added_folder)["available"], true);
    EXPECT_EQ((**added_bucket)["prefix"], "office/pc1/");

    const KopiaInspector folder_repository = inspector({.folder = drive}, "folder-inspector");
    const KopiaInspector bucket_repository =
        inspector({.endpoint_host = s3_->host_port(), .bucket = BUCKET, .prefix = "office/pc1/"}, "bucket-inspector");
    expect_round_trip(folder_id, make_source("for the drive"), folder_repository);
    expect_round_trip(bucket_id, make_source("for the bucket"), bucket_repository);
    if (HasFatalFailure()) {
        return;
    }

    // The drive's folder moved: the vault follows it once pointed at it, and Kopia finds the repository there.
    const fs::path moved = new_folder("drive-b") / "Vault";
    fs::rename(drive, moved);
    EXPECT_EQ(listed_vault(folder_id)["available"], false);
    auto relocated = invoke_ok("cmd_byos_relocate_vault", {{"vaultId", folder_id}, {"folderPath", moved.string()}});
    ASSERT_TRUE(relocated) << relocated.error().full_text();
    EXPECT_EQ((*relocated)["endpoint"], moved.string());
    EXPECT_EQ(listed_vault(folder_id)["available"], true);
    const std::set<std::string> kept = stored_snapshots(inspector({.folder = moved}, "moved-inspector"));
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(restore_points(folder_id), kept);
    EXPECT_EQ(error_of(invoke("cmd_byos_relocate_vault", {{"vaultId", bucket_id}, {"folderPath", moved.string()}})),
              "Only external-drive vaults can be relocated");

    // Removal forgets the vaults here and leaves their repositories and restore points where they are.
    auto profiles = invoke_ok("cmd_list_profiles", Json::object());
    ASSERT_TRUE(profiles) << profiles.error().full_text();
    for (const Json& profile : *profiles) {
        const std::string vault_id = profile["vault_id"];
        EXPECT_EQ(error_of(invoke("cmd_byos_remove_vault", {{"vaultId", vault_id}})),
                  "Move or delete profiles using this destination first");
        ASSERT_TRUE(invoke_ok("cmd_delete_profile", {{"id", profile["id"]}, {"deleteBackups", false}}));
        auto removed = invoke_ok("cmd_byos_remove_vault", {{"vaultId", vault_id}});
        ASSERT_TRUE(removed) << removed.error().full_text();
        EXPECT_EQ(listed_vault(vault_id), Json());
    }
    EXPECT_EQ(profiles->size(), 2u);
    EXPECT_EQ(stored_snapshots(inspector({.folder = moved}, "removed-folder-inspector")), kept);
    EXPECT_EQ(stored_snapshots(bucket_repository).size(), 1u);
    EXPECT_TRUE(fs::exists(moved / ".hoardline-vault-id"));
}

// Kopia writes a bucket's key pair into each session's connection file: every road ends with its session's folder
// gone, so no file under the data folder keeps the secret, nor a cache of the vault, and nothing of Kopia's (its logs
// name every path backed up and restored) lies outside the data folder.
TEST_F(RealCustomerVaults, NoRoadOfABucketVaultLeavesItsKeysOrCachesUnderTheDataFolder) {
    start_signed_in_host();
    const std::set<fs::path> before = session_folders();
    const std::string secret = bucket_input()["secretAccessKey"];
    const auto expect_nothing_left = [&](std::string_view road) {
        EXPECT_EQ(data_files_holding(secret), std::vector<fs::path>{}) << road;
        EXPECT_EQ(session_folders(), before) << road;
        EXPECT_EQ(kopia_files_outside_the_data_folder(), std::vector<fs::path>{}) << road;
    };

    auto added = add_vault(bucket_input());
    ASSERT_TRUE(added) << added.error().full_text();
    ASSERT_TRUE(*added) << added->error();
    const std::string vault_id = (**added)["id"];
    expect_nothing_left("adding");

    const fs::path source = make_source("for the bucket");
    auto profile = invoke_ok("cmd_create_profile", test_support::backup_profile_args(vault_id, source));
    ASSERT_TRUE(profile) << profile.error().full_text();
    auto ran = invoke_ok("cmd_run_profile_backup", {{"profileId", (*profile)["id"]}});
    ASSERT_TRUE(ran) << ran.error().full_text();
    const std::string snapshot = *ran;
    expect_nothing_left("backing up");

    EXPECT_EQ(restore_points(vault_id), std::set<std::string>{snapshot});
    expect_nothing_left("listing restore points");

    auto restored =
        invoke_ok("cmd_byos_restore",
                  {{"vaultId", vault_id}, {"snapshotId", snapshot}, {"targetPath", new_folder("restores").string()}});
    ASSERT_TRUE(restored) << restored.error().full_text();
    EXPECT_EQ(tree_shape(restored->get<std::string>()), tree_shape(source));
    expect_nothing_left("restoring");

    ASSERT_TRUE(invoke_ok("cmd_delete_profile", {{"id", (*profile)["id"]}, {"deleteBackups", true}}));
    const KopiaInspector repository =
        inspector({.endpoint_host = s3_->host_port(), .bucket = BUCKET, .prefix = "office/pc1/"}, "bucket-inspector");
    EXPECT_EQ(stored_snapshots(repository), std::set<std::string>{});
    expect_nothing_left("deleting the profile with its backups");

    auto removed = invoke_ok("cmd_byos_remove_vault", {{"vaultId", vault_id}});
    ASSERT_TRUE(removed) << removed.error().full_text();
    expect_nothing_left("removing the vault");
}

// A suite of its own, so that it runs beside the road: each add waits out Kopia's provider validation.
class RealRelayedCustomerVaults : public RealCustomerVaults {
protected:
    RealRelayedCustomerVaults() { storage_route_ = StorageRoute::Relayed; }

    Json relayed_bucket_input() const {
        Json input = bucket_input();
        input["endpoint"] = relay_->endpoint();
        return input;
    }
};

// Kopia refuses to maintain a repository whose storage clock is more than 5 minutes off its own (S3 allows 15). The
// vault's maintenance is a step of its own after the backup is committed: the backup and its restore point stay,
// and the maintenance's failure is shown with Kopia's reason.
TEST_F(RealRelayedCustomerVaults, AFailedMaintenanceKeepsTheBackupAndSaysWhy) {
    start_signed_in_host();
    auto added = add_vault(relayed_bucket_input());
    ASSERT_TRUE(added) << added.error().full_text();
    ASSERT_TRUE(*added) << added->error();
    const std::string vault_id = (**added)["id"];
    relay_->skew_storage_clock(std::chrono::minutes(10));

    auto events = open_events();
    ASSERT_TRUE(events);
    expect_round_trip(
        vault_id, make_source("on a skewed clock"),
        inspector({.endpoint_host = s3_->host_port(), .bucket = BUCKET, .prefix = "office/pc1/"}, "bucket-inspector"));
    auto seen = events->wait_until([](const std::vector<HostEvent>& so_far) {
        return std::ranges::any_of(so_far, [](const HostEvent& event) {
            return event.name == "backup-progress" && event.payload.value("stage", "") == "done";
        });
    });
    ASSERT_TRUE(seen) << seen.error().full_text();
    std::string announced;
    for (const HostEvent& event : *seen) {
        if (event.name == "backup-progress" && event.payload.value("stage", "") == "done") {
            announced = event.payload.value("message", "");
        }
    }
    EXPECT_TRUE(announced.starts_with("BYOS backup complete; the vault's maintenance failed: ")) << announced;
    EXPECT_NE(announced.find("clock skew detected"), std::string::npos) << announced;
}

// One customer-vault command that waits on its storage: its name, its arguments (given the vault, its restore
// point, a restore folder and the profile that made the point) and the words of the Kopia run it is stalled in.
struct StalledCommand {
    const char* name;
    const char* command;
    std::function<Json(const std::string& vault_id, const std::string& snapshot, const fs::path& folder,
                       const std::string& profile_id)>
        args;
    std::vector<std::string> kopia_words;
    friend void PrintTo(const StalledCommand& c, std::ostream* os) { *os << c.name; }
};

class RealStalledCustomerVaults : public RealRelayedCustomerVaults,
                                  public ::testing::WithParamInterface<StalledCommand> {};

// The storage accepts connections and then answers nothing. The command's Kopia run is stopped by the sign-out,
// which succeeds within its minute although the storage still hangs, and the command ends.
TEST_P(RealStalledCustomerVaults, ASignOutStopsTheCommandAndSucceeds) {
    start_signed_in_host();
    auto added = add_vault(relayed_bucket_input());
    ASSERT_TRUE(added) << added.error().full_text();
    ASSERT_TRUE(*added) << added->error();
    const std::string vault_id = (**added)["id"];
    auto profile = invoke_ok("cmd_create_profile", test_support::backup_profile_args(vault_id, make_source("stalled")));
    ASSERT_TRUE(profile) << profile.error().full_text();
    auto ran = invoke_ok("cmd_run_profile_backup", {{"profileId", (*profile)["id"]}});
    ASSERT_TRUE(ran) << ran.error().full_text();
    const fs::path target = new_folder("restores");

    relay_->hold();
    running_ = std::async(std::launch::async, [&, args = GetParam().args(vault_id, *ran, target, (*profile)["id"])] {
        return test_support::invoke_command(*host_, GetParam().command, args, ADD_LIMIT);
    });
    auto kopia = wait_for_kopia(GetParam().kopia_words);
    ASSERT_TRUE(kopia) << "Kopia's run started";

    auto preparation = invoke_ok("cmd_prepare_logout", Json::object());
    ASSERT_TRUE(preparation) << preparation.error().full_text();
    auto signed_out = test_support::invoke_command(*host_, "cmd_logout", {{"logoutToken", (*preparation)["token"]}},
                                                   std::chrono::seconds(60));
    ASSERT_TRUE(signed_out) << signed_out.error().full_text();
    EXPECT_TRUE(*signed_out) << signed_out->error();
    EXPECT_TRUE(test_support::eventually([&] { return test_support::process_gone(*kopia); }, std::chrono::seconds(30)))
        << "the sign-out stopped Kopia";
    EXPECT_EQ(running_.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the command ended";
    relay_->release();
    EXPECT_FALSE(failure_of_running().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, RealStalledCustomerVaults,
    ::testing::Values(
        StalledCommand{"Listing",
                       "cmd_byos_list_snapshots",
                       [](const std::string& vault, const std::string&, const fs::path&, const std::string&) {
                           return Json{{"vaultId", vault}};
                       },
                       {"repository", "connect"}},
        StalledCommand{
            "Restore",
            "cmd_byos_restore",
            [](const std::string& vault, const std::string& snapshot, const fs::path& folder, const std::string&) {
                return Json{{"vaultId", vault}, {"snapshotId", snapshot}, {"targetPath", folder.string()}};
            },
            {"repository", "connect"}},
        StalledCommand{"Deletion",
                       "cmd_delete_profile",
                       [](const std::string&, const std::string&, const fs::path&, const std::string& profile) {
                           return Json{{"id", profile}, {"deleteBackups", true}};
                       },
                       {"repository", "connect"}}),
    [](const auto& info) { return std::string(info.param.name); });

using RealFolderVaultAdd = RealCustomerVaults;

// Kopia writes its sharding file `.shards` into a folder as soon as it looks into it, and its blob configuration
// first when it creates a repository, so a first add that fails after the connect (here: the drive is full when the
// repository is created) leaves those files behind. Once there is room, the same folder is added.

TEST_F(RealFolderVaultAdd, AFolderWhoseFirstAddFailedOnAFullDriveIsAddedOnceThereIsRoom) {
    std::string why;
    // Two pages: room for Kopia's sharding file and its blob configuration, and not for the repository's own file.
    auto mounted = test_support::TmpfsMount::mount(folder_.path() / "usb", "size=8k", why);
    if (!mounted) {
        GTEST_SKIP() << why;
    }
    start_signed_in_host();
    const fs::path drive = folder_.path() / "usb" / "Vault";
    fs::create_directories(drive);

    const std::string failed = error_of(add_vault(folder_vault_input(drive)));
    EXPECT_TRUE(failed.starts_with("BYOS_CREATE_FAILED: Kopia create failed: ")) << failed;
    EXPECT_NE(failed.find("unable to write format blob"), std::string::npos) << "Kopia's own reason: " << failed;
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(drive)) {
        left.insert(entry.path().filename().string());
    }
    EXPECT_EQ(left, (std::set<std::string>{".shards", "kopia.blobcfg.f"}))
        << "what the failed add leaves in the folder";

    // Room for what the provider validation writes, about 1.5 GB for a moment.
    ASSERT_TRUE(mounted->remount("size=4g", why)) << why;
    auto added = add_vault(folder_vault_input(drive));
    ASSERT_TRUE(added) << added.error().full_text();
    ASSERT_TRUE(*added) << added->error();
    EXPECT_EQ(listed_vault((**added)["id"])["available"], true);
    EXPECT_TRUE(fs::exists(drive / ".hoardline-vault-id"));
    EXPECT_EQ(stored_snapshots(inspector({.folder = drive}, "drive-inspector")), std::set<std::string>{});
}

} // namespace
} // namespace hoardline::real_kopia
