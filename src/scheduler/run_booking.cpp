/*
 * Turns the result of one scheduled run into the row changes and notices that follow from it,
 * whatever kind of profile it was. The caller first gets a starting retry count from
 * prepare_scheduled_attempt, does the run, then hands that same count to book_run_outcome, which
 * books a success, a cancellation, a retry or a need for attention. Statements and wording come
 * from the RunBookkeeping passed in, so both calls must get the same one. The state lock covers
 * single statements only, not the sending of notices.
 */
#include "scheduler/run_booking.hpp"

#include "api/notification_request.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "profiles/next_run.hpp"
#include "profiles/schedule_parts.hpp"
#include "profiles/schedule_reports.hpp"
#include "scheduler/failure_class.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

std::optional<std::string> next_regular_run(const AppHandle& app, const ListedRun& listed) {
    const ScheduleParts& schedules = *app.engine->schedules;
    return next_scheduled_run(listed.schedule, schedules.now(), schedules.zone());
}

// The view points into `text`, so that string must outlive the statement using it; callers keep it
// in a local.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    return std::string_view(*text);
}

void notify(const BackupContext& context, std::string_view kind, const ListedRun& listed, const std::string& details) {
    send_notification(clone_api_client(context.api_client), kind, listed.name, details);
}

} // namespace

std::string last_error_text(std::string_view text) {
    std::size_t at = 0;
    // `at` is a byte offset that each decode moves past one code point, so the cut does not split
    // a multi-byte character: 1200 two-byte letters are cut to 1000 letters, 2000 bytes.
    for (std::size_t count = 0; count < LAST_ERROR_LIMIT && at < text.size(); ++count) {
        decode_utf8(text, at);
    }
    return std::string(text.substr(0, at));
}

std::uint32_t prepare_scheduled_attempt(AppStateWrapper& state, const ListedRun& listed, const std::string& owner,
                                        const RunBookkeeping& book) {
    // A "retrying" profile with count 2 goes on from 2, so its next failure is attempt 3. One that
    // needed attention starts from 0 whatever its count was, even if the reset below fails.
    if (listed.schedule_state != "needs_attention") {
        return listed.retry_count;
    }
    auto locked = state.lock();
    static_cast<void>(book.begin_attempt(locked->store, listed.id, owner));
    return 0;
}

void book_run_outcome(const AppHandle& app, const ListedRun& listed, std::uint32_t start_count,
                      const BackupContext& context, const Result<std::string>& outcome, const RunBookkeeping& book) {
    const std::string& owner = context.owner_account;
    AppStateWrapper& state = *app.state;
    if (outcome) {
        // `listed` still holds the state from before the run, so a profile that needed attention
        // counts as recovered although its start count is 0.
        const bool recovered =
            listed.schedule_state == "needs_attention" || listed.schedule_state == "retrying" || start_count != 0;
        notify(context, "backup_success", listed, book.success_details(recovered, *outcome));
    } else if (is_backup_cancelled(outcome.error())) {
        const auto next = next_regular_run(app, listed);
        auto locked = state.lock();
        static_cast<void>(book.advance_cancelled(locked->store, listed.id, owner, view_of(next)));
    } else {
        const std::string& text = outcome.error().message();
        const FailureClass failure = classify_failure(outcome.error());
        const std::string last_error = last_error_text(text);
        const std::uint32_t attempt = start_count + 1;
        // No delay means either that a retry would not help or that none is left; both go to the
        // attention branch.
        const auto delay = failure.retryable ? schedule_retry_delay(listed.id, attempt) : std::nullopt;
        if (delay) {
            const std::string retry_at =
                format_rfc3339_utc(app.engine->schedules->now() + std::chrono::seconds(*delay));
            {
                auto locked = state.lock();
                static_cast<void>(
                    book.record_retry(locked->store, listed.id, owner, attempt, retry_at, failure.code, last_error));
            }
            if (start_count == 0) {
                notify(context, "backup_failure", listed, book.retry_details(failure.code, attempt));
            }
        } else {
            const auto next = next_regular_run(app, listed);
            {
                auto locked = state.lock();
                // The count stored is `start_count`, the retries already used, not the number of
                // the attempt that just failed.
                static_cast<void>(book.needs_attention(locked->store, listed.id, owner, view_of(next), start_count,
                                                       failure.code, last_error));
            }
            notify(context, "backup_failure", listed, book.attention_details(failure.code, failure.retryable));
        }
    }
    publish_account_schedules(state, schedule_reporting(*app.engine), context);
}

} // namespace hoardline
