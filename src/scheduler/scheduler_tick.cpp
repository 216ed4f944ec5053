/*
 * Walks the signed-in account's workspaces once and starts the backups that are due. A session
 * copied under the state lock supplies the client, keys and generation for the whole pass; each
 * workspace that can be used gets a context of its own, and its profiles are listed and checked
 * against the clock. The workspace requests are made without the lock, so the session is compared
 * with the state again before the first run. Errors up to that point end the pass, while a failed
 * listing skips only what is left of that workspace.
 */
#include "scheduler/scheduler_tick.hpp"

#include "api/account_owner.hpp"
#include "api/token_claims.hpp"
#include "api/workspace_requests.hpp"
#include "common/account_keys.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "db/backup_profiles.hpp"
#include "db/database_profiles.hpp"
#include "operations/backup_context.hpp"
#include "profiles/schedule_parts.hpp"
#include "profiles/schedule_reports.hpp"
#include "scheduler/scheduled_attempt.hpp"
#include "workspaces/workspace_commands.hpp"

#include <vector>

namespace hoardline {
namespace {

// A copy of what the pass needs, so that it can work without holding the lock. `generation` later
// shows whether this is still the current session.
struct TickSession {
    ApiClient client;
    std::string email_key;
    SecretText encryption_key;
    std::uint64_t generation = 0;
};

Result<TickSession> capture_session(AppStateWrapper& state) {
    // One lock covers the checks and the copies, so client, email and key belong to the same
    // sign-in. An email of blanks alone counts as signed out.
    auto locked = state.lock();
    if (!locked->api_client.access_token() || !locked->email || trim_unicode(*locked->email).empty()) {
        return fail("Sign in before running scheduled backups");
    }
    if (!locked->master_key) {
        return fail("Unlock the vault before running scheduled backups");
    }
    return TickSession{clone_api_client(locked->api_client), normalize_email(*locked->email),
                       SecretText(lower_hex(locked->master_key->bytes())), locked->generation};
}

// A workspace that cannot be switched to is logged and left out, and the others still run. Each
// context has its own client, because a switch replaces the token and must not affect the session
// or the next workspace.
std::vector<BackupContext> workspace_contexts(const TickSession& session,
                                              const std::vector<AccountWorkspace>& workspaces) {
    const std::optional<std::string> scope =
        session.client.access_token() ? token_service_scope(*session.client.access_token()) : std::nullopt;
    std::vector<BackupContext> contexts;
    for (const AccountWorkspace& workspace : workspaces) {
        if (!workspace.available) {
            continue;
        }
        ApiClient client = clone_api_client(session.client);
        // The session's token already serves one workspace, which needs no switch. If no scope
        // could be read from it, this differs from each id and all available workspaces are
        // switched to.
        if (scope != workspace.id) {
            auto switched = api_switch_account_workspace(client, workspace.id);
            if (!switched) {
                log_message("scheduler", "Scheduled workspace {} became unavailable: {}", workspace.id,
                            switched.error().message());
                continue;
            }
            set_access_token(client, switched->token);
        }
        contexts.push_back(BackupContext{std::move(client), make_owner_key(session.email_key, workspace.id),
                                         session.encryption_key, session.generation});
    }
    return contexts;
}

} // namespace

bool is_due(const ProfilePlan& plan, std::chrono::system_clock::time_point reference) {
    if (!plan.enabled) {
        return false;
    }
    // While retrying, only the retry time counts, and a missing one is not replaced by the next
    // run. With `retry_at` 10:05 and `next_run` 10:00, the profile is not due at 10:02 but is at
    // 10:05 exactly.
    const std::optional<std::string>& due = plan.schedule_state == "retrying" ? plan.retry_at : plan.next_run;
    if (!due) {
        return false;
    }
    auto at = parse_rfc3339(*due);
    return at && *at <= reference;
}

Status scheduler_tick(const AppHandle& app) {
    AppStateWrapper& state = *app.state;
    auto session = capture_session(state);
    if (!session) {
        return fail(std::move(session.error()));
    }
    auto workspaces = api_fetch_account_workspaces(session->client);
    if (!workspaces) {
        return fail(std::move(workspaces.error()));
    }
    if (Status moved = move_rows_to_personal_workspace(state, session->email_key, workspaces->workspaces); !moved) {
        return fail(std::move(moved.error()));
    }
    const std::vector<BackupContext> contexts = workspace_contexts(*session, workspaces->workspaces);
    {
        auto locked = state.lock();
        // Signing out or changing account during the requests above would otherwise start backups
        // with the earlier account's contexts.
        if (locked->generation != session->generation ||
            account_email_key(session_facts(*locked)) != session->email_key) {
            return fail("The signed-in account changed while schedules were loading");
        }
    }
    const ScheduleReporting reporting = schedule_reporting(*app.engine);
    for (const BackupContext& context : contexts) {
        // The lambda ends the lock with the listing; the publishing and the attempts below are
        // given the state to lock for themselves.
        Result<std::vector<BackupProfile>> profiles = [&] {
            auto locked = state.lock();
            return list_backup_profiles(locked->store, context.owner_account);
        }();
        if (!profiles) {
            continue;
        }
        publish_schedules(state, reporting, context, *profiles);
        // Read once per workspace and used for its databases too, so a database profile that falls
        // due while the file backups run waits for the next tick.
        const auto reference = app.engine->schedules->now();
        for (const BackupProfile& profile : *profiles) {
            if (is_due(profile.plan, reference)) {
                scheduled_profile_attempt(app, context, profile);
            }
        }
        Result<std::vector<DatabaseProfile>> databases = [&] {
            auto locked = state.lock();
            return list_database_profiles(locked->store, context.owner_account);
        }();
        if (!databases) {
            continue;
        }
        for (const DatabaseProfile& profile : *databases) {
            if (is_due(profile.plan, reference)) {
                scheduled_database_attempt(app, context, profile);
            }
        }
    }
    // Success means the pass reached its end, not that each listing or backup succeeded.
    return {};
}

} // namespace hoardline
