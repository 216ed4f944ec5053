/*
 * Carries out the commands that list, create, edit, delete and claim backup profiles. The state
 * lock is held for reading and writing the store and released before the service or a vault hook
 * is called, so commands copy out the owner or a cloned client first. A profile without a vault id
 * has a folder at the service; one with a vault id relies on the installed hooks instead. Commands
 * that change stored profiles finish by syncing the schedules, after their lock has been released.
 */
#include "profiles/profile_commands.hpp"

#include "api/catalogue_requests.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "db/backup_profiles.hpp"
#include "db/transaction.hpp"
#include "maintenance/snapshot_pruning.hpp"
#include "operations/engine_gates.hpp"
#include "profiles/next_run.hpp"
#include "profiles/schedule_parts.hpp"
#include "profiles/schedule_reports.hpp"
#include "records/backup_profile_json.hpp"
#include "runtime/engine_lock.hpp"
#include "state/app_state.hpp"

namespace hoardline {
namespace {

constexpr std::size_t PROFILE_NAME_LIMIT_BYTES = 80;

// The limit applies to the trimmed name and counts bytes, so forty two-byte letters fill it. A
// name of nothing but white space is refused as empty.
Result<std::string> backup_profile_name(std::string_view given) {
    std::string name(trim_unicode(given));
    if (name.empty() || name.size() > PROFILE_NAME_LIMIT_BYTES) {
        return fail(std::string(PROFILE_NAME_RULE));
    }
    return name;
}

// An engine without hooks and a hook set without this function both give the same "not connected"
// error, so the empty std::function is never called.
Status check_customer_vault(AppStateWrapper& state, const Engine& engine, const std::string& vault_id) {
    const CustomerVaultHooks hooks =
        engine.customer_vault_hooks ? engine.customer_vault_hooks->installed() : CustomerVaultHooks{};
    if (!hooks.check_vault) {
        return fail(std::string(VAULT_NOT_CONNECTED));
    }
    return hooks.check_vault(state, vault_id);
}

// Time and zone come from the engine's schedule parts, not straight from the system clock.
// `engine.schedules` must be set, as it is dereferenced unchecked.
std::optional<std::string> profile_next_run(const Engine& engine, const std::optional<std::string>& schedule) {
    const ScheduleParts& parts = *engine.schedules;
    return next_scheduled_run(schedule, parts.now(), parts.zone());
}

JsonValue profile_list(const std::vector<BackupProfile>& profiles) {
    JsonValue list = JsonValue::array();
    for (const BackupProfile& profile : profiles) {
        list.push_back(backup_profile_to_json(profile));
    }
    return list;
}

} // namespace

Result<JsonValue> cmd_list_profiles(AppStateWrapper& state, const Engine& engine) {
    std::vector<BackupProfile> profiles;
    std::optional<ApiClient> client;
    std::string owner;
    {
        // Everything the loop below needs is copied out in this block, so other users of the state
        // need not wait while the service answers.
        auto locked = state.lock();
        auto key = state_owner_key(*locked);
        if (!key) {
            return fail("Sign in before listing backup profiles");
        }
        owner = std::move(*key);
        auto listed = list_backup_profiles(locked->store, owner);
        if (!listed) {
            return fail(std::move(listed.error()));
        }
        profiles = std::move(*listed);
        client = clone_api_client(locked->api_client);
    }
    for (BackupProfile& profile : profiles) {
        if (profile.vault_id) {
            continue;
        }
        auto folder = api_organize_profile_folder(*client, profile.id, profile.name);
        // A failed call leaves the stored folder in place and the listing goes on, so one
        // unanswered request does not hide the profiles. An unchanged folder costs no write.
        if (!folder || *folder == profile.plan.folder) {
            continue;
        }
        profile.plan.folder = std::move(*folder);
        auto locked = state.lock();
        // Only the folder: a scheduled run may have recorded its results during the wait.
        if (Status written = update_profile_folder(locked->store, profile.id, owner, profile.plan.folder); !written) {
            return fail(std::move(written.error()));
        }
    }
    // Uses the list in memory, which already holds the folders updated above.
    publish_schedules_for_state(state, schedule_reporting(engine), profiles);
    return profile_list(profiles);
}

Result<JsonValue> cmd_create_profile(AppStateWrapper& state, const Engine& engine, const ProfileInput& input) {
    std::string owner;
    std::optional<ApiClient> client;
    {
        // The account is settled here once; the profile is stored under this owner even though the
        // lock is given up in between.
        auto locked = state.lock();
        auto key = state_owner_key(*locked);
        if (!key) {
            return fail("Sign in before creating a backup profile");
        }
        owner = std::move(*key);
        client = clone_api_client(locked->api_client);
    }
    auto name = backup_profile_name(input.name);
    if (!name) {
        return fail(std::move(name.error()));
    }
    // The id has to exist before the folder is requested, because the service call takes it along
    // with the name.
    auto id = new_uuid_v4();
    if (!id) {
        return fail(std::move(id.error()));
    }
    // The folder "/" is a starting value: a managed profile gets the service's answer below, while
    // one with a vault keeps it. Without a schedule next_run stays empty.
    BackupProfile profile{.id = std::move(*id),
                          .owner_account = owner,
                          .name = std::move(*name),
                          .source_path = input.source_path,
                          .plan = {.schedule = input.schedule,
                                   .retention = input.retention,
                                   .folder = "/",
                                   .enabled = true,
                                   .next_run = profile_next_run(engine, input.schedule),
                                   .schedule_state = "scheduled"},
                          .vault_id = input.vault_id,
                          .created_at = format_rfc3339_utc(engine.schedules->now())};
    // Whichever destination applies must answer before anything is stored. Unlike in listing, a
    // folder that cannot be assigned ends the command.
    if (profile.vault_id) {
        if (Status connected = check_customer_vault(state, engine, *profile.vault_id); !connected) {
            return fail(std::move(connected.error()));
        }
    } else {
        auto folder = api_organize_profile_folder(*client, profile.id, profile.name);
        if (!folder) {
            return fail(std::move(folder.error()));
        }
        profile.plan.folder = std::move(*folder);
    }
    // The lambda confines the lock to the insertion, so it is free again when the cleanup below
    // calls the service.
    Status stored = [&] {
        auto locked = state.lock();
        return insert_backup_profile(locked->store, profile);
    }();
    if (!stored) {
        if (!profile.vault_id) {
            // The folder made for a profile that was never stored goes again; its outcome changes nothing.
            static_cast<void>(api_detach_profile_folder(*client, profile.id));
        }
        return fail(std::move(stored.error()));
    }
    sync_profile_schedules(state, schedule_reporting(engine));
    return backup_profile_to_json(profile);
}

// Works in two locked steps with the service call between them. The first refuses a missing
// profile or a changed destination before the service is asked; the second loads the profile
// afresh and writes it.
Result<JsonValue> cmd_update_profile(AppStateWrapper& state, const Engine& engine, const std::string& id,
                                     const ProfileInput& input, bool enabled) {
    auto name = backup_profile_name(input.name);
    if (!name) {
        return fail(std::move(name.error()));
    }
    std::optional<ApiClient> client;
    {
        auto locked = state.lock();
        auto owner = state_owner_key(*locked);
        if (!owner) {
            return fail("Sign in before editing a backup profile");
        }
        auto stored = load_backup_profile(locked->store, id, *owner);
        if (!stored) {
            return fail(std::move(stored.error()));
        }
        // Compares the optionals whole, so moving between the managed service and a vault is
        // refused as well as moving from one vault to another.
        if (stored->vault_id != input.vault_id) {
            return fail(std::string(DESTINATION_FIXED));
        }
        client = clone_api_client(locked->api_client);
    }
    std::optional<std::string> folder;
    // Stays empty for a profile with a vault, whose stored folder is then left as it is.
    if (!input.vault_id) {
        auto assigned = api_organize_profile_folder(*client, id, *name);
        if (!assigned) {
            return fail(std::move(assigned.error()));
        }
        folder = std::move(*assigned);
    }
    // Loaded again: a sign-out or deletion while the service answered must not be written over.
    Result<BackupProfile> profile = [&]() -> Result<BackupProfile> {
        // Held from this load until the write, so no other holder of the lock can change the
        // profile in between. Fields not assigned below, such as created_at, keep their loaded
        // values.
        auto locked = state.lock();
        auto owner = state_owner_key(*locked);
        if (!owner) {
            return fail("Sign in before editing a backup profile");
        }
        auto loaded = load_backup_profile(locked->store, id, *owner);
        if (!loaded) {
            return loaded;
        }
        loaded->name = std::move(*name);
        loaded->source_path = input.source_path;
        ProfilePlan& plan = loaded->plan;
        plan.schedule = input.schedule;
        plan.retention = input.retention;
        plan.enabled = enabled;
        if (folder) {
            plan.folder = std::move(*folder);
        }
        // A disabled profile has no next run, even though its schedule text is kept. Enabling it
        // later computes the run from that moment.
        plan.next_run = enabled ? profile_next_run(engine, input.schedule) : std::nullopt;
        // Clears what earlier runs left behind, so that a pending retry or an old error does not
        // carry over to the new settings.
        plan.retry_count = 0;
        plan.retry_at.reset();
        plan.last_error.reset();
        plan.last_error_code.reset();
        plan.schedule_state = enabled ? "scheduled" : "disabled";
        if (Status written = update_backup_profile(locked->store, *loaded); !written) {
            return fail(std::move(written.error()));
        }
        return loaded;
    }();
    if (!profile) {
        return fail(std::move(profile.error()));
    }
    sync_profile_schedules(state, schedule_reporting(engine));
    return backup_profile_to_json(*profile);
}

// Removes what lies at the destination first and the stored profile last. Each failure returns
// early with the profile still stored, so its id and folder remain known and the deletion can be
// requested again.
Result<JsonValue> cmd_delete_profile(const AppHandle& app, const std::string& id, bool delete_backups) {
    AppStateWrapper& state = *app.state;
    std::string owner;
    BackupProfile profile;
    std::optional<ApiClient> client;
    {
        auto locked = state.lock();
        auto key = state_owner_key(*locked);
        if (!key) {
            return fail("Sign in before deleting a backup profile");
        }
        auto loaded = load_backup_profile(locked->store, id, *key);
        if (!loaded) {
            return fail(std::move(loaded.error()));
        }
        owner = std::move(*key);
        profile = std::move(*loaded);
        client = clone_api_client(locked->api_client);
    }
    if (!profile.vault_id) {
        // The permit stays in scope until the service work of this branch is done. When it is
        // refused, nothing has been deleted yet.
        auto permit = try_engine_work(*app.engine->lock);
        if (!permit) {
            return fail(std::move(permit.error()));
        }
        if (delete_backups) {
            // Snapshots go before the folder that holds them; if their deletion fails, the folder
            // is not touched.
            auto deleted = delete_folder_snapshots(app, *permit, state, profile.plan.folder);
            if (!deleted) {
                return fail(std::move(deleted.error()));
            }
            if (Status gone = api_delete_folder(*client, profile.plan.folder); !gone) {
                return fail(std::move(gone.error()));
            }
        } else if (Status detached = api_detach_profile_folder(*client, profile.id); !detached) {
            return fail(std::move(detached.error()));
        }
    } else if (delete_backups) {
        // Reached only when the backups are to go too. Otherwise the vault is not consulted, and a
        // profile can be deleted while its vault is not connected.
        const CustomerVaultHooks hooks =
            app.engine->customer_vault_hooks ? app.engine->customer_vault_hooks->installed() : CustomerVaultHooks{};
        if (!hooks.delete_profile_backups) {
            return fail(std::string(VAULT_NOT_CONNECTED));
        }
        if (Status deleted = hooks.delete_profile_backups(app, *profile.vault_id, profile.id); !deleted) {
            return fail(std::move(deleted.error()));
        }
    }
    {
        auto locked = state.lock();
        // Uses the owner read at the start, so a change of account during the calls above does not
        // redirect the deletion.
        if (Status deleted = delete_backup_profile(locked->store, id, owner); !deleted) {
            return fail(std::move(deleted.error()));
        }
    }
    sync_profile_schedules(state, schedule_reporting(*app.engine));
    return JsonValue(nullptr);
}

Result<JsonValue> cmd_count_unowned_profiles(AppStateWrapper& state) {
    auto locked = state.lock();
    // The count itself is not limited to the account; being signed in is only a condition for
    // asking.
    if (!state_owner_key(*locked)) {
        return fail("Sign in before checking legacy profiles");
    }
    auto count = count_legacy_profiles(locked->store);
    if (!count) {
        return fail(std::move(count.error()));
    }
    return JsonValue(*count);
}

Result<JsonValue> cmd_claim_unowned_profiles(AppStateWrapper& state, const Engine& engine) {
    std::uint64_t claimed = 0;
    {
        auto locked = state.lock();
        auto owner = state_owner_key(*locked);
        if (!owner) {
            return fail("Sign in before claiming legacy profiles");
        }
        // Declared after the lock, so it is destroyed before the lock is released. A return ahead
        // of commit() leaves the claim uncommitted.
        auto tx = Transaction::begin(locked->store);
        if (!tx) {
            return fail(std::move(tx.error()));
        }
        auto changed = claim_legacy_profiles(locked->store, *owner);
        if (!changed) {
            return fail(std::move(changed.error()));
        }
        if (Status committed = tx->commit(); !committed) {
            return fail(std::move(committed.error()));
        }
        // Taken over only once the commit has succeeded, so the number reported is what was really
        // stored.
        claimed = *changed;
    }
    sync_profile_schedules(state, schedule_reporting(engine));
    return JsonValue(claimed);
}

} // namespace hoardline
