/*
 * Decides before a backup whether repository storage must be reclaimed first, and does so when
 * needed. The service's retention answer gives two levels: recommended work is optional and gives
 * way to a cooldown or another cleanup, while urgent work ignores the cooldown, waits for a
 * running cleanup and asks the service again afterwards. The shared StorageCleanupState holds the
 * claim that keeps two cleanups apart. A success returned from here means the backup may go on,
 * not that maintenance ran.
 */
#include "maintenance/pre_backup_maintenance.hpp"

#include "api/catalogue_requests.hpp"
#include "common/log.hpp"
#include "kopia/progress_emitters.hpp"
#include "maintenance/repository_maintenance.hpp"
#include "operations/backup_operation.hpp"

#include <fmt/format.h>
#include <optional>

namespace hoardline {

namespace {

Status cancelled_check(const BackupOperation& operation) {
    if (operation_cancelled(operation)) {
        return fail(ErrorKind::BackupCancelled, std::string(BACKUP_CANCELLED_BY_SIGN_OUT));
    }
    return {};
}

// Waits for another cleanup to end, in steps; the sign-out check comes first in every step.
Status wait_for_other_cleanup(const BackupOperation& operation, StorageCleanupState& cleanup) {
    for (int step = 0; step < CLEANUP_WAIT_STEPS; ++step) {
        if (Status live = cancelled_check(operation); !live) {
            return live;
        }
        if (!cleanup.running()) {
            return {};
        }
        cleanup.sleeper().sleep_for(CLEANUP_WAIT_STEP, {});
    }
    // Looks once more because the cleanup may have ended during the last sleep. With a limit of
    // three steps, one that ends in the third sleep still counts as finished.
    if (cleanup.running()) {
        return fail(std::string(CLEANUP_STILL_RUNNING));
    }
    return {};
}

// The urgent re-check; a failed request lets the backup go on.
Status recheck_storage(const ApiClient& api) {
    auto again = api_enforce_retention(api);
    // Only an answer that still says urgent stops the backup; a mere recommendation lets it
    // through.
    if (again && again->maintenance_urgent) {
        return fail(std::string(STORAGE_FULL_AFTER_CLEANUP));
    }
    return {};
}

} // namespace

Status pre_backup_maintenance(const AppHandle& app, const BackupOperationGuard& guard) {
    StorageCleanupState& cleanup = *app.engine->storage_cleanup;
    const BackupOperation& operation = guard.operation();
    const BackupContext& context = guard.context();
    if (Status live = cancelled_check(operation); !live) {
        return live;
    }
    auto pressure = api_enforce_retention(context.api_client);
    // Without an answer the pressure is unknown, so the problem is logged and the backup goes
    // ahead.
    if (!pressure) {
        log_message("maintenance", "Could not check repository pressure before backup: {}", pressure.error().message());
        return {};
    }
    if (!pressure->maintenance_recommended) {
        return {};
    }
    const bool urgent = pressure->maintenance_urgent;
    if (!urgent && storage_cleanup_in_cooldown(context.owner_account, cleanup)) {
        return {};
    }

    std::optional<StorageCleanupClaim> claim = claim_storage_cleanup(cleanup);
    // Another cleanup holds the claim. An optional one is skipped at once; an urgent one waits for
    // the other to end and relies on its result, without running maintenance a second time.
    if (!claim) {
        if (!urgent) {
            return {};
        }
        if (Status waited = wait_for_other_cleanup(operation, cleanup); !waited) {
            return waited;
        }
        return recheck_storage(context.api_client);
    }

    emit_storage_cleanup(*app.events, "running",
                         urgent ? "Storage is full. Reclaiming expired backup data before retrying…"
                                : "Optimizing repository storage before backup…");
    // The exclusive permit is taken and given back inside; the claim is a scope guard as well.
    Status maintained = run_repository_maintenance(app, context);
    // Given back right after the work, so that others waiting on the cleanup are not held up by
    // the events and the request that follow.
    claim->release();
    if (maintained) {
        // Recorded only on success, so a failed attempt does not start a new cooldown for the
        // account.
        record_storage_cleanup(context.owner_account, cleanup);
        emit_storage_cleanup(*app.events, "complete", "Repository optimization completed");
    } else {
        const std::string& message = maintained.error().message();
        emit_storage_cleanup(*app.events, "failed",
                             fmt::format("Repository optimization could not finish: {}", message));
        log_message("maintenance", "Pre-backup repository maintenance failed: {}", message);
    }
    // Maintenance can take a while, so a sign-out during it is caught here before the backup
    // continues.
    if (Status live = cancelled_check(operation); !live) {
        return live;
    }
    // A failed maintenance run does not by itself stop the backup: an optional one passes here,
    // and an urgent one is judged by the service's fresh answer.
    if (!urgent) {
        return {};
    }
    return recheck_storage(context.api_client);
}

} // namespace hoardline
