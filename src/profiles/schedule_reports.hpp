#pragma once

#include "api/background_runner.hpp"
#include "operations/backup_context.hpp"
#include "profiles/schedule_parts.hpp"
#include "records/backup_profile.hpp"
#include "records/database_profile.hpp"
#include "records/schedule_report.hpp"
#include "state/app_state.hpp"
#include "state/engine.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace hoardline {

// Where schedule reports go from: the engine's schedule parts and the runner that sends them in the background.
struct ScheduleReporting {
    std::shared_ptr<ScheduleParts> parts;
    std::shared_ptr<BackgroundRunner> runner;
};

ScheduleReporting schedule_reporting(const Engine& engine);

// The report item of a profile with a schedule (trimmed; JSON form, preset word or cron), or none.
std::optional<ScheduleReport> file_schedule_report(const BackupProfile& profile);
// The item of a database profile whose schedule is the JSON form, or none.
std::optional<ScheduleReport> database_schedule_report(const DatabaseProfile& profile);

// Reports the owner's file profiles given (only those the context's owner key owns) and database profiles
// to the service in the background, unless the same list is on its way or was delivered less than 900 s
// ago. Nothing is sent when the database profiles cannot be read. Never fails.
void publish_schedules(AppStateWrapper& state, const ScheduleReporting& reporting, const BackupContext& context,
                       const std::vector<BackupProfile>& profiles);
// With the signed-in account's context; nothing when there is none.
void publish_schedules_for_state(AppStateWrapper& state, const ScheduleReporting& reporting,
                                 const std::vector<BackupProfile>& profiles);
// Lists the context's file profiles first.
void publish_account_schedules(AppStateWrapper& state, const ScheduleReporting& reporting,
                               const BackupContext& context);
// Lists the signed-in account's file profiles first.
void sync_profile_schedules(AppStateWrapper& state, const ScheduleReporting& reporting);

} // namespace hoardline
