#pragma once

#include "records/kopia_snapshot.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// The identifiers a retention count leaves over, newest surplus first. Candidates are the records of
// `profile_id` (byte for byte; records without a profile never qualify) filed in `folder` or below it;
// they are ordered stably, version number first (present before absent, higher first), then start
// time text (greater first), and the first `keep` stay. A keep of 0 prunes nothing.
std::vector<std::string> select_sorted_snapshots(std::vector<KopiaSnapshot> snapshots, std::string_view profile_id,
                                                 std::string_view folder, std::uint64_t keep);

} // namespace hoardline
