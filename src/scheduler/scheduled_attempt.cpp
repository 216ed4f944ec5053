/*
 * Takes one due profile through a whole scheduled run: claim it, settle the retry count it starts
 * from, back it up, then book the result. File and database profiles follow the same path and
 * differ in the backup function, the trigger and the table of statements and notice texts given to
 * the booking code. A backup that returns an error is not passed up to the tick; it becomes a
 * booked outcome.
 */
#include "scheduler/scheduled_attempt.hpp"

#include "common/log.hpp"
#include "databases/database_backup_run.hpp"
#include "db/backup_profiles.hpp"
#include "db/database_profiles.hpp"
#include "profile_runs/profile_run_claims.hpp"
#include "profiles/profile_commands.hpp"
#include "profiles/schedule_parts.hpp"
#include "scheduler/failure_class.hpp"
#include "scheduler/profile_run_now.hpp"
#include "scheduler/run_booking.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

// The lambdas capture nothing, which is what lets them convert to the plain function pointers of
// RunBookkeeping. The initialisers must keep the order in which its fields are declared.
const RunBookkeeping FILE_BOOK{
    .begin_attempt = begin_profile_attempt,
    .advance_cancelled = advance_cancelled_profile_schedule,
    .record_retry = record_profile_retry,
    .needs_attention = mark_profile_needs_attention,
    .success_details =
        [](bool recovered, std::string_view id) {
            return recovered ? fmt::format("Scheduled backup recovered after an automatic retry. ID: {}", id)
                             : fmt::format("Scheduled backup completed. ID: {}", id);
        },
    .retry_details =
        [](std::string_view code, std::uint32_t attempt) {
            // `attempt` is the number of the retry being queued, so the notice after a first
            // failure speaks of retry 1.
            return fmt::format("Scheduled backup failed ({}). Automatic retry {} of {} is queued.", code, attempt,
                               AUTOMATIC_RETRIES);
        },
    .attention_details =
        [](std::string_view code, bool retryable) {
            // A retryable failure gets here only once no further retry was granted, so `retryable`
            // chooses between "retries used up" and "never retried".
            return retryable ? fmt::format("Scheduled backup still failed after {} automatic retries ({}). It needs "
                                           "attention and will try again at the next regular time.",
                                           AUTOMATIC_RETRIES, code)
                             : fmt::format("Scheduled backup needs attention ({}). Automatic retries were stopped "
                                           "because user action is required.",
                                           code);
        },
};

// Both books have the same type, so handing the wrong one to an attempt would compile and run the
// other kind's statements with this profile's id.
const RunBookkeeping DATABASE_BOOK{
    .begin_attempt = begin_database_profile_attempt,
    .advance_cancelled = advance_cancelled_database_schedule,
    .record_retry = record_database_profile_retry,
    .needs_attention = mark_database_profile_needs_attention,
    .success_details =
        [](bool recovered, std::string_view id) {
            return recovered ? fmt::format("Scheduled database backup recovered after an automatic retry. ID: {}", id)
                             : fmt::format("Scheduled database backup completed. ID: {}", id);
        },
    .retry_details =
        [](std::string_view code, std::uint32_t attempt) {
            return fmt::format("Scheduled database backup failed ({}). Automatic retry {} of {} is queued.", code,
                               attempt, AUTOMATIC_RETRIES);
        },
    .attention_details =
        [](std::string_view code, bool /*retryable*/) {
            // One text serves both used-up retries and failures that are not retried.
            return fmt::format(
                "Scheduled database backup needs attention ({}). Open Hoardline Vault to test the connection.", code);
        },
};

// Copies the plan as the tick read it, before the attempt changes the row; the booking needs that
// earlier state to tell a recovery from an ordinary success.
ListedRun listed_run(const std::string& id, const std::string& name, const ProfilePlan& plan) {
    return ListedRun{id, name, plan.schedule, plan.schedule_state, plan.retry_count};
}

// The profile's claim, or none when a run of it started by the user is still under way: the tick then leaves it
// for the next one, counting nothing.
std::optional<ProfileRunClaim> claim_due_run(const AppHandle& app, const BackupContext& context,
                                             const std::string& profile_id) {
    auto claimed = claim_profile_run(*app.engine->profile_runs, context.owner_account, profile_id);
    if (!claimed) {
        log_message("scheduler", "Scheduled profile {} skipped this tick: its run is still under way", profile_id);
        return std::nullopt;
    }
    // Moved out of the result so that the claim passes to the caller and does not end with this
    // function.
    return std::move(*claimed);
}

} // namespace

void scheduled_profile_attempt(const AppHandle& app, const BackupContext& context, const BackupProfile& listed) {
    // The claim comes before the preparation, which may already reset the row's retry state. It is
    // not read again after the check, but it must stay a local of this function so that it lasts
    // until the outcome is booked.
    const auto claim = claim_due_run(app, context, listed.id);
    if (!claim) {
        return;
    }
    const ListedRun run = listed_run(listed.id, listed.name, listed.plan);
    const std::uint32_t start_count = prepare_scheduled_attempt(*app.state, run, context.owner_account, FILE_BOOK);
    const Result<std::string> outcome = run_file_profile(app, context, listed.id, std::string(SCHEDULED_TRIGGER));
    book_run_outcome(app, run, start_count, context, outcome, FILE_BOOK);
}

void scheduled_database_attempt(const AppHandle& app, const BackupContext& context, const DatabaseProfile& listed) {
    const auto claim = claim_due_run(app, context, listed.id);
    if (!claim) {
        return;
    }
    const ListedRun run = listed_run(listed.id, listed.name, listed.plan);
    // `run` is not refreshed when the row is reset, so the count travels separately: a profile
    // that needed attention after 3 retries still has 3 in `run.retry_count` while `start_count`
    // is 0.
    const std::uint32_t start_count = prepare_scheduled_attempt(*app.state, run, context.owner_account, DATABASE_BOOK);
    const Result<std::string> outcome =
        run_database_profile(app, context, listed.id, std::string(DATABASE_SCHEDULED_TRIGGER));
    book_run_outcome(app, run, start_count, context, outcome, DATABASE_BOOK);
}

} // namespace hoardline
