#include "scheduler/scheduled_attempt.hpp"

#include "backup/snapshot_backup.hpp"
#include "db/backup_profiles.hpp"
#include "operations/backup_start.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/schedule_parts.hpp"
#include "scheduler/profile_backup_run.hpp"
#include "scheduler/run_booking.hpp"

namespace hoardline {
namespace {

Result<std::string> run_in_managed_vault(const AppHandle& app, const BackupContext& context,
                                         const std::string& profile_id) {
    auto guard = ensure_backup_account_unchanged(*app.state, context, "Backup profile", *app.engine->operations);
    if (!guard) {
        return fail(std::move(guard.error()));
    }
    return run_maintained_backup(app, *guard, [&](const SharedPermit& permit) {
        return run_profile_backup(app, profile_id, std::string(SCHEDULED_TRIGGER), *guard, permit);
    });
}

Result<std::string> run_attempt(const AppHandle& app, const BackupContext& context, const std::string& profile_id) {
    Result<BackupProfile> loaded = [&] {
        auto locked = app.state->lock();
        return load_backup_profile(locked->store, profile_id, context.owner_account);
    }();
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    if (!loaded->vault_id) {
        return run_in_managed_vault(app, context, profile_id);
    }
    const auto& hooks = app.engine->schedules->vault_hooks;
    if (!hooks || !hooks->run_scheduled_backup) {
        return fail(std::string(VAULT_NOT_CONNECTED));
    }
    return hooks->run_scheduled_backup(app, context, *loaded, std::string(SCHEDULED_TRIGGER));
}

} // namespace

void scheduled_profile_attempt(const AppHandle& app, const BackupContext& context, const BackupProfile& listed) {
    const std::uint32_t start_count = prepare_scheduled_attempt(*app.state, listed, context.owner_account);
    const Result<std::string> outcome = run_attempt(app, context, listed.id);
    book_run_outcome(app, listed, start_count, context, outcome);
}

} // namespace hoardline
