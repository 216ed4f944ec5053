#pragma once

#include "support/kopia_standin/repository.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline::kopia_standin {

// The keep options of "policy set" and the policy keys they write.
inline constexpr std::pair<std::string_view, std::string_view> RETENTION_FIELDS[] = {
    {"keep-latest", "keepLatest"}, {"keep-hourly", "keepHourly"},   {"keep-daily", "keepDaily"},
    {"keep-weekly", "keepWeekly"}, {"keep-monthly", "keepMonthly"}, {"keep-annual", "keepAnnual"}};

// The global policy a new repository starts with: the tool's default keeps (10 latest, 48 hourly, 7 daily,
// 4 weekly, 24 monthly, 3 annual).
Json default_global_policy();

// The IDs of the snapshots of one source that the policy's keeps no longer retain, computed as the tool computes
// retention reasons: newest first, each snapshot kept while some keep (latest, annual, monthly, weekly, daily,
// hourly) still has room for its period. All keeps at 0 keep everything.
std::vector<std::string> expired_snapshot_ids(const Json& policy, const std::vector<Json>& manifests_of_source);

// Why each snapshot of one source is kept ("latest-1", "daily-2", …), newest first; none for one that is not.
std::vector<std::pair<std::string, std::vector<std::string>>>
retention_reasons(const Json& policy, const std::vector<Json>& manifests_of_source);

// True when both manifests belong to one source: the same host, user and path.
bool same_source(const Json& a, const Json& b);

} // namespace hoardline::kopia_standin
