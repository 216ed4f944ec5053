/*
 * Lists the account's workspaces and switches between them. Both commands copy what they need
 * under the state's lock, talk to the service with a cloned client while the lock is free, and
 * take the lock again to store the result. The state can change in between, so the switch compares
 * the generation and e-mail key it started from before it installs the new token.
 */
#include "workspaces/workspace_commands.hpp"

#include "api/token_claims.hpp"
#include "api/workspace_requests.hpp"
#include "auth/auth_parts.hpp"
#include "common/account_keys.hpp"
#include "common/text.hpp"
#include "db/backup_profiles.hpp"
#include "kopia/session_caches.hpp"
#include "operations/account_change.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace hoardline {
namespace {

// Copies taken under one lock, so they belong together and stay usable after it is released. The
// generation tells later whether the state has moved on.
struct SwitchSnapshot {
    ApiClient client;
    std::string email_key;
    VaultKey master_key;
    std::uint64_t generation = 0;
};

Result<SwitchSnapshot> switch_snapshot(AppStateWrapper& state) {
    auto locked = state.lock();
    std::optional<std::string> email_key = account_email_key(session_facts(*locked));
    if (!email_key) {
        return fail(std::string(SIGN_IN_TO_SWITCH_WORKSPACES));
    }
    return SwitchSnapshot{clone_api_client(locked->api_client), std::move(*email_key),
                          VaultKey(locked->master_key->bytes()), locked->generation};
}

// Fetches the list anew and answers the entry the service marks as current; a list without such an
// entry is an error.
Result<JsonValue> current_workspace(const ApiClient& client) {
    Result<AccountWorkspacesResponse> listed = api_fetch_account_workspaces(client);
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    const auto current = std::ranges::find_if(listed->workspaces, &AccountWorkspace::current);
    if (current == listed->workspaces.end()) {
        return fail(std::string(CURRENT_WORKSPACE_UNAVAILABLE));
    }
    return account_workspace_to_json(*current);
}

} // namespace

Status move_rows_to_personal_workspace(AppStateWrapper& state, std::string_view email_key,
                                       const std::vector<AccountWorkspace>& workspaces) {
    const auto personal = std::ranges::find(workspaces, std::string_view("personal"), &AccountWorkspace::kind);
    if (personal == workspaces.end()) {
        return {};
    }
    auto locked = state.lock();
    Result<std::uint64_t> moved =
        migrate_owner_account(locked->store, email_key, make_owner_key(email_key, personal->id));
    if (!moved) {
        return fail(std::move(moved.error()));
    }
    return {};
}

Result<JsonValue> cmd_list_account_workspaces(AppStateWrapper& state) {
    // Declared outside the block so that they outlive the lock, which must be free before the
    // request and before the move below takes it again.
    std::optional<std::string> email_key;
    std::optional<ApiClient> client;
    {
        auto locked = state.lock();
        email_key = account_email_key(session_facts(*locked));
        if (!email_key) {
            return fail(std::string(SIGN_IN_TO_VIEW_WORKSPACES));
        }
        client = clone_api_client(locked->api_client);
    }
    Result<AccountWorkspacesResponse> listed = api_fetch_account_workspaces(*client);
    if (!listed) {
        return fail(std::move(listed.error()));
    }
    if (Status moved = move_rows_to_personal_workspace(state, *email_key, listed->workspaces); !moved) {
        return fail(std::move(moved.error()));
    }
    return account_workspaces_to_json(listed->workspaces);
}

Result<JsonValue> cmd_switch_account_workspace(AppStateWrapper& state, const Engine& engine,
                                               std::string_view workspace_id) {
    const std::string wanted(trim_unicode(workspace_id));
    // Taken before the snapshot and held until the function returns, so it spans the request, the
    // token change and the remembered session.
    Result<AccountChangeGuard> guard = begin_account_change(*engine.operations, *engine.lock);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    Result<SwitchSnapshot> snapshot = switch_snapshot(state);
    if (!snapshot) {
        return fail(std::move(snapshot.error()));
    }
    const std::optional<std::string>& token = snapshot->client.access_token();
    // Without a token, or with one whose scope cannot be read, the switch goes on to the service.
    if (token && token_service_scope(*token) == wanted) {
        return current_workspace(snapshot->client);
    }
    Result<AccountWorkspaceSwitchResponse> switched = api_switch_account_workspace(snapshot->client, wanted);
    if (!switched) {
        return fail(std::move(switched.error()));
    }
    {
        auto locked = state.lock();
        // If the snapshot had generation 4 and the state now has 5, the new token is dropped and
        // the state stays as it is.
        if (locked->generation != snapshot->generation ||
            account_email_key(session_facts(*locked)) != snapshot->email_key) {
            return fail(std::string(ACCOUNT_CHANGED_DURING_SWITCH));
        }
        set_access_token(locked->api_client, switched->token);
        // Raised under the same lock as the token, so that a snapshot taken before this switch no
        // longer matches.
        locked->generation += 1;
    }
    clear_session_caches(*engine.session_caches);
    // The e-mail key was just matched against the state, so the new token is stored with the
    // account it was issued for.
    if (Status remembered = update_remembered_session(engine.auth->remembered, snapshot->email_key, switched->token,
                                                      snapshot->master_key);
        !remembered) {
        return fail(std::move(remembered.error()));
    }
    return account_workspace_to_json(switched->workspace);
}

} // namespace hoardline
