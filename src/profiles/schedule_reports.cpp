/*
 * Turns profiles into schedule report items and sends the list in the background.
 * sync_profile_schedules and publish_account_schedules read the file profiles,
 * publish_schedules_for_state finds the backup context, and all of them end in publish_schedules,
 * which adds the database profiles, claims the report and hands it to the runner. The state is
 * locked separately for each read and released before the next step. A failed read ends the work
 * silently.
 */
#include "profiles/schedule_reports.hpp"

#include "api/schedule_request.hpp"
#include "common/json_writer.hpp"
#include "common/text.hpp"
#include "db/backup_profiles.hpp"
#include "db/database_profiles.hpp"
#include "profiles/next_run.hpp"
#include "state/app_state.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

struct ReportedTimes {
    std::vector<std::string> times;
    std::uint32_t interval_days = 1;
};

// Matches the exact lower-case word; anything else gives none, which the caller takes for a cron
// text. "hourly" becomes 24 entries from "00:00" to "23:00" at the default interval of one day,
// while "weekly" is one entry every 7 days.
std::optional<ReportedTimes> preset_times(std::string_view word) {
    if (word == "hourly") {
        ReportedTimes out;
        for (int hour = 0; hour < 24; ++hour) {
            out.times.push_back(fmt::format("{:02}:00", hour));
        }
        return out;
    }
    if (word == "daily") {
        return ReportedTimes{{"00:00"}, 1};
    }
    if (word == "weekly") {
        return ReportedTimes{{"00:00"}, 7};
    }
    if (word == "every_6h") {
        return ReportedTimes{{"00:00", "06:00", "12:00", "18:00"}, 1};
    }
    return std::nullopt;
}

ScheduleReport report_of(const std::string& id, ScheduleProfileKind kind, ReportedTimes times,
                         const ProfilePlan& plan) {
    return ScheduleReport{.profile_id = id,
                          .profile_kind = kind,
                          .times = std::move(times.times),
                          .interval_days = times.interval_days,
                          .next_run_at = plan.next_run,
                          .retry_at = plan.retry_at,
                          .retry_count = plan.retry_count,
                          .state = plan.schedule_state,
                          .last_error_code = plan.last_error_code,
                          .enabled = plan.enabled};
}

// Passes on times and interval as parsed, without checking for an empty list or a zero interval.
std::optional<ReportedTimes> config_times(std::string_view text) {
    auto config = deserialize_schedule_config(text);
    if (!config) {
        return std::nullopt;
    }
    return ReportedTimes{std::move(config->times), config->interval_days};
}

} // namespace

ScheduleReporting schedule_reporting(const Engine& engine) {
    return ScheduleReporting{engine.schedules, engine.reports};
}

std::optional<ScheduleReport> file_schedule_report(const BackupProfile& profile) {
    if (!profile.plan.schedule) {
        return std::nullopt;
    }
    const std::string text(trim_unicode(*profile.plan.schedule));
    if (text.empty()) {
        return std::nullopt;
    }
    std::optional<ReportedTimes> times;
    // The opening brace alone decides the form. A text that starts with one but does not parse is
    // left out of the report and not retried as a preset or cron text.
    if (text.starts_with('{')) {
        times = config_times(text);
        if (!times) {
            return std::nullopt;
        }
    } else {
        // A cron text is reported without times, every day.
        times = preset_times(text).value_or(ReportedTimes{});
    }
    return report_of(profile.id, ScheduleProfileKind::File, std::move(*times), profile.plan);
}

std::optional<ScheduleReport> database_schedule_report(const DatabaseProfile& profile) {
    if (!profile.plan.schedule) {
        return std::nullopt;
    }
    const std::string text(trim_unicode(*profile.plan.schedule));
    if (text.empty()) {
        return std::nullopt;
    }
    // No preset fallback here: a word such as "daily", which a file profile reports as "00:00",
    // yields no item for a database profile.
    auto times = config_times(text);
    if (!times) {
        return std::nullopt;
    }
    return report_of(profile.id, ScheduleProfileKind::Database, std::move(*times), profile.plan);
}

void publish_schedules(AppStateWrapper& state, const ScheduleReporting& reporting, const BackupContext& context,
                       const std::vector<BackupProfile>& profiles) {
    // Without parts or a runner there is nowhere to send from, so reporting is switched off by
    // leaving either one empty.
    if (!reporting.parts || !reporting.runner) {
        return;
    }
    const std::string owner = context.owner_account;
    // The lambda limits the lock to this query, so building and sending the report do not hold up
    // other users of the state.
    Result<std::vector<DatabaseProfile>> databases = [&] {
        auto locked = state.lock();
        return list_database_profiles(locked->store, owner);
    }();
    if (!databases) {
        return;
    }
    std::vector<ScheduleReport> items;
    for (const BackupProfile& profile : profiles) {
        // Needed because the profiles may have been read under an earlier lock than the context;
        // if the account changed in between, the previous account's profiles must not be reported
        // under the new one.
        if (profile.owner_account != owner) {
            continue;
        }
        if (auto item = file_schedule_report(profile)) {
            items.push_back(std::move(*item));
        }
    }
    for (const DatabaseProfile& profile : *databases) {
        if (auto item = database_schedule_report(profile)) {
            items.push_back(std::move(*item));
        }
    }
    JsonValue listed = JsonValue::array();
    for (const ScheduleReport& item : items) {
        listed.push_back(schedule_report_to_value(item));
    }
    // Serves only as the comparison key for claim and finish; the request itself is built from
    // `items`. The order of the items counts, so the same profiles in another order make a
    // different payload.
    std::string payload = write_json(JsonValue::array({JsonValue(owner), std::move(listed)}));
    // The steady clock keeps the repeat window unaffected by changes to the system time. The same
    // instant goes to finish, so the window starts here and not when the request ends.
    const auto published = reporting.parts->clock->steady_now();
    // Claimed only after every other early return, because a claim that never reaches finish would
    // block this payload.
    if (!reporting.parts->reports.claim(owner, payload, published)) {
        return;
    }
    // The job can outlive this call and its reference parameters, so it owns copies or moved
    // values of what it uses and shares ownership of the parts.
    reporting.runner->run([parts = reporting.parts, client = clone_api_client(context.api_client),
                           items = std::move(items), owner, payload = std::move(payload), published]() {
        // A failed request is not repeated here. finish then clears the in-flight mark without
        // recording a delivery, so the next publish may send the same list at once.
        const bool delivered = static_cast<bool>(api_report_schedules(client, items));
        parts->reports.finish(owner, payload, delivered, published);
    });
}

void publish_schedules_for_state(AppStateWrapper& state, const ScheduleReporting& reporting,
                                 const std::vector<BackupProfile>& profiles) {
    Result<BackupContext> context = [&] {
        auto locked = state.lock();
        return backup_context(*locked);
    }();
    if (context) {
        publish_schedules(state, reporting, *context, profiles);
    }
}

void publish_account_schedules(AppStateWrapper& state, const ScheduleReporting& reporting,
                               const BackupContext& context) {
    Result<std::vector<BackupProfile>> profiles = [&] {
        auto locked = state.lock();
        return list_backup_profiles(locked->store, context.owner_account);
    }();
    if (profiles) {
        publish_schedules(state, reporting, context, *profiles);
    }
}

void sync_profile_schedules(AppStateWrapper& state, const ScheduleReporting& reporting) {
    Result<std::vector<BackupProfile>> profiles = [&]() -> Result<std::vector<BackupProfile>> {
        auto locked = state.lock();
        // The owner is looked up under the same lock as the list, so both belong to the same
        // account. The error text only stops the work and is shown to nobody.
        auto owner = state_owner_key(*locked);
        if (!owner) {
            return fail("no account");
        }
        return list_backup_profiles(locked->store, *owner);
    }();
    if (profiles) {
        publish_schedules_for_state(state, reporting, *profiles);
    }
}

} // namespace hoardline
