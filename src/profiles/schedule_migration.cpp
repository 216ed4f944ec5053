/*
 * Moves stored next runs from a UTC reading of their clock times to a reading in the given zone.
 * migrate_schedule_times_to_local checks the flag, then asks migrated_next_run about each enabled
 * profile with a schedule; that first tries to keep the stored date and time through
 * converted_next_run and otherwise computes a new run from `now`. Profile updates and the flag
 * share one transaction, so they take effect together or not at all.
 */
#include "profiles/schedule_migration.hpp"

#include "common/text.hpp"
#include "common/time.hpp"
#include "db/app_metadata.hpp"
#include "db/backup_profiles.hpp"
#include "db/transaction.hpp"
#include "profiles/next_run.hpp"

#include <algorithm>

namespace hoardline {
namespace {

using namespace std::chrono;

// Missing and unreadable text both give none, so a damaged timestamp is treated like one that was
// never set.
std::optional<system_clock::time_point> instant_of(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    auto parsed = parse_rfc3339(*text);
    return parsed ? std::optional(*parsed) : std::nullopt;
}

// The entry "H:M" that reads as exactly this hour and minute (digits, an optional plus sign).
bool entry_is(std::string_view entry, unsigned hour, unsigned minute) {
    const auto colon = entry.find(':');
    if (colon == std::string_view::npos || entry.find(':', colon + 1) != std::string_view::npos) {
        return false;
    }
    auto number = [](std::string_view piece) -> std::optional<unsigned long long> {
        if (piece.starts_with('+')) {
            piece.remove_prefix(1);
        }
        // Eighteen digits always fit in an unsigned long long, so the sum below cannot overflow.
        // Leading zeros are fine: "09", "9" and "+9" all read as 9.
        if (piece.empty() || piece.size() > 18) {
            return std::nullopt;
        }
        unsigned long long value = 0;
        for (char c : piece) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        return value;
    };
    // An empty optional never equals a number, so an unreadable piece simply does not match. No
    // range check is needed either: "25" cannot equal an hour from 0 to 23.
    return number(entry.substr(0, colon)) == hour && number(entry.substr(colon + 1)) == minute;
}

// The stored next run read again as the same date and wall clock in the machine's zone, when that instant
// exists, matches a configured time and lies after the profile's reference instant.
std::optional<std::string> converted_next_run(const BackupProfile& profile, const ScheduleConfig& config,
                                              const date::time_zone& zone) {
    auto stored = instant_of(profile.plan.next_run);
    if (!stored) {
        return std::nullopt;
    }
    // Splits the stored instant by its UTC reading. 2024-01-10T09:30:00Z gives that day, hour 9
    // and minute 30; in a zone two hours ahead of UTC the converted run is then 07:30Z on the same
    // day. Seconds are dropped.
    const auto day = floor<date::days>(*stored);
    const date::hh_mm_ss clock{floor<minutes>(*stored - day)};
    const auto hour = static_cast<unsigned>(clock.hours().count());
    const auto minute = static_cast<unsigned>(clock.minutes().count());
    const bool configured =
        std::ranges::any_of(config.times, [&](const std::string& entry) { return entry_is(entry, hour, minute); });
    if (!configured) {
        return std::nullopt;
    }
    // A daylight-saving change can skip a wall-clock time or make it occur twice. With none the
    // conversion is given up; with several the first is taken.
    auto local = local_times_on_date(date::year_month_day{day}, hour, minute, zone);
    if (!local || local->empty()) {
        return std::nullopt;
    }
    const sys_seconds converted = local->front();
    // The last run is the reference, or the creation time when no last run can be read. With a
    // last run at 08:00Z, a converted run at 07:30Z is refused and the caller computes a new one.
    // If neither can be read, this check does not apply.
    auto reference = instant_of(profile.plan.last_run);
    if (!reference) {
        reference = instant_of(profile.created_at);
    }
    if (reference && converted <= *reference) {
        return std::nullopt;
    }
    return format_rfc3339_utc(converted);
}

// The schedule must be set, as it is dereferenced unchecked; the filter in the calling loop
// ensures it. None means that the stored next run is left alone.
std::optional<std::string> migrated_next_run(const BackupProfile& profile, system_clock::time_point now,
                                             const date::time_zone& zone) {
    const std::string_view text = *profile.plan.schedule;
    const std::string_view trimmed = trim_unicode(text);
    if (trimmed.starts_with('{')) {
        auto config = deserialize_schedule_config(text);
        if (!config || config->times.empty() || config->interval_days == 0) {
            return std::nullopt;
        }
        if (auto converted = converted_next_run(profile, *config, zone)) {
            return converted;
        }
        return next_local_occurrence(*config, now, zone);
    }
    return next_scheduled_run(text, now, zone);
}

} // namespace

Status migrate_schedule_times_to_local(Connection& db, system_clock::time_point now, const date::time_zone& zone) {
    // Begun before the flag is read, so the check and the writes that depend on it belong to the
    // same transaction.
    auto tx = Transaction::begin(db);
    if (!tx) {
        return fail(std::move(tx.error()));
    }
    auto flag = get_app_metadata(db, SCHEDULE_TIMES_LOCAL_KEY);
    if (!flag) {
        return fail(std::move(flag.error()));
    }
    if (*flag == "done") {
        return {};
    }
    auto profiles = list_all_backup_profiles(db);
    if (!profiles) {
        return fail(std::move(profiles.error()));
    }
    for (BackupProfile& profile : *profiles) {
        // Profiles passed over here keep their stored next run, and the flag is still set
        // afterwards.
        if (!profile.plan.schedule || !profile.plan.enabled || trim_unicode(*profile.plan.schedule).empty()) {
            continue;
        }
        auto next = migrated_next_run(profile, now, zone);
        if (!next) {
            continue;
        }
        profile.plan.next_run = std::move(next);
        if (Status written = update_backup_profile(db, profile); !written) {
            return fail(std::move(written.error()));
        }
    }
    // Written after the loop and before the commit, so "done" is never stored without the updates
    // it vouches for.
    if (Status marked = set_app_metadata(db, SCHEDULE_TIMES_LOCAL_KEY, "done"); !marked) {
        return fail(std::move(marked.error()));
    }
    return tx->commit();
}

} // namespace hoardline
