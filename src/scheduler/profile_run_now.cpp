/*
 * Runs a file profile on demand and chooses between the customer vault and the managed path. The
 * manual entry point first finds the owner, loads the profile and claims the run under one state
 * lock; a failure there is returned directly. After that, each outcome, good or bad, passes
 * through end_manual_run. The command wrapper only turns the resulting string into JSON.
 */
#include "scheduler/profile_run_now.hpp"

#include "backup/manual_run.hpp"
#include "byos/byos_profile_run.hpp"
#include "db/backup_profiles.hpp"
#include "profile_runs/file_profile_run.hpp"
#include "profile_runs/profile_run_claims.hpp"
#include "state/app_state.hpp"

namespace hoardline {

Result<std::string> run_file_profile(const AppHandle& app, const BackupContext& context, const std::string& profile_id,
                                     const std::string& trigger) {
    Result<BackupProfile> loaded = [&] {
        auto locked = app.state->lock();
        return load_backup_profile(locked->store, profile_id, context.owner_account);
    }();
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    // The vault path receives the profile as loaded here, while the managed path gets only the id.
    if (loaded->vault_id) {
        return run_customer_vault_file_profile(app, context, *loaded, trigger);
    }
    return run_managed_file_profile(app, context, profile_id, trigger);
}

Result<std::string> run_file_profile_now(const AppHandle& app, const std::string& profile_id) {
    std::string name;
    std::optional<ApiClient> client;
    // Declared outside the block below so that the claim outlives the state lock and lasts through
    // the run and end_manual_run.
    std::optional<ProfileRunClaim> claim;
    {
        auto locked = app.state->lock();
        auto owner = state_owner_key(*locked);
        if (!owner) {
            return fail("Sign in before running a backup profile");
        }
        auto profile = load_backup_profile(locked->store, profile_id, *owner);
        if (!profile) {
            return fail(std::move(profile.error()));
        }
        // Refused before anything is noted or announced: the running one will tell its own outcome.
        auto claimed = claim_profile_run(*app.engine->profile_runs, *owner, profile_id);
        if (!claimed) {
            return fail(std::move(claimed.error()));
        }
        claim.emplace(std::move(*claimed));
        name = profile->name;
        // Cloned while the lock is held, so that end_manual_run can use the client after the lock
        // is gone.
        client = clone_api_client(locked->api_client);
    }
    // The lambda turns an early error, such as a missing context, into the outcome instead of
    // leaving the function, so end_manual_run still receives it. The context is read under a new
    // lock, because the first one ended with its block and the run must not hold it.
    Result<std::string> outcome = [&]() -> Result<std::string> {
        auto context = [&] {
            auto locked = app.state->lock();
            return backup_context(*locked);
        }();
        if (!context) {
            return fail(std::move(context.error()));
        }
        return run_file_profile(app, *context, profile_id, "manual");
    }();
    return end_manual_run(*client, name, "Manual profile backup", std::move(outcome));
}

Result<JsonValue> cmd_run_profile_backup(const AppHandle& app, const std::string& profile_id) {
    auto ran = run_file_profile_now(app, profile_id);
    if (!ran) {
        return fail(std::move(ran.error()));
    }
    return JsonValue(std::move(*ran));
}

} // namespace hoardline
