#include "byos/byos_storage.hpp"
#include "byos/restore_point_commands.hpp"
#include "byos/vault_commands.hpp"
#include "byos/vault_keys.hpp"
#include "db/backup_profiles.hpp"
#include "db/fault_hook.hpp"
#include "main/backend.hpp"
#include "operations/backup_context.hpp"
#include "operations/backup_operation.hpp"
#include "operations/backup_operation_registry.hpp"
#include "operations/engine_gates.hpp"
#include "platform/keyring_memory.hpp"
#include "profiles/profile_commands.hpp"
#include "scheduler/profile_run_now.hpp"
#include "scheduler/scheduled_attempt.hpp"
#include "support/testing/file_bytes.hpp"
#include "support/testing/flow_fixture.hpp"
#include "support/testing/lock_watching_keyring.hpp"
#include "support/testing/standin_log.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

namespace hoardline::flows_test {
namespace {

using nlohmann::json;
using test_support::read_bytes;
using test_support::write_bytes;

constexpr const char* BUCKET_HOST = "s3.customer.test";
constexpr const char* BUCKET = "customer-bucket";

// The signed-in account of FlowTest with a keyring in memory, customer-owned vaults on a folder and on a bucket of
// the Kopia stand-in, and the provider check cut short.
class VaultCommands : public FlowTest {
protected:
    void SetUp() override {
        // Has to come first: it prepares the application that gets a new engine on the next line.
        FlowTest::SetUp();
        // Replaces the engine with one that uses the keyring of this fixture, so that tests can
        // look directly at what the commands stored.
        app_.engine = build_engine(BackendSecrets{.keyring = keyring_});
        ::setenv(std::string(kopia_standin::layout::PROVIDER_TEST_MS_ENV).c_str(), "0", 1);
        write_bytes(temp_.path() / "s3" / BUCKET_HOST / BUCKET / kopia_standin::layout::BUCKET_KEYS_FILE,
                    "AKIDCUSTOMER customer-secret\n");
    }

    // Vaults and their keyring entries belong to the user, while profiles belong to an e-mail
    // address together with a service. Looking something up with the other form finds nothing.
    std::string vault_owner() const { return fmt::format("user:{}", account_.user_id); }
    std::string profile_owner() const { return fmt::format("ann@example.com::service:{}", account_.service_id); }

    // Goes through the text form to get a type that the tests can index and compare. The result
    // must hold a value, so callers check for errors first.
    static json as_json(const Result<JsonValue>& value) { return json::parse(value->dump()); }

    // A failed add is recorded as a test failure and yields null; taking a string id from that
    // throws, which ends the test there.
    json add(const NewVault& input) {
        auto added = cmd_byos_add_vault(app_, input);
        EXPECT_TRUE(added) << added.error().full_text();
        return added ? as_json(added) : json();
    }

    NewVault drive_input(const std::filesystem::path& folder) const {
        return NewVault{.label = "USB", .provider = "filesystem", .endpoint = folder.string()};
    }

    // Leaves the prefix out, so it is generated. The same account, endpoint and bucket then give
    // the same prefix each time, which the duplicate check and the joining of an old repository
    // below depend on.
    NewVault bucket_input(std::string secret = "customer-secret") const {
        return NewVault{.label = "Bucket",
                        .provider = "s3",
                        .endpoint = fmt::format("https://{}", BUCKET_HOST),
                        .region = "auto",
                        .bucket = BUCKET,
                        .access_key_id = "AKIDCUSTOMER",
                        .secret_access_key = std::move(secret)};
    }

    // Returns the id of the new profile, or an empty string after recording the failure. The drive
    // test runs with the default retention of 0 and keeps both of its restore points.
    std::string create_profile(const std::string& vault_id, const std::filesystem::path& source,
                               std::int64_t retention = 0) {
        auto made = cmd_create_profile(*app_.state, *app_.engine,
                                       ProfileInput{.name = "Docs to vault",
                                                    .source_path = source.string(),
                                                    .schedule = R"({"times":["12:00"],"intervalDays":1})",
                                                    .retention = retention,
                                                    .vault_id = vault_id});
        EXPECT_TRUE(made) << made.error().full_text();
        return made ? as_json(made)["id"].get<std::string>() : "";
    }

    // Hands the result back unchecked, because several tests want the run to fail and look at its
    // message.
    Result<JsonValue> run_now(const std::string& profile_id) { return cmd_run_profile_backup(app_, profile_id); }

    std::vector<json> restore_points(const std::string& vault_id) {
        auto listed = cmd_byos_list_snapshots(app_, vault_id);
        EXPECT_TRUE(listed) << listed.error().full_text();
        std::vector<json> out;
        for (const auto& entry : as_json(listed)) {
            out.push_back(entry);
        }
        return out;
    }

    // For tests that care about which points are left and not about their order.
    std::set<std::string> restore_point_ids(const std::string& vault_id) {
        std::set<std::string> ids;
        for (const auto& point : restore_points(vault_id)) {
            ids.insert(point["id"]);
        }
        return ids;
    }

    // Returns null when the vault is not listed, which is how the tests recognise a removed one.
    json listed_vault(const std::string& id) {
        auto listed = cmd_byos_list_vaults(*app_.state);
        EXPECT_TRUE(listed) << listed.error().full_text();
        for (const auto& vault : as_json(listed)) {
            if (vault["id"] == id) {
                return vault;
            }
        }
        return json();
    }

    // Reads the row afresh from the store, so the tests see what was saved and not a copy from
    // before the run. The lock is released on return.
    BackupProfile stored_profile(const std::string& id) {
        auto locked = app_.state->lock();
        return load_backup_profile(locked->store, id, profile_owner()).value();
    }

    // Gives nullopt when there is no entry; a keyring that fails would end the test instead.
    std::optional<std::string> stored_keys(const std::string& vault_id) {
        return keyring_->get(byos_credential_entry(vault_owner(), vault_id)).value();
    }

    // Restores the point into a new folder under `target` and checks every byte came back.
    void expect_restored(const std::string& vault_id, const std::string& snapshot_id,
                         const std::filesystem::path& source) {
        auto target = temp_.path() / "restores";
        std::filesystem::create_directories(target);
        auto restored = cmd_byos_restore(app_, vault_id, snapshot_id, target.string());
        ASSERT_TRUE(restored) << restored.error().full_text();
        const std::string folder = restored->get<std::string>();
        // The folder name carries eight digits, six digits and eight hex digits, so two restores
        // into the same target do not have to share a folder.
        EXPECT_TRUE(
            std::regex_match(folder, std::regex(target.string() + "/Hoardline-Restore-\\d{8}-\\d{6}-[0-9a-f]{8}")))
            << folder;
        static_cast<void>(source);
        // Kopia wrote under a hidden name, which alone was noted as unfinished: a finished restore is never taken
        // for an unfinished one.
        std::string written;
        // Goes through the whole log and keeps the last start of a restore, whose final argument
        // is the folder Kopia was told to write to.
        for (const auto& record : test_support::invocation_log_records(temp_.path() / "kopia.log")) {
            const auto args = record["args"].get<std::vector<std::string>>();
            if (record["event"] == "start" && std::ranges::find(args, "restore") != args.end()) {
                written = args.back();
            }
        }
        EXPECT_TRUE(written.starts_with((target / ".hoardline-restore-").string())) << written;
        // The hidden folder must be gone once the restore is done, while the files are found under
        // the visible name.
        EXPECT_FALSE(std::filesystem::exists(written));
        auto root = std::filesystem::path(folder);
        EXPECT_EQ(read_bytes(root / "a.txt"), "alpha bytes");
        // The length is given because the text starts with a zero byte, at which a plain C string
        // would end: 3 control bytes and 4 letters make 7.
        EXPECT_EQ(read_bytes(root / "sub" / "b.bin"), std::string("\0\1\2beta", 7));
    }

    // Shared with the engine, so entries written by a command show up here at once.
    std::shared_ptr<MemorySecretStore> keyring_ = std::make_shared<MemorySecretStore>();
};

// Follows one drive vault through its life: add, back up, restore, lose the drive, find it under
// another path, run on schedule, remove. The steps build on each other, so their order matters.
TEST_F(VaultCommands, DriveVaultFromAddingToRemoving) {
    const auto folder = temp_.path() / "drive" / "Vault";
    std::filesystem::create_directories(folder);
    json vault = add(drive_input(folder));
    const std::string id = vault["id"];
    EXPECT_EQ(vault["provider"], "filesystem");
    EXPECT_EQ(vault["endpoint"], folder.string());
    EXPECT_EQ(vault["available"], true);
    // The owner is kept in the record but does not go out to the user interface.
    EXPECT_FALSE(vault.contains("owner_account"));
    // The marker in the folder is the record's bucket id and a newline; relocating later compares
    // the two.
    EXPECT_EQ(read_bytes(folder / VAULT_MARKER_FILE_NAME), vault["bucket"].get<std::string>() + "\n");
    EXPECT_TRUE(folder_has_kopia_repository(folder));
    EXPECT_EQ(listed_vault(id)["available"], true);
    // The folder now holds a valid marker, so validation alone would accept it. It is refused
    // because a stored vault already has this id.
    EXPECT_EQ(cmd_byos_add_vault(app_, drive_input(folder)).error().message(),
              "This external-drive vault is already connected on this PC. Select it and use Find drive folder if "
              "its drive letter changed");

    const auto source = source_folder();
    const std::string profile = create_profile(id, source);
    auto ran = run_now(profile);
    ASSERT_TRUE(ran) << ran.error().full_text();
    // The run returns the id of the snapshot, and the final event and the restore point must both
    // carry the same one.
    const std::string snapshot = ran->get<std::string>();
    EXPECT_EQ(last_event(),
              (json{{"id", snapshot}, {"stage", "done"}, {"progress", 1.0}, {"message", "BYOS backup complete"}}));
    EXPECT_EQ(notification_types(), std::vector<std::string>{"backup_success"});
    EXPECT_TRUE(stored_profile(profile).plan.last_run.has_value());

    auto points = restore_points(id);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0]["id"], snapshot);
    EXPECT_EQ(points[0]["profileId"], profile);
    EXPECT_EQ(points[0]["trigger"], "manual");
    EXPECT_EQ(points[0]["backupKind"], "files");
    expect_restored(id, snapshot, source);

    // The folder exists before the call, so the refusal is about its place inside the vault and
    // not about a missing folder.
    std::filesystem::create_directories(folder / "Restores");
    EXPECT_EQ(cmd_byos_restore(app_, id, snapshot, (folder / "Restores").string()).error().message(),
              "Choose a restore folder outside the vault's storage folder");
    EXPECT_EQ(cmd_byos_restore(app_, id, "k0123", temp_.path().string()).error().message(),
              "That restore point is not in this destination");
    EXPECT_EQ(cmd_byos_restore(app_, id, snapshot, (temp_.path() / "none").string()).error().message(),
              "Choose an existing restore folder");

    // The drive comes back under another name: the vault is missing until it is pointed at the new folder.
    const auto moved = temp_.path() / "other-drive" / "Vault";
    // Renaming does not create parent folders, so the new one must be there first.
    std::filesystem::create_directories(moved.parent_path());
    std::filesystem::rename(folder, moved);
    EXPECT_EQ(listed_vault(id)["available"], false);
    // The run fails with the message for a missing drive instead of starting a new repository at
    // the old path.
    EXPECT_EQ(run_now(profile).error().message(), EXTERNAL_DRIVE_MISSING);
    // An empty folder would do for a new vault, but relocating needs the marker of this one.
    std::filesystem::create_directories(temp_.path() / "empty");
    EXPECT_EQ(
        cmd_byos_relocate_vault(*app_.state, *app_.engine, id, (temp_.path() / "empty").string()).error().message(),
        "This is not the original vault folder. Choose the folder with its Hoardline vault marker");
    // The slash at the end is dropped before the path is stored, as the next comparison shows.
    auto relocated = cmd_byos_relocate_vault(*app_.state, *app_.engine, id, moved.string() + "/");
    ASSERT_TRUE(relocated) << relocated.error().full_text();
    EXPECT_EQ(as_json(relocated)["endpoint"], moved.string());
    EXPECT_EQ(as_json(relocated)["available"], true);
    // The scheduler reaches the vault through the hooks the engine was built with.
    auto context = [&] {
        // The context is copied out under the lock, which is released before the attempt starts;
        // the run takes the lock itself when it needs it.
        auto locked = app_.state->lock();
        return backup_context(*locked).value();
    }();
    scheduled_profile_attempt(app_, context, stored_profile(profile));
    EXPECT_EQ(stored_profile(profile).plan.schedule_state, "scheduled");
    EXPECT_FALSE(stored_profile(profile).plan.last_error.has_value());
    points = restore_points(id);
    ASSERT_EQ(points.size(), 2u);
    // The manual run came first and is listed first, and each point remembers what started it.
    EXPECT_EQ(points[0]["trigger"].get<std::string>() + "," + points[1]["trigger"].get<std::string>(),
              "manual,scheduled");

    // While a profile points at the vault, removing it is refused, since the profile would be left
    // without a destination.
    EXPECT_EQ(cmd_byos_remove_vault(*app_.state, *app_.engine, id).error().message(),
              "Move or delete profiles using this destination first");
    // The last argument decides about the stored restore points: false here, while the bucket test
    // passes true and finds them gone.
    ASSERT_TRUE(cmd_delete_profile(app_, profile, false));
    ASSERT_TRUE(cmd_byos_remove_vault(*app_.state, *app_.engine, id));
    EXPECT_EQ(listed_vault(id), json());
    // Removing forgets the vault on this PC but leaves the files on the drive, so the folder can
    // be added again later.
    EXPECT_TRUE(std::filesystem::exists(moved / VAULT_MARKER_FILE_NAME));
}

// Each thing wrong with a drive vault's run reaches the scheduler as its kind, which alone gives the stored code.
TEST_F(VaultCommands, AScheduledRunIntoADriveVaultStoresTheCodeOfWhatIsWrong) {
    const auto folder = temp_.path() / "drive" / "Vault";
    std::filesystem::create_directories(folder);
    const std::string id = add(drive_input(folder))["id"];
    const auto source = source_folder();
    const std::string profile = create_profile(id, source);
    const auto marker = folder / VAULT_MARKER_FILE_NAME;
    // Moving this one file away makes the folder look like a vault that has lost its repository,
    // though its marker is still right.
    const auto repository = folder / kopia_standin::layout::FORMAT_FILE;
    // One parking place is enough because the faults are made and undone one after another. It
    // lies in the same temporary folder, so a plain rename can reach it.
    const auto parked = temp_.path() / "parked";
    const auto context = [&] {
        auto locked = app_.state->lock();
        return backup_context(*locked).value();
    }();
    struct Fault {
        const char* name;
        // What is taken away for the duration of the fault; the step after it may put something
        // else in its place.
        std::filesystem::path moved;
        std::function<void()> then;
        std::string code;
    };
    // A foreign marker and a missing repository give the same code, as in both cases the folder is
    // there but is not the expected vault. The foreign marker is a well-formed id, so it fails for
    // being a different one and not for being unreadable.
    const std::vector<Fault> faults{
        {"the drive is gone", folder, [] {}, "external_drive_missing"},
        {"the folder is another vault's", marker,
         [&] { write_bytes(marker, "123e4567-e89b-42d3-a456-426614174000\n"); }, "external_vault_mismatch"},
        {"the repository is gone", repository, [] {}, "external_vault_mismatch"},
        {"the source is gone", source, [] {}, "source_missing"},
    };
    for (const Fault& fault : faults) {
        std::filesystem::rename(fault.moved, parked);
        // Runs after the move, otherwise the new marker would be the one that gets parked and the
        // real one would be lost.
        fault.then();
        scheduled_profile_attempt(app_, context, stored_profile(profile));
        // Read again after the attempt, since the profile passed in is the copy from before it.
        const BackupProfile after = stored_profile(profile);
        EXPECT_EQ(after.plan.last_error_code, fault.code) << fault.name;
        EXPECT_EQ(after.plan.schedule_state, "needs_attention") << fault.name;
        // Clears away what stands in the old place, such as the foreign marker, so that the
        // original can return. Where nothing is there, remove_all does nothing.
        std::filesystem::remove_all(fault.moved);
        std::filesystem::rename(parked, fault.moved);
    }
    // With everything back in place a normal run must succeed, which shows that the faults left no
    // lasting damage and that the state does not stay at needs_attention.
    scheduled_profile_attempt(app_, context, stored_profile(profile));
    EXPECT_EQ(stored_profile(profile).plan.schedule_state, "scheduled");
}

// Follows the keys of a bucket vault: they are kept when adding works, are absent after a failure
// and from the row, and go when the vault is removed.
TEST_F(VaultCommands, BucketVaultKeepsItsKeysInTheKeyringOnly) {
    // The keys are tried before they are kept, so a wrong secret leaves no entry in the keyring.
    EXPECT_EQ(cmd_byos_add_vault(app_, bucket_input("wrong-secret")).error().message(), BYOS_CREDENTIALS_INVALID);
    EXPECT_TRUE(keyring_->entries().empty());
    // The row cannot be stored (the count's prepare and step, then the insert's prepare and its failing step):
    // the keys just kept go again.
    app_.state->lock()->store.set_fault_hook(std::make_shared<FaultHook>(4));
    EXPECT_TRUE(
        cmd_byos_add_vault(app_, bucket_input()).error().message().starts_with("Could not save the destination: "));
    // Taken out again before the next command, which needs a working store.
    app_.state->lock()->store.set_fault_hook(nullptr);
    EXPECT_TRUE(keyring_->entries().empty());

    json vault = add(bucket_input());
    const std::string id = vault["id"];
    // Whether a bucket can be reached is not known from the record, so the field is left out
    // instead of being sent as false.
    EXPECT_FALSE(vault.contains("available"));
    EXPECT_EQ(vault["endpoint"], "https://s3.customer.test");
    EXPECT_TRUE(vault["prefix"].get<std::string>().starts_with("hoardline/"));
    EXPECT_EQ(stored_keys(id), R"({"access_key_id":"AKIDCUSTOMER","secret_access_key":"customer-secret"})");
    {
        // The block ends the statement and gives the lock back before the next command asks for
        // it.
        auto locked = app_.state->lock();
        auto rows = locked->store.prepare("SELECT * FROM byos_vaults");
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->step().value(), Step::Row);
        // Looks for the secret in columns 0 to 8. A column added to the table beyond these is
        // searched only if the bound grows with it.
        for (int column = 0; column < 9; ++column) {
            EXPECT_EQ(rows->text(column).value().find("customer-secret"), std::string::npos);
        }
    }
    // The same bucket under another provider name is still the same place, because the endpoint,
    // bucket and prefix decide and not the label of the provider.
    NewVault again = bucket_input();
    again.provider = "r2";
    EXPECT_EQ(cmd_byos_add_vault(app_, again).error().message(),
              "This bucket and prefix are already connected on this PC");

    const auto source = source_folder();
    const std::string profile = create_profile(id, source);
    auto ran = run_now(profile);
    ASSERT_TRUE(ran) << ran.error().full_text();
    auto points = restore_points(id);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0]["id"], ran->get<std::string>());
    // A bucket has no folder to look for, so the call is refused before the given path matters.
    EXPECT_EQ(cmd_byos_relocate_vault(*app_.state, *app_.engine, id, temp_.path().string()).error().message(),
              "Only external-drive vaults can be relocated");

    // With true, the profile's restore points are deleted too, which the last check of this test
    // relies on.
    ASSERT_TRUE(cmd_delete_profile(app_, profile, true));
    ASSERT_TRUE(cmd_byos_remove_vault(*app_.state, *app_.engine, id));
    EXPECT_EQ(stored_keys(id), std::nullopt);
    // Removing left the repository in the bucket: adding it again joins it, and the deleted profile's point is gone.
    json back = add(bucket_input());
    // The prefix is generated from the same account, endpoint and bucket, so it leads back to the
    // repository left in place.
    EXPECT_EQ(back["prefix"], vault["prefix"]);
    EXPECT_TRUE(restore_points(back["id"]).empty());
}

// Kopia drops trailing zeros of a start time's fraction, so "…:01Z" is earlier than "…:01.5Z" though it sorts after
// it as text: retention keeps the restore points that started last.
TEST_F(VaultCommands, RetentionKeepsTheRestorePointsThatStartedLast) {
    const auto folder = temp_.path() / "drive" / "Vault";
    std::filesystem::create_directories(folder);
    const std::string id = add(drive_input(folder))["id"];
    const std::string profile = create_profile(id, source_folder(), 2);
    // Two runs fill the retention of 2, so the third must push one point out.
    const std::string older = run_now(profile)->get<std::string>();
    const std::string newer = run_now(profile)->get<std::string>();
    auto set_start = [&](const std::string& snapshot, const char* start) {
        auto path = folder / std::string(kopia_standin::layout::SNAPSHOT_DIR) / (snapshot + ".json");
        json manifest = json::parse(read_bytes(path));
        manifest["startTime"] = start;
        write_bytes(path, manifest.dump());
    };
    set_start(older, "2026-01-01T10:00:01Z");
    // As text, "." sorts before "Z", so a plain comparison would take this later point for the
    // earlier one and drop it. Read as times, 1.5 seconds comes after 1 second, and the other
    // point goes.
    set_start(newer, "2026-01-01T10:00:01.5Z");
    // Keeps its real start time, which is later than both of the times set above.
    const std::string latest = run_now(profile)->get<std::string>();
    EXPECT_EQ(restore_point_ids(id), (std::set<std::string>{newer, latest}));
}

// Kopia saves the snapshot, prints it, and then exits 1 for the file it could not read: the run fails, and that
// half restore point neither stays in the vault nor counts for retention.
TEST_F(VaultCommands, ASnapshotKopiaSavedBeforeFailingIsRemoved) {
    const auto folder = temp_.path() / "drive" / "Vault";
    std::filesystem::create_directories(folder);
    const std::string id = add(drive_input(folder))["id"];
    const std::string profile = create_profile(id, source_folder(), 2);
    const std::string first = run_now(profile)->get<std::string>();

    kopia_fault(json::array({{{"cmd", "snapshot create"}, {"unreadable", "b.bin"}}}));
    auto failed = run_now(profile);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message().starts_with("BYOS_BACKUP_FAILED: Kopia backup failed: Found 1 fatal error(s)"))
        << failed.error().message();
    // The list comes from the repository itself, so a half point that was merely hidden from the
    // failed run's result would show up here.
    EXPECT_EQ(restore_point_ids(id), std::set<std::string>{first});

    ::unsetenv(std::string(kopia_standin::layout::FAULT_ENV).c_str());
    // Retention is 2: if the failed run had counted, this third run would have pushed the first
    // point out.
    const std::string latest = run_now(profile)->get<std::string>();
    EXPECT_EQ(restore_point_ids(id), (std::set<std::string>{first, latest}));
}

// The keyring may ask the user to unlock it and wait for as long as they take: removing a vault never calls it
// under the application state's lock.
TEST_F(VaultCommands, RemovingABucketVaultCallsTheKeyringOutsideTheStateLock) {
    // The engine is rebuilt around this keyring before the vault is added, so that adding and
    // removing work with the same entries.
    auto watching = std::make_shared<test_support::LockWatchingKeyring>();
    app_.engine = build_engine(BackendSecrets{.keyring = watching});
    const std::string id = add(bucket_input())["id"];
    // Watching starts after the add, so only the calls made from here on are judged.
    watching->watch(*app_.state);
    ASSERT_TRUE(cmd_byos_remove_vault(*app_.state, *app_.engine, id));
    EXPECT_TRUE(listed_vault(id).is_null());
    // Guards the next check, which would also pass if the keyring had not been called at all.
    EXPECT_GT(watching->watched_calls(), 0);
    EXPECT_EQ(watching->calls_under_lock(), std::vector<std::string>{});
}

// A run stopped by sign-out gives its engine permit back before it is marked finished, so the sign-out woken by
// that mark finds the engine free.
TEST_F(VaultCommands, AStoppedRunFreesTheEngineBeforeItIsMarkedFinished) {
    const auto folder = temp_.path() / "drive" / "Vault";
    std::filesystem::create_directories(folder);
    const std::string profile = create_profile(add(drive_input(folder))["id"], source_folder());
    // Kopia starts and then does not end by itself, so the run is surely still going when it is
    // cancelled.
    kopia_fault(json::array({{{"cmd", "snapshot create"}, {"hang", true}, {"stderr", "scanning\n"}}}));
    // Counted beforehand because adding the vault may already have run a create command of its
    // own.
    const std::size_t created_before = kopia_runs("create");
    std::optional<Result<JsonValue>> ran;
    // The command blocks until the run ends, so it gets a thread of its own while the test watches
    // and cancels.
    std::thread run([&] { ran = run_now(profile); });
    BackupOperationPtr operation;
    ASSERT_TRUE(test_support::eventually([&] {
        // The registry is shared with the run's thread, so it is read under its mutex. The pointer
        // copied out keeps the operation alive after the run has left the registry.
        std::lock_guard lock(app_.engine->operations->mutex);
        if (!app_.engine->operations->operations.empty()) {
            operation = app_.engine->operations->operations.begin()->second;
        }
        // Both must hold: the operation is registered, and Kopia has really started, so that the
        // cancel meets a running process.
        return operation && kopia_runs("create") > created_before;
    }));
    ASSERT_TRUE(cancel_operation_for_sign_out(*operation));
    {
        // Held, the run cannot be marked finished: what it holds then is what a woken sign-out would find.
        std::lock_guard held(operation->state_mutex);
        // Exclusive use is granted only when no one else holds a permit. The one obtained by the
        // probe is given back at once, as it is not kept.
        EXPECT_TRUE(test_support::eventually([&] { return try_engine_exclusive(*app_.engine->lock).has_value(); }))
            << "the run still held its engine permit when it was about to be marked finished";
    }
    // Comes after the block above: joining while holding the state mutex would wait forever for a
    // run that needs it to finish.
    run.join();
    ASSERT_TRUE(ran && !*ran);
    EXPECT_TRUE(operation_finished(*operation));
}

// The managed run asks the service for the profile's folder; an edit saved while it waits survives the run.
TEST_F(VaultCommands, ManagedRunNowWritesOnlyTheFolderAndItsRunColumns) {
    // No vault id is given, so the profile backs up to the managed service and not to
    // customer-owned storage.
    auto made =
        cmd_create_profile(*app_.state, *app_.engine,
                           ProfileInput{.name = "Docs", .source_path = source_folder().string(), .retention = 0});
    ASSERT_TRUE(made) << made.error().full_text();
    const std::string profile = as_json(made)["id"];
    // Drops requests made while creating the profile, so that the thread below reacts to the one
    // sent by the run.
    fake_->clear_requests();
    // The delay of 1.5 seconds holds the run at the point where it has read the profile but not
    // yet written to it, which is when the edit has to land.
    fake_->script_route(
        "POST", "/backup/profile-folders",
        fake::RouteScript{.status = 200, .body = R"({"folder":"/Moved"})", .delay = std::chrono::milliseconds(1500)});
    std::thread edit([&] {
        ASSERT_TRUE(
            test_support::eventually([&] { return !fake_->requests("POST", "/backup/profile-folders").empty(); }));
        // Also shows that the run does not hold the state lock while it waits for the service;
        // otherwise the edit would come too late.
        auto locked = app_.state->lock();
        ASSERT_TRUE(
            locked->store.run("UPDATE backup_profiles SET name = 'Renamed', retention = 7 WHERE id = ?1", {profile}));
    });
    auto ran = run_now(profile);
    // The edit must be finished before the row is checked.
    edit.join();
    ASSERT_TRUE(ran) << ran.error().full_text();
    const BackupProfile stored = stored_profile(profile);
    // Had the run written back the whole profile it read at its start, the name would be "Docs"
    // and the retention 0 again.
    EXPECT_EQ(stored.name, "Renamed");
    EXPECT_EQ(stored.plan.retention, 7);
    EXPECT_EQ(stored.plan.folder, "/Moved");
    EXPECT_TRUE(stored.plan.last_run.has_value());
}

// Relocating and removing need the engine to themselves; adding and reading restore points only share it.
TEST_F(VaultCommands, EngineGates) {
    const std::string busy =
        "The engine is busy with maintenance, an account change, or an update; try again when it finishes";
    const std::string running = "A backup, restore, deletion, or maintenance task is still running";
    {
        // Stands for a running backup: a shared permit, with which other shared work can go on but
        // exclusive work cannot.
        auto shared = try_engine_work(*app_.engine->lock);
        ASSERT_TRUE(shared);
        // The id does not exist, yet the answer is about the engine, so the gate comes before the
        // vault is looked up.
        EXPECT_EQ(cmd_byos_relocate_vault(*app_.state, *app_.engine, "any", "/").error().message(), running);
        EXPECT_EQ(cmd_byos_remove_vault(*app_.state, *app_.engine, "any").error().message(), running);
    }
    // Possible only because the block above has given its shared permit back.
    auto exclusive = try_engine_exclusive(*app_.engine->lock);
    ASSERT_TRUE(exclusive);
    EXPECT_EQ(cmd_byos_add_vault(app_, bucket_input()).error().message(), busy);
    // The refusal comes before the keyring and Kopia are touched, so there is nothing to undo.
    EXPECT_TRUE(keyring_->entries().empty());
    EXPECT_EQ(test_support::invocation_log_records(temp_.path() / "kopia.log").size(), 0u);
    // Listing looks for the vault before it asks for the engine, so an unknown id is reported as
    // such even while the engine is taken.
    EXPECT_EQ(cmd_byos_list_snapshots(app_, "no-such-vault").error().message(), std::string(VAULT_NOT_CONNECTED));
}

// Starts signed in with an unknown profile and then takes the key away, to show that a missing
// profile and a missing sign-in give different messages.
TEST_F(VaultCommands, SignedOutCallsAreRefused) {
    EXPECT_EQ(run_now("no-such-profile").error().message(), "Profile is not available for the signed-in account");
    // A run refused before it starts sends no notification of a failed backup.
    EXPECT_TRUE(notification_types().empty());
    {
        auto locked = app_.state->lock();
        // Without the master key the commands treat the account as signed out. The block gives the
        // lock back before they are called.
        locked->master_key.reset();
    }
    EXPECT_EQ(cmd_byos_list_vaults(*app_.state).error().message(), "Sign in first");
    EXPECT_EQ(cmd_byos_add_vault(app_, bucket_input()).error().message(),
              "Sign in and unlock your account before opening customer-owned storage");
    // The id is unknown here as well, but the sign-in is checked first, so the message differs
    // from the one at the top of this test.
    EXPECT_EQ(run_now("any").error().message(), "Sign in before running a backup profile");
}

} // namespace
} // namespace hoardline::flows_test
