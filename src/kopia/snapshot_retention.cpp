#include "kopia/snapshot_retention.hpp"

#include <algorithm>

namespace hoardline {
namespace {

bool lies_in(std::string_view snapshot_folder, std::string_view folder) {
    return snapshot_folder == folder || (snapshot_folder.size() > folder.size() &&
                                         snapshot_folder.starts_with(folder) && snapshot_folder[folder.size()] == '/');
}

bool newer(const KopiaSnapshot& a, const KopiaSnapshot& b) {
    if (a.version_number.has_value() != b.version_number.has_value()) {
        return a.version_number.has_value();
    }
    if (a.version_number && *a.version_number != *b.version_number) {
        return *a.version_number > *b.version_number;
    }
    return a.start_time > b.start_time;
}

} // namespace

std::vector<std::string> select_sorted_snapshots(std::vector<KopiaSnapshot> snapshots, std::string_view profile_id,
                                                 std::string_view folder, std::uint64_t keep) {
    if (keep == 0) {
        return {};
    }
    std::erase_if(snapshots, [&](const KopiaSnapshot& s) {
        return !s.profile_id || *s.profile_id != profile_id || !lies_in(s.folder, folder);
    });
    std::ranges::stable_sort(snapshots, newer);
    std::vector<std::string> surplus;
    for (std::size_t i = keep < snapshots.size() ? keep : snapshots.size(); i < snapshots.size(); ++i) {
        surplus.push_back(std::move(snapshots[i].id));
    }
    return surplus;
}

} // namespace hoardline
