/*
 * Works out which snapshots of one source a policy keeps, and why. retention_reasons sorts the
 * manifests newest first and offers each to six keep rules in turn; a rule grants a reason while
 * it has room and the snapshot's period is still free. expired_snapshot_ids then returns the ones
 * left without a reason. Ages are measured from the newest snapshot, not from the clock, and
 * periods are cut in UTC, so the result depends only on the arguments.
 */
#include "support/kopia_standin/retention.hpp"

#include "support/kopia_standin/time_text.hpp"

#include <algorithm>
#include <climits>
#include <ctime>
#include <fmt/format.h>
#include <map>
#include <optional>

namespace hoardline::kopia_standin {
namespace {

// A missing or non-integer keep gives nullopt, which switches its rule off. A keep of 0 grants
// nothing either, as its counter never gets below the limit.
std::optional<long long> keep_of(const Json& policy, std::string_view key) {
    auto it = policy.find(std::string(key));
    if (it == policy.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    return it->get<long long>();
}

// A start time that cannot be parsed counts as the epoch, so such a snapshot sorts behind those of
// any later date.
timespec start_of(const Json& manifest) {
    return parse_rfc3339(manifest.value("startTime", "")).value_or(timespec{});
}

std::string format_utc(time_t seconds, const char* format) {
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[64] = {};
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

// The calendar shift of the tool's time arithmetic (months and years normalise as timegm does).
time_t shifted(time_t base, int years, int months, int days, long long hours) {
    // Fields may leave their range here because timegm carries them over: 2024-03-31 less one
    // month becomes February 31, which is 2024-03-02. Hours are taken off afterwards as plain
    // seconds.
    std::tm parts{};
    gmtime_r(&base, &parts);
    parts.tm_year -= years;
    parts.tm_mon -= months;
    parts.tm_mday -= days;
    return timegm(&parts) - static_cast<time_t>(hours * 3600);
}

} // namespace

Json default_global_policy() {
    return Json{{"keepLatest", 10}, {"keepHourly", 48},  {"keepDaily", 7},
                {"keepWeekly", 4},  {"keepMonthly", 24}, {"keepAnnual", 3}};
}

// Both manifests must have a "source", since operator[] on a const Json needs the key to exist.
// Missing fields inside it compare as empty text.
bool same_source(const Json& a, const Json& b) {
    const Json& x = a["source"];
    const Json& y = b["source"];
    return x.value("host", "") == y.value("host", "") && x.value("userName", "") == y.value("userName", "") &&
           x.value("path", "") == y.value("path", "");
}

std::vector<std::string> expired_snapshot_ids(const Json& policy, const std::vector<Json>& manifests_of_source) {
    std::vector<std::string> expired;
    for (const auto& [id, reasons] : retention_reasons(policy, manifests_of_source)) {
        if (reasons.empty()) {
            expired.push_back(id);
        }
    }
    return expired;
}

std::vector<std::pair<std::string, std::vector<std::string>>>
retention_reasons(const Json& policy, const std::vector<Json>& manifests_of_source) {
    std::vector<const Json*> sorted;
    sorted.reserve(manifests_of_source.size());
    for (const Json& manifest : manifests_of_source) {
        sorted.push_back(&manifest);
    }
    // The swapped arguments put the newest first, and stability keeps snapshots with equal start
    // times in the order given. The pointers refer into the caller's vector.
    std::ranges::stable_sort(sorted,
                             [](const Json* a, const Json* b) { return time_before(start_of(*b), start_of(*a)); });
    if (sorted.empty()) {
        return {};
    }
    time_t newest = start_of(*sorted.front()).tv_sec;

    long long total = 0;
    for (const auto& [option, key] : RETENTION_FIELDS) {
        total += keep_of(policy, key).value_or(0);
    }
    // When the keeps add up to 0, as in an empty policy, the latest rule becomes unlimited and
    // every snapshot gets a "latest" reason.
    std::optional<long long> latest = total == 0 ? std::optional<long long>(LLONG_MAX) : keep_of(policy, "keepLatest");
    auto annual = keep_of(policy, "keepAnnual");
    auto monthly = keep_of(policy, "keepMonthly");
    auto weekly = keep_of(policy, "keepWeekly");
    auto daily = keep_of(policy, "keepDaily");
    auto hourly = keep_of(policy, "keepHourly");

    struct Case {
        std::optional<long long> max;
        time_t cutoff;
        const char* period_format; // nullptr: the snapshot's place in the order
        const char* type;
    };
    // With the newest at May 10 12:00 and keepDaily 7, the daily cutoff is May 3 12:00, and a
    // start exactly then still qualifies. The 0 used for an absent keep is never compared, because
    // the missing max skips the rule first.
    const Case cases[] = {
        {latest, LLONG_MIN, nullptr, "latest"},
        {annual, annual ? shifted(newest, static_cast<int>(*annual), 0, 0, 0) : 0, "%Y", "annual"},
        {monthly, monthly ? shifted(newest, 0, static_cast<int>(*monthly), 0, 0) : 0, "%Y-%m", "monthly"},
        {weekly, weekly ? shifted(newest, 0, 0, static_cast<int>(*weekly) * 7, 0) : 0, "%G-%V", "weekly"},
        {daily, daily ? shifted(newest, 0, 0, static_cast<int>(*daily), 0) : 0, "%Y-%m-%d", "daily"},
        {hourly, hourly ? shifted(newest, 0, 0, 0, *hourly) : 0, "%Y-%m-%d %H", "hourly"},
    };

    std::map<std::string, bool> taken_periods;
    std::map<std::string, long long> counters;
    std::vector<std::pair<std::string, std::vector<std::string>>> all;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        const Json& manifest = *sorted[i];
        time_t start = start_of(manifest).tv_sec;
        std::vector<std::string> reasons;
        for (const Case& c : cases) {
            if (!c.max || start < c.cutoff) {
                continue;
            }
            std::string period = c.period_format == nullptr ? std::to_string(i) : format_utc(start, c.period_format);
            if (taken_periods.contains(period)) {
                continue;
            }
            // With keepDaily 2 and snapshots on the 10th at 18:00, the 10th at 09:00, the 9th, and
            // the 8th at 20:00, the daily rule gives daily-1, nothing (day taken), daily-2 and
            // nothing (rule full). A full rule does not mark the period as taken.
            if (counters[c.type] < *c.max) {
                taken_periods[period] = true;
                ++counters[c.type];
                reasons.push_back(fmt::format("{}-{}", c.type, counters[c.type]));
            }
        }
        // The tool lists them latest, hourly, daily, weekly, monthly, annual.
        constexpr std::string_view ORDER[] = {"latest", "hourly", "daily", "weekly", "monthly", "annual"};
        // Ranks by the text before the dash: "daily-2" becomes "daily", at index 2.
        auto rank = [&](const std::string& reason) {
            return std::ranges::find(ORDER, reason.substr(0, reason.find('-'))) - std::begin(ORDER);
        };
        std::ranges::stable_sort(reasons, [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
        // Snapshots without reasons are added too; expired_snapshot_ids finds them by their empty
        // list.
        all.emplace_back(manifest.value("id", ""), std::move(reasons));
    }
    return all;
}

} // namespace hoardline::kopia_standin
