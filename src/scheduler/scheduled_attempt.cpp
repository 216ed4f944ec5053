#include "scheduler/scheduled_attempt.hpp"

#include "db/backup_profiles.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/schedule_parts.hpp"
#include "scheduler/profile_backup_run.hpp"
#include "scheduler/run_booking.hpp"

namespace hoardline {
namespace {

Result<std::string> run_attempt(const AppHandle& app, const BackupContext& context, const std::string& profile_id) {
    Result<BackupProfile> loaded = [&] {
        auto locked = app.state->lock();
        return load_backup_profile(locked->store, profile_id, context.owner_account);
    }();
    if (!loaded) {
        return fail(std::move(loaded.error()));
    }
    if (!loaded->vault_id) {
        return run_managed_profile_backup(app, context, profile_id, std::string(SCHEDULED_TRIGGER));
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
