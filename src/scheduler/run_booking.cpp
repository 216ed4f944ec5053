#include "scheduler/run_booking.hpp"

#include "api/notification_request.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "db/backup_profiles.hpp"
#include "profiles/next_run.hpp"
#include "profiles/schedule_parts.hpp"
#include "profiles/schedule_reports.hpp"
#include "scheduler/failure_class.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

std::optional<std::string> next_regular_run(const AppHandle& app, const BackupProfile& listed) {
    const ScheduleParts& schedules = *app.engine->schedules;
    return next_scheduled_run(listed.plan.schedule, schedules.now(), *schedules.zone);
}

void notify(const BackupContext& context, std::string_view kind, const BackupProfile& listed,
            const std::string& details) {
    send_notification(clone_api_client(context.api_client), kind, listed.name, details);
}

} // namespace

std::string last_error_text(std::string_view text) {
    std::size_t at = 0;
    for (std::size_t count = 0; count < LAST_ERROR_LIMIT && at < text.size(); ++count) {
        decode_utf8(text, at);
    }
    return std::string(text.substr(0, at));
}

std::uint32_t prepare_scheduled_attempt(AppStateWrapper& state, const BackupProfile& listed, const std::string& owner) {
    if (listed.plan.schedule_state != "needs_attention") {
        return listed.plan.retry_count;
    }
    auto locked = state.lock();
    static_cast<void>(begin_profile_attempt(locked->store, listed.id, owner));
    return 0;
}

void book_run_outcome(const AppHandle& app, const BackupProfile& listed, std::uint32_t start_count,
                      const BackupContext& context, const Result<std::string>& outcome) {
    const std::string& owner = context.owner_account;
    AppStateWrapper& state = *app.state;
    if (outcome) {
        const bool recovered = listed.plan.schedule_state == "needs_attention" ||
                               listed.plan.schedule_state == "retrying" || start_count != 0;
        notify(context, "backup_success", listed,
               recovered ? fmt::format("Scheduled backup recovered after an automatic retry. ID: {}", *outcome)
                         : fmt::format("Scheduled backup completed. ID: {}", *outcome));
    } else if (const std::string& text = outcome.error().message();
               text.find("BACKUP_CANCELLED") != std::string::npos) {
        const auto next = next_regular_run(app, listed);
        auto locked = state.lock();
        static_cast<void>(advance_cancelled_profile_schedule(locked->store, listed.id, owner, next));
    } else {
        const FailureClass failure = classify_failure(text);
        const std::string last_error = last_error_text(text);
        const std::uint32_t attempt = start_count + 1;
        const auto delay = failure.retryable ? schedule_retry_delay(listed.id, attempt) : std::nullopt;
        if (delay) {
            const std::string retry_at =
                format_rfc3339_utc(app.engine->schedules->now() + std::chrono::seconds(*delay));
            {
                auto locked = state.lock();
                static_cast<void>(
                    record_profile_retry(locked->store, listed.id, owner, attempt, retry_at, failure.code, last_error));
            }
            if (start_count == 0) {
                notify(context, "backup_failure", listed,
                       fmt::format("Scheduled backup failed ({}). Automatic retry {} of {} is queued.", failure.code,
                                   attempt, AUTOMATIC_RETRIES));
            }
        } else {
            const auto next = next_regular_run(app, listed);
            {
                auto locked = state.lock();
                static_cast<void>(mark_profile_needs_attention(locked->store, listed.id, owner, next, start_count,
                                                               failure.code, last_error));
            }
            notify(context, "backup_failure", listed,
                   failure.retryable
                       ? fmt::format("Scheduled backup still failed after {} automatic retries ({}). It needs "
                                     "attention and will try again at the next regular time.",
                                     AUTOMATIC_RETRIES, failure.code)
                       : fmt::format("Scheduled backup needs attention ({}). Automatic retries were stopped because "
                                     "user action is required.",
                                     failure.code));
        }
    }
    publish_account_schedules(state, schedule_reporting(*app.engine), context);
}

} // namespace hoardline
