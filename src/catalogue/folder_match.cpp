/*
 * Matches snapshots to folders after bringing both sides to normal form, where the plain filter
 * compares the raw text. It serves two selections: all snapshots in a folder, and those a
 * profile's retention would remove.
 */
#include "catalogue/folder_match.hpp"

#include "catalogue/folder_filter.hpp"
#include "kopia/backup_folder.hpp"
#include "kopia/snapshot_retention.hpp"

#include <algorithm>

namespace hoardline {

namespace {

// A folder that cannot be normalised is compared as written, so an odd catalogue entry is neither
// dropped nor turned into an error.
std::string normal_or_same(std::string_view folder) {
    auto normal = normalize_backup_folder(folder);
    return normal ? std::move(*normal) : std::string(folder);
}

} // namespace

bool normalized_folder_lies_in(std::string_view folder, std::string_view parent) {
    return folder_lies_in(normal_or_same(folder), normal_or_same(parent));
}

std::vector<std::string> folder_snapshot_ids(const std::vector<KopiaSnapshot>& snapshots, std::string_view folder) {
    std::vector<std::string> ids;
    for (const auto& snapshot : snapshots) {
        if (normalized_folder_lies_in(snapshot.folder, folder)) {
            ids.push_back(snapshot.id);
        }
    }
    return ids;
}

std::vector<std::string> prune_selection(std::vector<KopiaSnapshot> snapshots, std::string_view profile_id,
                                         std::string_view folder, std::uint64_t keep, std::string_view spared) {
    // Both the snapshots' folders and the one asked for are normalised before selection, so
    // different spellings of one folder count together towards `keep`.
    for (auto& snapshot : snapshots) {
        snapshot.folder = normal_or_same(snapshot.folder);
    }
    auto ids = select_sorted_snapshots(std::move(snapshots), profile_id, normal_or_same(folder), keep);
    // Removed after the selection, so no other snapshot takes its place: from a, b and c with b
    // spared, a and c remain. An empty `spared` means none.
    if (!spared.empty()) {
        std::erase(ids, std::string(spared));
    }
    return ids;
}

} // namespace hoardline
