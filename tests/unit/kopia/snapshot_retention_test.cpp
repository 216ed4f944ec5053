#include "kopia/snapshot_retention.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

KopiaSnapshot record(std::string id, std::optional<std::string> profile, std::string folder, std::string start,
                     std::optional<std::uint64_t> version = std::nullopt) {
    KopiaSnapshot s;
    s.id = std::move(id);
    s.profile_id = std::move(profile);
    s.folder = std::move(folder);
    s.start_time = std::move(start);
    s.version_number = version;
    return s;
}

using Ids = std::vector<std::string>;

TEST(SelectSortedSnapshots, KeepsTheNewestAndReturnsTheRestNewestFirst) {
    std::vector<KopiaSnapshot> list{
        record("b", "p", "/", "2024-01-02T00:00:00Z"), record("e", "p", "/", "2024-01-05T00:00:00Z"),
        record("a", "p", "/", "2024-01-01T00:00:00Z"), record("d", "p", "/", "2024-01-04T00:00:00Z"),
        record("c", "p", "/", "2024-01-03T00:00:00Z")};
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 3), (Ids{"b", "a"}));
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 0), Ids{});
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 9), Ids{});
}

TEST(SelectSortedSnapshots, VersionNumbersComeFirstAndTiesKeepListOrder) {
    std::vector<KopiaSnapshot> list{record("late-unversioned", "p", "/", "2025-01-01T00:00:00Z"),
                                    record("v2", "p", "/", "2020-01-01T00:00:00Z", 2),
                                    record("v5", "p", "/", "2019-01-01T00:00:00Z", 5),
                                    record("tie-1", "p", "/", "2021-01-01T00:00:00Z", 2),
                                    record("same-1", "p", "/", "2018"),
                                    record("same-2", "p", "/", "2018")};
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 1), (Ids{"tie-1", "v2", "late-unversioned", "same-1", "same-2"}));
}

TEST(SelectSortedSnapshots, OnlyTheProfilesRecordsInTheFolderOrBelowAreCandidates) {
    std::vector<KopiaSnapshot> list{
        record("photos", "p", "/Photos", "1"),   record("year", "p", "/Photos/2024", "2"),
        record("old", "p", "/PhotosOld", "3"),   record("root", "p", "/", "4"),
        record("other", "q", "/Photos", "5"),    record("none", std::nullopt, "/Photos", "6"),
        record("case", "P", "/Photos/2024", "7")};
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/Photos", 1), Ids{"photos"});
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 1), Ids{}) << "the root holds only records filed in it";
    list.push_back(record("root-older", "p", "/", "0"));
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 1), Ids{"root-older"});
}

} // namespace
} // namespace hoardline
