/*
 * Connects, lists, relocates and removes the signed-in account's vaults, which are buckets or
 * folders on a drive. Adding runs through validation, a duplicate check, the Kopia connection and
 * the storing of keys or marker, and ends with the database row, so a vault is listed once the
 * rest of it is in place. It works under a shared engine permit, while relocating and removing
 * hold the engine exclusively. The state's lock is taken for short lookups and writes and let go
 * before Kopia, drive or keyring work, so new code here should not keep it across such calls.
 */
#include "byos/vault_commands.hpp"

#include "auth/auth_parts.hpp"
#include "byos/byos_storage.hpp"
#include "byos/byos_tasks.hpp"
#include "byos/new_vault_validation.hpp"
#include "byos/vault_folders.hpp"
#include "byos/vault_keys.hpp"
#include "byos/vault_rows.hpp"
#include "byos/vault_sessions.hpp"
#include "kopia/kopia_host.hpp"
#include "operations/backup_context.hpp"
#include "operations/blocking_task.hpp"
#include "operations/engine_gates.hpp"

namespace hoardline {
namespace {

constexpr std::string_view SIGN_IN_FIRST = "Sign in first";

// "user:{subject}" of the signed-in, unlocked account; the caller holds the lock.
Result<std::string> vault_owner(const AppState& state) {
    auto owner = current_account_identity(state).user_key;
    if (!owner) {
        return fail(std::string(SIGN_IN_FIRST));
    }
    return std::move(*owner);
}

// Takes and releases the lock itself, for callers that don't hold it; under a lock already held,
// call vault_owner directly.
Result<std::string> locked_vault_owner(AppStateWrapper& state) {
    auto locked = state.lock();
    return vault_owner(*locked);
}

// For a drive vault, a row with the same bucket value, which is its marker's text, counts as a
// duplicate even when the folder path differs. That is why the drive text points the user to
// finding the folder again instead of adding it a second time.
Status refuse_duplicate(AppStateWrapper& state, const ByosVault& vault) {
    auto locked = state.lock();
    auto count = count_same_destination(locked->store, vault);
    if (!count) {
        return fail(std::move(count.error()));
    }
    if (*count == 0) {
        return {};
    }
    if (vault.provider == "filesystem") {
        return fail("This external-drive vault is already connected on this PC. Select it and use Find drive "
                    "folder if its drive letter changed");
    }
    return fail("This bucket and prefix are already connected on this PC");
}

// The engine steps of adding, under the caller's shared permit: connect (creating where nothing is yet), the
// provider check, the account checked again before anything is kept.
Status join_new_vault(const AppHandle& app, const BackupContext& context, const RepoSession& session,
                      bool marker_existed, const KopiaRunControl& operation) {
    // Time may have passed since the context was taken, so the account is compared before Kopia
    // starts and once more after the last engine step. A switch of account in between ends the add
    // before a key, marker or row is stored under the earlier owner.
    if (Status same = ensure_account_unchanged(context, *app.state); !same) {
        return same;
    }
    // The two flags passed to the connect come out as follows: a bucket gives false and true,
    // since its marker_existed stays false; a drive folder without a marker gives true and true; a
    // marked drive folder gives false and false.
    const bool drive = session.local_path.has_value();
    if (Status connected = join_byos_connect(app, session, context.encryption_key.view(), operation,
                                             drive && !marker_existed, !marker_existed);
        !connected) {
        return connected;
    }
    // The task captures session, key and operation by value, so it doesn't refer to this
    // function's stack frame while it runs elsewhere.
    if (Status validated = await_blocking_task(
            app,
            [host = kopia_host(app), session, key = context.encryption_key, operation] {
                return byos_validate_provider_task(host, session, key.view(), operation);
            },
            "BYOS provider validation stopped unexpectedly");
        !validated) {
        return validated;
    }
    return ensure_account_unchanged(context, *app.state);
}

// What relocating and removing hold: the engine exclusively (tried first, before anything else), the owner and
// the owner's vault row.
struct VaultChange {
    ExclusivePermit permit;
    std::string owner;
    std::optional<ByosVault> vault;
};

// On success the vault is set, so callers dereference it without a test. The permit moves into the
// result, which means the engine stays held for as long as the caller keeps that result, normally
// to the end of the command.
Result<VaultChange> hold_vault_for_change(AppStateWrapper& state, const Engine& engine, std::string_view vault_id) {
    auto permit = try_engine_exclusive(*engine.lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    auto owner = locked_vault_owner(state);
    if (!owner) {
        return fail(std::move(owner.error()));
    }
    auto vault = load_byos_vault(state, vault_id, *owner);
    if (!vault) {
        return fail(std::move(vault.error()));
    }
    return VaultChange{std::move(*permit), std::move(*owner), std::move(*vault)};
}

} // namespace

Result<JsonValue> cmd_byos_add_vault(const AppHandle& app, NewVault input) {
    // The lambda limits the lock to building the context; validation and the drive's marker are
    // then read without it.
    auto context = [&] {
        auto locked = app.state->lock();
        return byos_backup_context(*locked);
    }();
    if (!context) {
        return fail(std::move(context.error()));
    }
    auto validated = validate_new_vault(std::move(input), context->owner_account);
    if (!validated) {
        return fail(std::move(validated.error()));
    }
    // These names refer into `validated`, which therefore has to outlive every use of them below.
    auto& [vault, credentials] = *validated;
    const bool drive = vault.provider == "filesystem";
    bool marker_existed = false;
    if (drive) {
        // Read before anything is connected, because this add writes a marker itself later on. The
        // answer decides whether leftovers are cleared and whether Kopia may create a repository.
        auto marker = read_vault_marker(vault.endpoint);
        if (!marker) {
            return fail(std::move(marker.error()));
        }
        marker_existed = marker->has_value();
    }
    if (Status unique = refuse_duplicate(*app.state, vault); !unique) {
        return fail(std::move(unique.error()));
    }
    const RepoSession session = byos_repo_session(vault, credentials, "backup");
    // The registration supplies the control that the Kopia steps run under. It and the permit are
    // locals, so both last until the command returns, including the storing of keys and row.
    auto work = register_byos_work(app, "Customer vault check");
    if (!work) {
        return fail(std::move(work.error()));
    }
    auto permit = try_engine_work(*app.engine->lock);
    if (!permit) {
        return fail(std::move(permit.error()));
    }
    // Runs just for a folder without a marker. A folder already marked as a vault may hold a
    // repository with backups, so it goes to the connect step as it was found.
    if (drive && !marker_existed) {
        if (Status cleared = remove_kopia_leftovers(vault.endpoint); !cleared) {
            return fail(std::move(cleared.error()));
        }
    }
    // Given up when the add ends: the vault's later work connects again with the keys from the keyring.
    const KopiaSessionHold files = hold_byos_session(app, session);
    if (Status joined = join_new_vault(app, *context, session, marker_existed, work->control); !joined) {
        return fail(std::move(joined.error()));
    }
    SecretStore* keyring = byos_keyring(app);
    // Done after the join has succeeded: a folder whose connection or validation failed gets no
    // marker here, and the next attempt treats it as new again. A bucket's key pair is likewise
    // kept once the provider has been checked.
    if (drive) {
        if (Status marked = ensure_vault_marker(session); !marked) {
            return fail(std::move(marked.error()));
        }
    } else if (Status saved = save_vault_credentials(keyring, vault.owner_account, vault.id, credentials); !saved) {
        return fail(std::move(saved.error()));
    }
    Status inserted = [&] {
        auto locked = app.state->lock();
        return insert_byos_vault(locked->store, vault);
    }();
    if (!inserted) {
        // Without a row nothing would refer to the saved key pair, so it is taken back. The result
        // of that is dropped on purpose, since the insert's error is the one to report. A drive
        // vault put nothing in the keyring.
        if (!drive) {
            static_cast<void>(remove_vault_credentials(keyring, vault.owner_account, vault.id));
        }
        return failf("Could not save the destination: {}", inserted.error().message());
    }
    return byos_vault_to_json(vault);
}

Result<JsonValue> cmd_byos_list_vaults(AppStateWrapper& state) {
    // Filled under the lock and used after it, so that the drive checks below don't hold up other
    // users of the state.
    std::vector<ByosVault> vaults;
    {
        auto locked = state.lock();
        auto owner = vault_owner(*locked);
        if (!owner) {
            return fail(std::move(owner.error()));
        }
        auto listed = list_byos_vaults(locked->store, *owner);
        if (!listed) {
            return fail(std::move(listed.error()));
        }
        vaults = std::move(*listed);
    }
    JsonValue list = JsonValue::array();
    for (ByosVault& vault : vaults) {
        // Buckets keep `available` unset, as no check is made for them here. A drive is checked
        // with empty credentials, and a failed check becomes false instead of failing the whole
        // list.
        if (vault.provider == "filesystem") {
            vault.available =
                static_cast<bool>(check_external_vault_drive(byos_repo_session(vault, {}, "restore"), false));
        }
        list.push_back(byos_vault_to_json(vault));
    }
    return list;
}

Result<JsonValue> cmd_byos_relocate_vault(AppStateWrapper& state, const Engine& engine, const std::string& vault_id,
                                          const std::string& folder_path) {
    auto held = hold_vault_for_change(state, engine, vault_id);
    if (!held) {
        return fail(std::move(held.error()));
    }
    const std::string& owner = held->owner;
    std::optional<ByosVault>& vault = held->vault;
    if (vault->provider != "filesystem") {
        return fail("Only external-drive vaults can be relocated");
    }
    auto folder = normalize_vault_folder(folder_path);
    if (!folder) {
        return fail(std::move(folder.error()));
    }
    auto marker = read_vault_marker(*folder);
    if (!marker) {
        return fail(std::move(marker.error()));
    }
    // A drive vault's bucket field holds its marker's text, so equality proves the folder is the
    // same vault under another path. A folder with no marker gets the same refusal as one with a
    // different marker.
    if (!*marker || **marker != vault->bucket) {
        return fail("This is not the original vault folder. Choose the folder with its Hoardline vault marker");
    }
    if (!folder_has_kopia_repository(*folder)) {
        return fail("This folder has the vault marker but its backup repository is missing");
    }
    {
        // The count and the update share one lock, so no other holder of the lock can connect this
        // folder between them.
        auto locked = state.lock();
        auto others = count_other_filesystem_vaults_at(locked->store, owner, vault_id, *folder);
        if (!others) {
            return fail(std::move(others.error()));
        }
        if (*others != 0) {
            return fail("This folder is already connected to another vault");
        }
        if (Status updated = update_byos_vault_endpoint(locked->store, vault_id, owner, *folder); !updated) {
            return fail(std::move(updated.error()));
        }
    }
    // The row is already updated; this brings the loaded copy in line for the reply. The marker
    // and repository checks above have just passed, so the vault is reported as available without
    // a further check.
    vault->endpoint = std::move(*folder);
    vault->available = true;
    return byos_vault_to_json(*vault);
}

Result<JsonValue> cmd_byos_remove_vault(AppStateWrapper& state, const Engine& engine, const std::string& vault_id) {
    auto held = hold_vault_for_change(state, engine, vault_id);
    if (!held) {
        return fail(std::move(held.error()));
    }
    const std::string& owner = held->owner;
    std::optional<ByosVault>& vault = held->vault;
    // A vault still named by a profile is kept. The lambda gives the lock back before the keyring
    // is used.
    auto users = [&] {
        auto locked = state.lock();
        return count_profiles_using_vault(locked->store, vault_id);
    }();
    if (!users) {
        return fail(std::move(users.error()));
    }
    if (*users != 0) {
        return fail("Move or delete profiles using this destination first");
    }
    // The keyring may ask the user to unlock it, for as long as they take: never under the state's lock.
    if (vault->provider != "filesystem") {
        // Without `engine.auth` the keyring is null and the removal below fails. Because the
        // keyring comes before the row, such a failure leaves the vault listed and the command can
        // be run again; an entry that is already gone does not stop it.
        SecretStore* keyring = engine.auth ? engine.auth->remembered.keyring() : nullptr;
        if (Status removed = remove_vault_credentials(keyring, vault->owner_account, vault->id); !removed) {
            return fail(std::move(removed.error()));
        }
    }
    if (Status deleted = delete_byos_vault(state.lock()->store, vault_id, owner); !deleted) {
        return fail(std::move(deleted.error()));
    }
    // Comes after the row is deleted and while `held` still keeps the engine exclusively, so no
    // engine work is using the session's files.
    remove_byos_session_files(engine, *vault);
    return JsonValue(nullptr);
}

} // namespace hoardline
