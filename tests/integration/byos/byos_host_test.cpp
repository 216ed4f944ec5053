/*
 * Drives vaults that the customer owns, one in a folder and one in an S3 bucket, through a running
 * host's commands, and checks the answers along with what is left on disk and in the keyring.
 * Suite set-up starts the fake service, writes the bucket's key file and then signs the host in.
 * Both tests use that one host through shared_, so profiles or keyring items left by one are seen
 * by the other. The fixture's helpers send single commands; those that unwrap a result record a
 * failure without ending the test and hand back an empty value.
 */
#include "fake_service/fake_service.hpp"
#include "support/kopia_standin/layout.hpp"
#include "support/testhost/host_client.hpp"
#include "support/testhost/road_commands.hpp"
#include "support/testhost/standin_host.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/signed_in_host.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <httplib.h>
#include <memory>
#include <string>
#include <sys/mount.h>
#include <vector>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
namespace layout = kopia_standin::layout;
using Json = test_support::HostJson;
using test_support::read_bytes;
using test_support::write_bytes;

constexpr const char* EMAIL = "owner@example.com";
constexpr const char* PASSWORD = "own storage please";
constexpr const char* BUCKET_HOST = "s3.customer.test";
constexpr const char* BUCKET = "customer-bucket";

// What `secret-tool search --all` lists of the program's bucket keys: the account attribute of every item of the
// service "Hoardline BYOS" in the session's keyring.
std::vector<std::string> keyring_accounts() {
    // Standard error is folded into the pipe so that attribute lines are found whichever stream
    // the tool prints them on.
    const std::string command = std::string(HOARDLINE_SECRET_TOOL) + " search --all service 'Hoardline BYOS' 2>&1";
    // The deleter reaps the child on any way out. A failed popen leaves a null pointer, which the
    // loop tests, and the list stays empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<std::string> accounts;
    char line[1024];
    while (pipe && std::fgets(line, sizeof line, pipe.get()) != nullptr) {
        std::string text(line);
        const std::string key = "attribute.account = ";
        if (text.starts_with(key)) {
            // The key is 20 characters long. For "attribute.account = ab" and a newline, the last
            // character that is no newline is at 21, so 21 + 1 - 20 = 2 characters are kept.
            accounts.push_back(text.substr(key.size(), text.find_last_not_of('\n') + 1 - key.size()));
        }
    }
    return accounts;
}

// One host for the suite, signed in against the fake service in this process, with its keys in the session's
// gnome-keyring and the Kopia stand-in as its Kopia.
class CustomerVaultsThroughHost : public testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the host has to live in a static
    // member. SetUpTestSuite creates it and TearDownTestSuite deletes it.
    static inline test_support::SignedInHost* shared_ = nullptr;

    static void SetUpTestSuite() {
        shared_ = new test_support::SignedInHost(EMAIL, PASSWORD);
        // A fatal failure here returns before the host is started, which is why SetUp looks at
        // host_ before each test.
        ASSERT_NO_FATAL_FAILURE(shared_->start_service({}));
        write_bytes(test_support::standin_s3_root(root()) / BUCKET_HOST / BUCKET / layout::BUCKET_KEYS_FILE,
                    "AKIDCUSTOMER customer-secret\n");
        // The clock starts at 08:00 UTC, one hour before the 09:00 schedule that the
        // unplugged-drive test gives its profile.
        shared_->start_signed_in({.time_zone = "UTC",
                                  .keyring = "system",
                                  .manual_clock = "2026-06-01T08:00:00+00:00",
                                  .extra_env = {{std::string(layout::PROVIDER_TEST_MS_ENV), "0"}}});
    }

    static void TearDownTestSuite() {
        shared_->stop_host();
        delete shared_;
        shared_ = nullptr;
    }

    void SetUp() override {
        if (!shared_->host_) {
            GTEST_SKIP() << "the host did not start";
        }
    }

    static Result<Json> invoke_ok(std::string_view command, const Json& args) {
        return shared_->invoke_ok(command, args);
    }

    // There are two layers: the outer result says whether the host answered, the inner one whether
    // the command succeeded. An empty string comes back unless the command itself failed, so
    // comparing it with an expected message fails too.
    static std::string error_of(std::string_view command, const Json& args) {
        auto outcome = test_support::invoke_command(*shared_->host_, command, args);
        EXPECT_TRUE(outcome) << outcome.error().full_text();
        EXPECT_FALSE(outcome && *outcome) << command << " succeeded";
        return outcome && !*outcome ? outcome->error() : "";
    }

    static fs::path root() { return shared_->folder_.path(); }

    static fs::path make_source(const std::string& name) {
        const fs::path source = root() / "sources" / name;
        fs::create_directories(source / "sub");
        write_bytes(source / "a.txt", "alpha of " + name);
        // The length is given because the literal starts with a zero byte, where a plain C string
        // would end. It counts 3 control bytes, the 4 letters of beta and 0xff.
        write_bytes(source / "sub" / "b.bin", std::string("\0\1\2beta\xff", 8));
        return source;
    }

    static Json add_vault(const Json& input) {
        auto added = invoke_ok("cmd_byos_add_vault", {{"input", input}});
        EXPECT_TRUE(added) << added.error().full_text();
        // On failure this is a null value, for which contains("id") is false, so the tests stop at
        // their own assertion.
        return added.value_or(Json());
    }

    static Json drive_input(const fs::path& folder) { return test_support::folder_vault_input(folder); }

    static std::string create_profile(const std::string& vault_id, const fs::path& source,
                                      const Json& schedule = nullptr) {
        auto made = invoke_ok("cmd_create_profile", test_support::backup_profile_args(vault_id, source, schedule));
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? (*made)["id"].get<std::string>() : "";
    }

    static std::string run_now(const std::string& profile_id) {
        auto ran = invoke_ok("cmd_run_profile_backup", {{"profileId", profile_id}});
        EXPECT_TRUE(ran) << ran.error().full_text();
        return ran ? ran->get<std::string>() : "";
    }

    static Json listed_vault(const std::string& id) { return test_support::listed_vault(*shared_->host_, id); }

    // Lists the vault's restore points, expects exactly `snapshot`, restores it and compares every byte.
    static void expect_round_trip(const std::string& vault_id, const std::string& snapshot, const fs::path& source) {
        auto points = invoke_ok("cmd_byos_list_snapshots", {{"vaultId", vault_id}});
        ASSERT_TRUE(points) << points.error().full_text();
        ASSERT_EQ(points->size(), 1u);
        EXPECT_EQ((*points)[0]["id"], snapshot);
        EXPECT_EQ((*points)[0]["trigger"], "manual");
        const fs::path target = root() / "restores";
        fs::create_directories(target);
        auto restored = invoke_ok("cmd_byos_restore",
                                  {{"vaultId", vault_id}, {"snapshotId", snapshot}, {"targetPath", target.string()}});
        ASSERT_TRUE(restored) << restored.error().full_text();
        // The command answers with the folder it made inside the target, so two round trips can
        // share the "restores" folder.
        const fs::path folder = restored->get<std::string>();
        EXPECT_EQ(folder.parent_path(), target);
        EXPECT_TRUE(folder.filename().string().starts_with("Hoardline-Restore-")) << folder;
        EXPECT_EQ(read_bytes(folder / "a.txt"), read_bytes(source / "a.txt"));
        EXPECT_EQ(read_bytes(folder / "sub" / "b.bin"), read_bytes(source / "sub" / "b.bin"));
    }
};

TEST_F(CustomerVaultsThroughHost, FolderAndBucketVaultsFromAddingToRemoving) {
    const fs::path folder = root() / "drive-a" / "Vault";
    fs::create_directories(folder);
    const Json drive = add_vault(drive_input(folder));
    const Json bucket = add_vault({{"label", "Bucket"},
                                   {"provider", "s3"},
                                   {"endpoint", std::string("https://") + BUCKET_HOST},
                                   {"region", "auto"},
                                   {"bucket", BUCKET},
                                   {"prefix", "office/pc1"},
                                   {"accessKeyId", "AKIDCUSTOMER"},
                                   {"secretAccessKey", "customer-secret"}});
    ASSERT_TRUE(drive.contains("id") && bucket.contains("id"));
    const std::string drive_id = drive["id"];
    const std::string bucket_id = bucket["id"];
    EXPECT_EQ(bucket["prefix"], "office/pc1/");
    auto accounts = keyring_accounts();
    // Two vaults exist but one item is expected: the folder vault has no access keys to store.
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_TRUE(accounts[0].ends_with("-" + bucket_id)) << accounts[0];
    // The account is 24 characters, a dash and the vault id; the content of the first 24 is not
    // checked.
    EXPECT_EQ(accounts[0].size(), 24 + 1 + bucket_id.size());

    const fs::path drive_source = make_source("ForDrive");
    const fs::path bucket_source = make_source("ForBucket");
    const std::string drive_profile = create_profile(drive_id, drive_source);
    const std::string bucket_profile = create_profile(bucket_id, bucket_source);
    expect_round_trip(drive_id, run_now(drive_profile), drive_source);
    expect_round_trip(bucket_id, run_now(bucket_profile), bucket_source);

    // The drive's folder moved: the vault follows it once pointed at it.
    const fs::path moved = root() / "drive-b" / "Vault";
    // Only the parent is made, since the rename itself puts the Vault folder in place.
    fs::create_directories(moved.parent_path());
    fs::rename(folder, moved);
    EXPECT_EQ(listed_vault(drive_id)["available"], false);
    auto relocated = invoke_ok("cmd_byos_relocate_vault", {{"vaultId", drive_id}, {"folderPath", moved.string()}});
    ASSERT_TRUE(relocated) << relocated.error().full_text();
    EXPECT_EQ((*relocated)["endpoint"], moved.string());
    EXPECT_EQ(listed_vault(drive_id)["available"], true);

    // Both vaults are still used by a profile, so removal has to be refused. Deleting the profiles
    // next is what lets the same command succeed.
    for (const std::string& id : {drive_id, bucket_id}) {
        EXPECT_EQ(error_of("cmd_byos_remove_vault", {{"vaultId", id}}),
                  "Move or delete profiles using this destination first");
    }
    for (const std::string& id : {drive_profile, bucket_profile}) {
        ASSERT_TRUE(invoke_ok("cmd_delete_profile", {{"id", id}, {"deleteBackups", false}}));
    }
    for (const std::string& id : {drive_id, bucket_id}) {
        ASSERT_TRUE(invoke_ok("cmd_byos_remove_vault", {{"vaultId", id}}));
        EXPECT_EQ(listed_vault(id), Json());
    }
    // Removing takes the bucket's keys out of the keyring but leaves the folder vault's files
    // where they are, marker file included.
    EXPECT_TRUE(keyring_accounts().empty());
    EXPECT_TRUE(fs::exists(moved / ".hoardline-vault-id"));
}

// A drive unplugged under a vault: every use answers EXTERNAL_DRIVE_MISSING and nothing lands in the empty
// mount-point folder left behind.
TEST_F(CustomerVaultsThroughHost, UnmountedDriveIsMissingAndNothingIsWrittenUnderItsMountPoint) {
    const fs::path mount_point = root() / "usb";
    fs::create_directories(mount_point);
    // Mounting needs privileges that an ordinary test run may lack, so the test is skipped and not
    // failed.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=16m") != 0) {
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    // Unmounts on demand in the middle of the test, and from the destructor when an ASSERT returns
    // early. If umount2 fails, mounted stays true and the destructor tries again.
    struct Unmount {
        fs::path at;
        bool mounted = true;
        void now() {
            if (mounted) {
                // MNT_DETACH takes the mount out of the tree at once, even while something still
                // holds a file on it open.
                mounted = ::umount2(at.c_str(), MNT_DETACH) != 0;
            }
        }
        ~Unmount() { now(); }
    } unmount{mount_point};

    EXPECT_EQ(error_of("cmd_byos_add_vault", {{"input", drive_input(mount_point)}}),
              "Choose a dedicated folder inside the drive, not the drive root");
    const fs::path folder = mount_point / "Vault";
    fs::create_directories(folder);
    const Json vault = add_vault(drive_input(folder));
    ASSERT_TRUE(vault.contains("id"));
    const std::string id = vault["id"];
    const fs::path source = make_source("OnUsb");
    // The literal becomes a JSON string holding the schedule's text; nothing here parses it into
    // an object.
    const std::string profile = create_profile(id, source, R"({"times":["09:00"],"intervalDays":1})");
    EXPECT_FALSE(run_now(profile).empty());

    unmount.now();
    // Were the drive still mounted, the errors expected below would not come from its absence.
    ASSERT_FALSE(unmount.mounted);
    const std::string missing = "EXTERNAL_DRIVE_MISSING: Connect the drive containing this vault and retry";
    EXPECT_EQ(error_of("cmd_run_profile_backup", {{"profileId", profile}}), missing);
    EXPECT_EQ(error_of("cmd_byos_list_snapshots", {{"vaultId", id}}), missing);
    EXPECT_EQ(listed_vault(id)["available"], false);

    // Its scheduled run fails the same way and is not retried: the drive has to come back first.
    httplib::Client client(shared_->host_->host(), shared_->host_->port());
    client.set_read_timeout(std::chrono::seconds(300));
    auto ticked =
        client.Post("/clock", {{"x-test-token", shared_->host_->token()}}, R"({"advance_s":7200})", "application/json");
    ASSERT_TRUE(ticked && ticked->status == 200) << (ticked ? ticked->body : "no answer");
    auto profiles = invoke_ok("cmd_list_profiles", Json::object());
    ASSERT_TRUE(profiles) << profiles.error().full_text();
    // One profile is expected in the whole host, which relies on the other test deleting its own
    // two.
    ASSERT_EQ(profiles->size(), 1u);
    EXPECT_EQ((*profiles)[0]["last_error_code"], "external_drive_missing");
    EXPECT_EQ((*profiles)[0]["schedule_state"], "needs_attention");
    EXPECT_EQ((*profiles)[0]["last_error"], missing);
    // With the tmpfs gone this path is the bare folder beneath it, so anything written after the
    // unmount would show up here.
    EXPECT_TRUE(fs::is_empty(mount_point));
}

} // namespace
} // namespace hoardline
