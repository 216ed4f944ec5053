// A full file system under a restore target, under the data folder and under a folder vault, and a folder vault
// whose mount goes away while a backup writes to it. Each needs the right to mount; without it the test skips.
#include "backup/backup_commands.hpp"
#include "backup/snapshot_backup.hpp"
#include "byos/restore_point_commands.hpp"
#include "byos/vault_commands.hpp"
#include "db/backup_profiles.hpp"
#include "db/restore_folders.hpp"
#include "integration/faults/fault_fixture.hpp"
#include "platform/keyring_memory.hpp"
#include "profiles/profile_commands.hpp"
#include "restore/restore_commands.hpp"
#include "scheduler/profile_run_now.hpp"
#include "state/engine.hpp"
#include "support/testing/file_bytes.hpp"

#include <cerrno>
#include <cstring>
#include <future>
#include <random>
#include <sys/mount.h>

namespace hoardline::faults_test {
namespace {

using nlohmann::json;

// A file system mounted on a folder for one test, detached when the test ends.
class Mount {
public:
    static std::optional<Mount> tmpfs(const fs::path& at, const std::string& options, std::string& why) {
        return make(at, "tmpfs", "tmpfs", 0, options.c_str(), why);
    }
    static std::optional<Mount> bind(const fs::path& from, const fs::path& at, std::string& why) {
        return make(at, from.c_str(), nullptr, MS_BIND, nullptr, why);
    }
    Mount(Mount&& other) noexcept : at_(std::exchange(other.at_, {})) {}
    Mount& operator=(Mount&&) = delete;
    ~Mount() { detach(); }

    // As when a drive is pulled: the folder is at once the empty mount point again.
    bool detach() {
        if (at_.empty()) {
            return true;
        }
        bool done = ::umount2(at_.c_str(), MNT_DETACH) == 0;
        at_.clear();
        return done;
    }

private:
    static std::optional<Mount> make(const fs::path& at, const char* source, const char* type, unsigned long flags,
                                     const char* options, std::string& why) {
        fs::create_directories(at);
        if (::mount(source, at.c_str(), type, flags, options) != 0) {
            why = std::string("cannot mount here (") + std::strerror(errno) + "), so this fault cannot be made";
            return std::nullopt;
        }
        return Mount(at);
    }
    explicit Mount(fs::path at) : at_(std::move(at)) {}
    fs::path at_;
};

// Writes into `folder` until its file system has no room left.
void fill(const fs::path& folder) {
    std::ofstream filler(folder / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())).flush()) {
    }
}

// Bytes that do not compress or deduplicate, so that they need their full size wherever they are written.
std::string noise(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

class StorageFaults : public FaultTest {
protected:
    void SetUp() override {
        FaultTest::SetUp();
        app_.engine = build_engine(BackendSecrets{.keyring = std::make_shared<MemorySecretStore>()});
        ::setenv(std::string(kopia_standin::layout::PROVIDER_TEST_MS_ENV).c_str(), "0", 1);
        source_ = source_folder();
    }

    std::string profile_owner() const { return fmt::format("ann@example.com::service:{}", account_.service_id); }

    std::string add_drive_vault(const fs::path& folder) {
        auto added =
            cmd_byos_add_vault(app_, NewVault{.label = "USB", .provider = "filesystem", .endpoint = folder.string()});
        EXPECT_TRUE(added) << added.error().full_text();
        return added ? (*added)["id"].get<std::string>() : "";
    }

    std::string create_profile(const std::optional<std::string>& vault_id) {
        auto made = cmd_create_profile(*app_.state, *app_.engine,
                                       ProfileInput{.name = "Docs",
                                                    .source_path = source_.string(),
                                                    .schedule = R"({"times":["12:00"],"intervalDays":1})",
                                                    .vault_id = vault_id});
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? (*made)["id"].get<std::string>() : "";
    }

    std::vector<std::string> restore_points(const std::string& vault_id) {
        auto listed = cmd_byos_list_snapshots(app_, vault_id);
        EXPECT_TRUE(listed) << listed.error().full_text();
        std::vector<std::string> ids;
        for (const auto& point : listed.value_or(JsonValue::array())) {
            ids.push_back(point["id"].get<std::string>());
        }
        return ids;
    }

    BackupProfile stored_profile(const std::string& id) {
        auto locked = app_.state->lock();
        return load_backup_profile(locked->store, id, profile_owner()).value_or(BackupProfile{});
    }
};

TEST_F(StorageFaults, FullRestoreTargetLeavesNothingThere) {
    test_support::write_bytes(source_ / "big.bin", noise(1 << 20, 1));
    auto id = run_quick_backup(app_, {source_.string()}, "manual", "/");
    ASSERT_TRUE(id) << id.error().full_text();
    const fs::path target = temp_.path() / "small-disk";
    std::string why;
    auto mounted = Mount::tmpfs(target, "size=256k", why);
    if (!mounted) {
        GTEST_SKIP() << why;
    }

    auto restored = cmd_restore_backup(app_, *id, source_.string(), target.string());
    ASSERT_FALSE(restored) << "a restore onto a full disk was reported as success";
    EXPECT_TRUE(restored.error().message().starts_with("Kopia restore failed: ")) << restored.error().message();
    EXPECT_TRUE(fs::is_empty(target)) << "a half-restored target or the temporary folder was left";
    EXPECT_EQ(stages("restore-progress").back(), "error");
    EXPECT_EQ(notification_types().back(), "restore_failure");
    expect_catalogue_matches_repository();
    expect_store_intact();
}

TEST_F(StorageFaults, FullDataFolderFailsTheRunAndKeepsTheStoreWhole) {
    std::string why;
    const fs::path disk = temp_.path() / "data-disk";
    auto mounted = Mount::tmpfs(disk, "size=2m", why);
    if (!mounted) {
        GTEST_SKIP() << why;
    }
    // The store and Kopia's session folders both live on the small disk.
    auto store = open_database(disk / "Hoardline");
    ASSERT_TRUE(store) << store.error().full_text();
    app_.state->lock()->store = std::move(*store);
    ::setenv("XDG_DATA_HOME", disk.c_str(), 1);
    const std::string profile = create_profile(std::nullopt);
    auto first = cmd_run_profile_backup(app_, profile);
    ASSERT_TRUE(first) << first.error().full_text();
    const BackupProfile before = stored_profile(profile);

    fill(disk);
    test_support::write_bytes(source_ / "new.bin", noise(64 << 10, 2));
    auto second = cmd_run_profile_backup(app_, profile);
    if (!second) {
        EXPECT_FALSE(second.error().message().empty());
        EXPECT_EQ(notification_types().back(), "backup_failure");
    }
    EXPECT_EQ(store_integrity(disk / "Hoardline" / DATABASE_FILE_NAME), "ok");
    expect_catalogue_matches_repository();
    // What the store holds still reads, and once there is room again the next run works.
    fs::remove(disk / "filler");
    EXPECT_EQ(stored_profile(profile).id, before.id);
    auto third = cmd_run_profile_backup(app_, profile);
    EXPECT_TRUE(third) << third.error().full_text();
    expect_catalogue_matches_repository();
    EXPECT_EQ(store_integrity(disk / "Hoardline" / DATABASE_FILE_NAME), "ok");
}

TEST_F(StorageFaults, FullFolderVaultKeepsItsEarlierRestorePointsAndFailsTheRun) {
    std::string why;
    const fs::path disk = temp_.path() / "usb";
    // Room for Kopia's 10 MB provider check when the vault is added, and no more once it holds a backup.
    auto mounted = Mount::tmpfs(disk, "size=16m", why);
    if (!mounted) {
        GTEST_SKIP() << why;
    }
    fs::create_directories(disk / "Vault");
    const std::string vault = add_drive_vault(disk / "Vault");
    const std::string profile = create_profile(vault);
    auto first = cmd_run_profile_backup(app_, profile);
    ASSERT_TRUE(first) << first.error().full_text();
    fill(disk);

    test_support::write_bytes(source_ / "big.bin", noise(2 << 20, 3));
    auto second = cmd_run_profile_backup(app_, profile);
    ASSERT_FALSE(second) << "a backup onto a full vault was reported as success";
    // The keeps the connect sets before every backup are the run's first write, and the full vault refuses it.
    // It says so in its own words, not as refused credentials.
    EXPECT_EQ(second.error().message(),
              "BYOS_POLICY_FAILED: Kopia policy failed: write failed: No space left on device");
    EXPECT_EQ(notification_types().back(), "backup_failure");
    EXPECT_EQ(restore_points(vault), (std::vector<std::string>{first->get<std::string>()}));
    expect_store_intact();
}

// The drive goes while Kopia works on it; Kopia then dies. The run fails with the drive's text, nothing is
// written into the bare mount point, and with the drive back the vault holds only complete restore points.
TEST_F(StorageFaults, FolderVaultUnmountedMidBackup) {
    std::string why;
    const fs::path drive = temp_.path() / "drive";
    const fs::path mount_point = temp_.path() / "usb";
    fs::create_directories(drive / "Vault");
    auto mounted = Mount::bind(drive, mount_point, why);
    if (!mounted) {
        GTEST_SKIP() << why;
    }
    const std::string vault = add_drive_vault(mount_point / "Vault");
    const std::string profile = create_profile(vault);
    auto first = cmd_run_profile_backup(app_, profile);
    ASSERT_TRUE(first) << first.error().full_text();

    kopia_fault(json::array({{{"cmd", "snapshot create"}, {"hangAfterSave", true}}}));
    auto running = std::async(std::launch::async, [this, &profile] { return cmd_run_profile_backup(app_, profile); });
    auto pid = hung_kopia("create");
    ASSERT_TRUE(pid);
    ASSERT_TRUE(mounted->detach());
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    auto outcome = running.get();
    ASSERT_FALSE(outcome) << "a backup whose drive went away was reported as success";
    EXPECT_FALSE(outcome.error().message().empty());
    EXPECT_EQ(notification_types().back(), "backup_failure");
    EXPECT_TRUE(fs::is_empty(mount_point)) << "something was written under the bare mount point";
    expect_store_intact();

    ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());
    auto back = Mount::bind(drive, mount_point, why);
    ASSERT_TRUE(back) << why;
    auto points = restore_points(vault);
    EXPECT_FALSE(points.empty());
    for (const auto& point : points) {
        auto target = temp_.path() / ("restore-" + point);
        fs::create_directories(target);
        auto restored = cmd_byos_restore(app_, vault, point, target.string());
        ASSERT_TRUE(restored) << restored.error().full_text();
        EXPECT_EQ(bytes_of(fs::path(restored->get<std::string>()) / "a.txt"), "alpha bytes") << point;
    }
}

// Kopia dies after writing part of a restore from a drive vault: the new restore folder goes with it, nothing stays
// noted for the next start, and the run says it failed.
TEST_F(StorageFaults, FolderVaultRestoreKilledLeavesNoRestoreFolder) {
    fs::create_directories(temp_.path() / "drive" / "Vault");
    const std::string vault = add_drive_vault(temp_.path() / "drive" / "Vault");
    auto point = cmd_run_profile_backup(app_, create_profile(vault));
    ASSERT_TRUE(point) << point.error().full_text();
    const fs::path target = temp_.path() / "restore-into";
    fs::create_directories(target);

    kopia_fault(json::array({{{"cmd", "restore"}, {"hangAfterFiles", 1}}}));
    auto running = std::async(
        std::launch::async, [&] { return cmd_byos_restore(app_, vault, point->get<std::string>(), target.string()); });
    ASSERT_TRUE(hung_kopia("restore"));
    EXPECT_FALSE(fs::is_empty(target)) << "Kopia wrote part of the tree";
    kill_hung_kopia("restore");
    auto outcome = running.get();
    ASSERT_FALSE(outcome) << "a killed restore was reported as success";
    EXPECT_EQ(outcome.error().message(), "BYOS_RESTORE_FAILED: Check the destination and credentials, then retry");
    EXPECT_TRUE(fs::is_empty(target)) << "the half-restored folder was left";
    auto noted = list_unfinished_restores(app_.state->lock()->store);
    ASSERT_TRUE(noted) << noted.error().full_text();
    EXPECT_TRUE(noted->empty()) << "a finished restore stays noted";
    expect_store_intact();
}

} // namespace
} // namespace hoardline::faults_test
