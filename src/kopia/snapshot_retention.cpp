/*
 * Orders snapshots from newest to oldest and picks the ids of those beyond a number to keep. Both
 * selections sort a group and return what follows its first `keep` entries: one takes a single
 * profile and folder and puts version numbers before start times, the other groups by source path
 * and goes by start time alone. Nothing is deleted here; the caller gets ids.
 */
#include "kopia/snapshot_retention.hpp"

#include "common/time.hpp"

#include <algorithm>
#include <chrono>
#include <optional>

namespace hoardline {
namespace {

// The character after the prefix must be a separator: "/a" covers "/a" and "/a/b", but not "/ab".
bool lies_in(std::string_view snapshot_folder, std::string_view folder) {
    return snapshot_folder == folder || (snapshot_folder.size() > folder.size() &&
                                         snapshot_folder.starts_with(folder) && snapshot_folder[folder.size()] == '/');
}

// Numbered versions come before unnumbered ones, and a higher number wins even if it started
// earlier; start times decide only between equal numbers or two unnumbered snapshots.
bool newer(const KopiaSnapshot& a, const KopiaSnapshot& b) {
    if (a.version_number.has_value() != b.version_number.has_value()) {
        return a.version_number.has_value();
    }
    if (a.version_number && *a.version_number != *b.version_number) {
        return *a.version_number > *b.version_number;
    }
    return started_later(a, b);
}

} // namespace

// Compares instants, not text: 10:00+02:00 is 08:00 UTC and so earlier than 09:00Z. Readable times
// come before unreadable ones, and two unreadable ones compare as text; keeping these groups apart
// gives the consistent order that sorting requires.
bool started_later(const KopiaSnapshot& a, const KopiaSnapshot& b) {
    auto first = parse_rfc3339(a.start_time);
    auto second = parse_rfc3339(b.start_time);
    if (first && second) {
        return *first > *second;
    }
    if (first.has_value() != second.has_value()) {
        return first.has_value();
    }
    return a.start_time > b.start_time;
}

// Gives the order of started_later but parses each time once instead of at every comparison. The
// two must change together.
void sort_started_later(std::vector<KopiaSnapshot>& snapshots) {
    struct StartKey {
        std::optional<std::chrono::system_clock::time_point> time;
        std::size_t index = 0;
    };
    std::vector<StartKey> keys;
    keys.reserve(snapshots.size());
    for (std::size_t i = 0; i < snapshots.size(); ++i) {
        auto time = parse_rfc3339(snapshots[i].start_time);
        keys.push_back(StartKey{time ? std::optional(*time) : std::nullopt, i});
    }
    std::ranges::stable_sort(keys, [&](const StartKey& a, const StartKey& b) {
        if (a.time && b.time) {
            return *a.time > *b.time;
        }
        if (a.time.has_value() != b.time.has_value()) {
            return a.time.has_value();
        }
        return snapshots[a.index].start_time > snapshots[b.index].start_time;
    });
    // The order applied in place, one cycle at a time: a long catalogue is neither copied nor held twice.
    std::vector<bool> placed(snapshots.size(), false);
    // keys[i].index tells where the snapshot for place i lies now. With starts 1, 3, 2 the indexes
    // are 1, 2, 0: the first is held aside, 3 and 2 each move up one place, and the held 1 fills
    // the last, giving 3, 2, 1.
    for (std::size_t start = 0; start < snapshots.size(); ++start) {
        if (placed[start] || keys[start].index == start) {
            continue;
        }
        KopiaSnapshot held = std::move(snapshots[start]);
        std::size_t at = start;
        while (keys[at].index != start) {
            snapshots[at] = std::move(snapshots[keys[at].index]);
            placed[at] = true;
            at = keys[at].index;
        }
        snapshots[at] = std::move(held);
        placed[at] = true;
    }
}

std::vector<std::string> select_sorted_snapshots(std::vector<KopiaSnapshot> snapshots, std::string_view profile_id,
                                                 std::string_view folder, std::uint64_t keep) {
    // Zero selects nothing rather than every snapshot.
    if (keep == 0) {
        return {};
    }
    std::erase_if(snapshots, [&](const KopiaSnapshot& s) {
        return !s.profile_id || *s.profile_id != profile_id || !lies_in(s.folder, folder);
    });
    std::ranges::stable_sort(snapshots, newer);
    std::vector<std::string> surplus;
    // Starts at the smaller of keep and the size: with five matches, keep 2 returns the last three
    // and keep 9 none.
    for (std::size_t i = keep < snapshots.size() ? keep : snapshots.size(); i < snapshots.size(); ++i) {
        surplus.push_back(std::move(snapshots[i].id));
    }
    return surplus;
}

// Each source keeps its own newest `keep`, so a source backed up often cannot push out another's.
// With keep 1, two snapshots of one source and one of another give a single id, the older of the
// two. Profile, folder and version number play no part.
std::vector<std::string> select_surplus_per_source(const std::vector<KopiaSnapshot>& snapshots, std::uint64_t keep) {
    std::vector<std::string> surplus;
    if (keep == 0) {
        return surplus;
    }
    std::vector<std::string> sources;
    for (const auto& snapshot : snapshots) {
        if (std::ranges::find(sources, snapshot.source_path) == sources.end()) {
            sources.push_back(snapshot.source_path);
        }
    }
    for (const auto& source : sources) {
        std::vector<KopiaSnapshot> of_source;
        for (const auto& snapshot : snapshots) {
            if (snapshot.source_path == source) {
                of_source.push_back(snapshot);
            }
        }
        std::ranges::stable_sort(of_source, started_later);
        for (std::size_t i = keep < of_source.size() ? keep : of_source.size(); i < of_source.size(); ++i) {
            // of_source holds copies, so moving the id out leaves the caller's list intact.
            surplus.push_back(std::move(of_source[i].id));
        }
    }
    return surplus;
}

} // namespace hoardline
