#pragma once

#include "records/kopia_snapshot.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// True when `a` started after `b`, by the times themselves: Kopia writes nanoseconds with their trailing zeros
// dropped, so "…:00Z" is earlier than "…:00.5Z" though it sorts after it as text. A time that cannot be read
// counts as older than any that can; two such compare as text.
bool started_later(const KopiaSnapshot& a, const KopiaSnapshot& b);

// The order of std::ranges::stable_sort(snapshots, started_later), each start time read once instead of at
// every comparison.
void sort_started_later(std::vector<KopiaSnapshot>& snapshots);

// The identifiers a retention count leaves over, newest surplus first. Candidates are the records of
// `profile_id` (byte for byte; records without a profile never qualify) filed in `folder` or below it;
// they are ordered stably, version number first (present before absent, higher first), then start
// time (later first, started_later), and the first `keep` stay. A keep of 0 prunes nothing.
std::vector<std::string> select_sorted_snapshots(std::vector<KopiaSnapshot> snapshots, std::string_view profile_id,
                                                 std::string_view folder, std::uint64_t keep);

// Kopia's global keep-latest count applied to the catalogue instead of by Kopia: per source path, the `keep`
// snapshots that started last stay and the others go, newest surplus first, the sources in the order they first
// appear. A keep of 0 prunes nothing, as Kopia keeps everything when every keep is 0.
std::vector<std::string> select_surplus_per_source(const std::vector<KopiaSnapshot>& snapshots, std::uint64_t keep);

} // namespace hoardline
