/*
 * Creates, updates, lists and deletes database backup profiles while keeping three places in step:
 * the row in the local store, the password in the keyring and the folder at the service. Creating
 * and updating share a first part that checks the input, finds the owner and proves the settings
 * against the live server before anything is stored. The state lock covers short store accesses
 * and the copying of the API client, and is let go before a request to the service or the database
 * server. Create, update and delete end by syncing the schedules, so that these follow the stored
 * rows.
 */
#include "databases/database_profile_commands.hpp"

#include "api/catalogue_requests.hpp"
#include "auth/auth_parts.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "common/uuid.hpp"
#include "databases/database_checks.hpp"
#include "databases/database_connection.hpp"
#include "databases/database_credentials.hpp"
#include "db/database_profiles.hpp"
#include "maintenance/snapshot_pruning.hpp"
#include "operations/engine_gates.hpp"
#include "profiles/next_run.hpp"
#include "profiles/schedule_parts.hpp"
#include "profiles/schedule_reports.hpp"
#include "records/database_profile_json.hpp"
#include "runtime/engine_lock.hpp"

#include <algorithm>

namespace hoardline {
namespace {

// Compared with std::string::size(), so bytes count: 80 ASCII letters fit, while 41 letters of two
// bytes each make 82 and are refused.
constexpr std::size_t NAME_LIMIT_BYTES = 80;

// Trims before measuring, so a name of white space alone is refused as empty and blanks around a
// name do not use up the limit. The trimmed form is the one saved.
Result<std::string> profile_name(std::string_view given) {
    std::string name(trim_unicode(given));
    if (name.empty() || name.size() > NAME_LIMIT_BYTES) {
        return fail("Enter a database backup name up to 80 characters");
    }
    return name;
}

// The steps every save starts with: the name, the selection and the signed-in owner.
struct SaveStart {
    std::string name;
    std::string owner;
};

// Checks that need no server come first, so a bad name or selection is refused before the
// connection test. The owner found here later keys both the row and the keyring entry.
Result<SaveStart> start_save(AppStateWrapper& state, const DatabaseProfileInput& input) {
    auto name = profile_name(input.name);
    if (!name) {
        return fail(std::move(name.error()));
    }
    if (Status valid = validate_database_selection(input.selection_mode, input.databases, input.tables,
                                                   input.include_new_databases);
        !valid) {
        return fail(std::move(valid.error()));
    }
    auto owner = database_owner_key(state);
    if (!owner) {
        return fail(std::move(owner.error()));
    }
    return SaveStart{std::move(*name), std::move(*owner)};
}

// The proof against the server, then every chosen database still there (unless the profile takes whatever
// exists when it runs).
Status prove_against_server(const DatabaseProfileInput& input, const std::string& password) {
    // Tests with the password passed in, so a new password is tried before it replaces the one in
    // the keyring.
    auto test = profile_connection_check_task(input.dump_executable, input.connection_url, password,
                                              input.client_executable, input.include_users_and_grants);
    if (!test) {
        return fail(std::move(test.error()));
    }
    if (input.selection_mode == "all" && input.include_new_databases) {
        return {};
    }
    // An "all" profile that does not take new databases gets here too, since its list is fixed.
    // With shop and crm chosen and a server that lists shop and mysql, crm is not found and the
    // save is refused.
    for (const auto& name : input.databases) {
        if (std::ranges::find(test->databases, name) == test->databases.end()) {
            return fail("One or more selected databases are no longer available");
        }
    }
    return {};
}

// The lock ends with this function, so the slow requests made through the copy do not hold up
// other users of the state.
ApiClient client_copy(AppStateWrapper& state) {
    auto locked = state.lock();
    return clone_api_client(locked->api_client);
}

// The form's settings with the name as checked.
void apply_input(DatabaseProfile& profile, const DatabaseProfileInput& input, std::string name) {
    // The checked name is set after this call and so stands whatever the call wrote from the raw
    // input.
    apply_profile_input(profile, input);
    profile.name = std::move(name);
}

std::optional<std::string> next_run_of(const Engine& engine, const std::optional<std::string>& schedule) {
    const ScheduleParts& parts = *engine.schedules;
    return next_scheduled_run(schedule, parts.now(), parts.zone());
}

} // namespace

// An engine without its auth part gives null, so code that uses the pointer directly has to test
// it first, as the update command does.
SecretStore* database_keyring(const Engine& engine) {
    return engine.auth ? engine.auth->remembered.keyring() : nullptr;
}

// The order keeps the undoing small: proof, password, folder, row. A failed folder request takes
// the password back; a failed insert takes back the password and detaches the folder. The row
// comes last because it carries the folder that the service returned.
Result<JsonValue> cmd_create_database_profile(AppStateWrapper& state, Engine& engine,
                                              const DatabaseProfileInput& input) {
    auto start = start_save(state, input);
    if (!start) {
        return fail(std::move(start.error()));
    }
    // A missing password becomes an empty one, which is then tested and stored like a given one.
    const std::string password = input.password.value_or("");
    if (Status proved = prove_against_server(input, password); !proved) {
        return fail(std::move(proved.error()));
    }
    ApiClient client = client_copy(state);
    // The id has to exist before the first thing is stored: the keyring entry, the folder request
    // and the row are all tied to it.
    auto id = new_uuid_v4();
    if (!id) {
        return fail(std::move(id.error()));
    }
    DatabaseProfile profile;
    profile.id = std::move(*id);
    profile.owner_account = start->owner;
    apply_input(profile, input, start->name);
    profile.plan.retention = 0;
    profile.plan.enabled = true;
    profile.plan.next_run = next_run_of(engine, input.schedule);
    profile.plan.schedule_state = "scheduled";
    profile.created_at = format_rfc3339_utc(engine.schedules->now());
    profile.has_credentials = true;

    SecretStore* keyring = database_keyring(engine);
    if (Status stored = store_database_password(keyring, start->owner, profile.id, password); !stored) {
        return fail(std::move(stored.error()));
    }
    auto folder = api_organize_profile_folder(client, profile.id, profile.name);
    if (!folder) {
        delete_database_credentials(keyring, start->owner, profile.id);
        return fail(std::move(folder.error()));
    }
    profile.plan.folder = std::move(*folder);
    // The lambda limits the lock to the insert, so the undo steps below, one of them a request to
    // the service, run without it.
    Status inserted = [&] {
        auto locked = state.lock();
        return insert_database_profile(locked->store, profile);
    }();
    if (!inserted) {
        delete_database_credentials(keyring, start->owner, profile.id);
        // The insert's error is the one worth reporting, so the outcome of this undo is dropped.
        static_cast<void>(api_detach_profile_folder(client, profile.id));
        return fail(inserted.error().message());
    }
    sync_profile_schedules(state, schedule_reporting(engine));
    return database_profile_to_json(profile);
}

// The keyring is written just before the row. A failed proof or folder request therefore leaves
// both the stored password and the stored settings as they were.
Result<JsonValue> cmd_update_database_profile(AppStateWrapper& state, Engine& engine, const std::string& id,
                                              const DatabaseProfileInput& input, bool enabled) {
    auto start = start_save(state, input);
    if (!start) {
        return fail(std::move(start.error()));
    }
    auto loaded = [&] {
        auto locked = state.lock();
        return load_database_profile(locked->store, id, start->owner);
    }();
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    SecretStore* keyring = database_keyring(engine);
    std::string password;
    // An edit without a password still needs the stored one, because the changed connection has to
    // be proved with it. In that case the keyring is read but not written.
    if (input.password) {
        password = *input.password;
    } else {
        auto stored = load_database_credentials(keyring, start->owner, id);
        if (!stored) {
            return fail(stored.error().message());
        }
        password = std::move(*stored);
    }
    if (Status proved = prove_against_server(input, password); !proved) {
        return fail(std::move(proved.error()));
    }
    ApiClient client = client_copy(state);
    auto folder = api_organize_profile_folder(client, id, start->name);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    // Building on the loaded row carries over what an edit does not touch, such as the id and the
    // creation time.
    DatabaseProfile profile = std::move(*loaded);
    apply_input(profile, input, start->name);
    profile.plan.folder = std::move(*folder);
    profile.plan.enabled = enabled;
    profile.plan.next_run = enabled ? next_run_of(engine, input.schedule) : std::nullopt;
    // Retries and errors belong to the settings before the edit, so a saved profile starts again
    // with a clean record.
    profile.plan.retry_count = 0;
    profile.plan.retry_at.reset();
    profile.plan.last_error.reset();
    profile.plan.last_error_code.reset();
    profile.plan.schedule_state = enabled ? "scheduled" : "disabled";
    profile.has_credentials = true;

    // The secret as it was (none: no entry), so that a row that cannot be written keeps its own password.
    std::optional<std::optional<std::string>> previous;
    const SecretName entry = database_credential_name(start->owner, id);
    if (input.password) {
        if (keyring != nullptr) {
            if (auto earlier = keyring->get(entry)) {
                previous = std::move(*earlier);
            }
        }
        if (Status stored = store_database_password(keyring, start->owner, id, *input.password); !stored) {
            return fail(std::move(stored.error()));
        }
    }
    // Only what the edit sets: a run may have recorded its results during the waits above.
    Status written = [&] {
        auto locked = state.lock();
        return update_database_profile_settings(locked->store, profile);
    }();
    if (!written) {
        // The outer optional is filled only after a successful read through a keyring that is not
        // null, so the pointer needs no test here. An inner value is written back; an empty inner
        // one means there was no entry, so the new one is removed.
        if (previous) {
            if (*previous) {
                static_cast<void>(keyring->set(entry, **previous));
            } else {
                static_cast<void>(keyring->remove(entry));
            }
        }
        return fail(written.error().message());
    }
    sync_profile_schedules(state, schedule_reporting(engine));
    return database_profile_to_json(profile);
}

// Rows and client are copied under one lock, then the service is asked about one profile after
// another without it.
Result<JsonValue> cmd_list_database_profiles(AppStateWrapper& state) {
    auto owner = database_owner_key(state);
    if (!owner) {
        return fail(std::move(owner.error()));
    }
    std::vector<DatabaseProfile> profiles;
    std::optional<ApiClient> client;
    {
        auto locked = state.lock();
        auto listed = list_database_profiles(locked->store, *owner);
        if (!listed) {
            return fail(listed.error().message());
        }
        profiles = std::move(*listed);
        client = clone_api_client(locked->api_client);
    }
    JsonValue list = JsonValue::array();
    for (DatabaseProfile& profile : profiles) {
        auto folder = api_organize_profile_folder(*client, profile.id, profile.name);
        // A failed request does not end the listing: the profile is shown with the folder already
        // stored. The lock is taken again just for a folder that differs, but a failed write does
        // end the listing.
        if (folder && *folder != profile.plan.folder) {
            profile.plan.folder = std::move(*folder);
            auto locked = state.lock();
            // Only the folder: a run may have recorded its results during the wait.
            if (Status written = update_database_profile_folder(locked->store, profile.id, *owner, profile.plan.folder);
                !written) {
                return fail(written.error().message());
            }
        }
        profile.has_credentials = true;
        list.push_back(database_profile_to_json(profile));
    }
    return list;
}

// Works from the service to the row to the password. An error at the service returns with the row
// still in place, so the profile stays listed and the command can be repeated.
Result<JsonValue> cmd_delete_database_profile(const AppHandle& app, const std::string& id, bool delete_backups) {
    auto permit = try_engine_work(*app.engine->lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    AppStateWrapper& state = *app.state;
    auto owner = database_owner_key(state);
    if (!owner) {
        return fail(std::move(owner.error()));
    }
    std::optional<ApiClient> client;
    std::string folder;
    {
        auto locked = state.lock();
        auto loaded = load_database_profile(locked->store, id, *owner);
        if (!loaded) {
            return fail(loaded.error().message());
        }
        folder = loaded->plan.folder;
        client = clone_api_client(locked->api_client);
    }
    if (delete_backups) {
        // Snapshots go before the folder that holds them, and a failure in either step keeps the
        // row.
        if (auto removed = delete_folder_snapshots(app, *permit, state, folder); !removed) {
            return fail(removed.error().message());
        }
        if (Status deleted = api_delete_folder(*client, folder); !deleted) {
            return fail(deleted.error().message());
        }
    } else if (Status detached = api_detach_profile_folder(*client, id); !detached) {
        return fail(detached.error().message());
    }
    {
        auto locked = state.lock();
        auto changed =
            locked->store.run("DELETE FROM database_profiles WHERE id = ?1 AND owner_account = ?2", {id, *owner});
        if (!changed) {
            return fail(changed.error().message());
        }
        // A row that disappeared during the requests above gives a count of 0. That is reported as
        // an error, and the password is not touched.
        if (*changed != 1) {
            return fail(std::string(DATABASE_PROFILE_NOT_AVAILABLE));
        }
    }
    // Comes after the row is gone, because a profile that survives a failed delete still needs its
    // password.
    delete_database_credentials(database_keyring(*app.engine), *owner, id);
    sync_profile_schedules(state, schedule_reporting(*app.engine));
    return JsonValue(nullptr);
}

} // namespace hoardline
