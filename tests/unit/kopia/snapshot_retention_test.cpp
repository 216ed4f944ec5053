/*
 * Tests the choice of snapshots that retention deletes. One selection works on the records of a
 * profile in a folder, the other on each source path apart; both keep the newest ones and return
 * the ids of the rest, newest first. Both rest on an order by start time that compares instants
 * and not texts, and the profile's selection puts version numbers before the time. A count of 0
 * selects nothing for deletion.
 */
#include "kopia/snapshot_retention.hpp"
#include "support/testing/kopia_texts.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace hoardline {
namespace {

// Sets just the fields that the selection by profile looks at. The start text is not checked, so
// tests can pass short texts or unreadable ones.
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
    // Given out of order on purpose, so the result cannot come from the order of the list.
    std::vector<KopiaSnapshot> list{
        record("b", "p", "/", "2024-01-02T00:00:00Z"), record("e", "p", "/", "2024-01-05T00:00:00Z"),
        record("a", "p", "/", "2024-01-01T00:00:00Z"), record("d", "p", "/", "2024-01-04T00:00:00Z"),
        record("c", "p", "/", "2024-01-03T00:00:00Z")};
    // Newest first the list is e, d, c, b, a; keeping three leaves b and a.
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 3), (Ids{"b", "a"}));
    // Keeping 0 means no limit, not that everything goes. A count of 9 for five records likewise
    // leaves nothing over.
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
    // The full order is v5, tie-1, v2, late-unversioned, same-1, same-2. Version 5 leads in spite
    // of its older date, the two records of version 2 go by time, and a record without a version
    // follows even though it is from 2025. The last two have equal times and keep their places in
    // the list. Keeping one removes v5 from the result.
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 1), (Ids{"tie-1", "v2", "late-unversioned", "same-1", "same-2"}));
}

TEST(SelectSortedSnapshots, OnlyTheProfilesRecordsInTheFolderOrBelowAreCandidates) {
    std::vector<KopiaSnapshot> list{
        record("photos", "p", "/Photos", "1"),   record("year", "p", "/Photos/2024", "2"),
        record("old", "p", "/PhotosOld", "3"),   record("root", "p", "/", "4"),
        record("other", "q", "/Photos", "5"),    record("none", std::nullopt, "/Photos", "6"),
        record("case", "P", "/Photos/2024", "7")};
    // Candidates are "photos" and "year"; the newer, "year", is kept. "/PhotosOld" merely starts
    // with the same letters and is not below "/Photos", and the profile "P" is not "p".
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/Photos", 1), Ids{"photos"});
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 1), Ids{}) << "the root holds only records filed in it";
    // The first call for "/" had one candidate and kept it. With an older record in the root there
    // are two, so the older one is returned.
    list.push_back(record("root-older", "p", "/", "0"));
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 1), Ids{"root-older"});
}

// Kopia drops the trailing zeros of a time's nanoseconds, so within one second the texts do not sort: the times do.
TEST(SelectSortedSnapshots, OrdersKopiasTimesByTheTimeNotTheText) {
    std::vector<std::string> ascending = test_support::kopia_times_ascending();
    std::vector<KopiaSnapshot> list;
    // Tests before it decrements, so an unsigned index can run down to 0 and stop there.
    for (std::size_t i = ascending.size(); i-- > 0;) {
        list.push_back(record("t" + std::to_string(i), "p", "/", ascending[i]));
    }
    // The list was filled newest first and is now oldest first, the opposite of the wanted order,
    // so a sort that took the times for equal and left them in place would fail.
    std::ranges::reverse(list);
    Ids oldest_first;
    // Stops one short because the newest is kept. Inserting at the front turns the order round:
    // with four times the result is t2, t1, t0.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        oldest_first.insert(oldest_first.begin(), "t" + std::to_string(i));
    }
    EXPECT_EQ(select_sorted_snapshots(list, "p", "/", 1), oldest_first);
    // As texts these would sort the other way, because "." comes before "Z".
    EXPECT_TRUE(
        started_later(record("a", "p", "/", "2024-05-01T10:00:00.5Z"), record("b", "p", "/", "2024-05-01T10:00:00Z")));
    EXPECT_TRUE(started_later(record("a", "p", "/", "2024-05-01T10:00:00Z"), record("b", "p", "/", "unreadable")))
        << "a time that cannot be read counts as the oldest";
}

// The catalogue's sort reads each time once; its order must be the comparison's own, equal times and
// unreadable ones included.
TEST(SortStartedLater, GivesTheStableOrderOfTheComparison) {
    std::vector<KopiaSnapshot> list{record("a", "p", "/", "2024-05-01T10:00:00Z"),
                                    record("b", "p", "/", "unreadable"),
                                    record("c", "p", "/", "2024-05-01T10:00:00.5Z"),
                                    record("d", "p", "/", "2024-05-01T12:00:00+02:00"),
                                    record("e", "p", "/", "also unreadable"),
                                    record("f", "p", "/", "2024-05-01T10:00:00Z"),
                                    record("g", "p", "/", "unreadable"),
                                    record("h", "p", "/", "2023-12-31T23:59:59Z")};
    // Sorts a copy, because the original order is needed again for the comparison at the end.
    std::vector<KopiaSnapshot> sorted = list;
    sort_started_later(sorted);
    Ids ids;
    for (const KopiaSnapshot& s : sorted) {
        ids.push_back(s.id);
    }
    // c is half a second later than a, d and f, which are one instant: 12:00 at +02:00 is 10:00 in
    // UTC. They keep their order in the list, and h is older. The unreadable ones come last,
    // ordered by their text from high to low: b and g are equal and stay in order, then e.
    EXPECT_EQ(ids, (Ids{"c", "a", "d", "f", "h", "b", "g", "e"}));
    std::ranges::stable_sort(list, started_later);
    EXPECT_EQ(sorted, list);
}

// Has no profile and the root as its folder, so the source path is what sets these records apart.
KopiaSnapshot from_source(std::string id, std::string source, std::string start) {
    KopiaSnapshot s = record(std::move(id), std::nullopt, "/", std::move(start));
    s.source_path = std::move(source);
    return s;
}

// Kopia's keep-latest count, applied per source: what the catalogue-aware pruning of the retention command deletes.
TEST(SelectSurplusPerSource, KeepsTheNewestOfEverySourceApart) {
    std::vector<KopiaSnapshot> list{
        from_source("d1", "/docs", "2024-01-01T00:00:00Z"), from_source("p1", "/photos", "2024-01-02T00:00:00Z"),
        from_source("d3", "/docs", "2024-01-03T00:00:00.5Z"), from_source("d2", "/docs", "2024-01-03T00:00:00Z"),
        from_source("db", "/hoardline-database/42", "2024-01-04T00:00:00Z")};
    // "/docs" has d3, d2 and d1, and d3 is newest by half a second; keeping one leaves d2 and d1.
    // The other two sources have one record each and lose nothing, though p1 is older than d2.
    EXPECT_EQ(select_surplus_per_source(list, 1), (Ids{"d2", "d1"}));
    EXPECT_EQ(select_surplus_per_source(list, 2), (Ids{"d1"}));
    EXPECT_EQ(select_surplus_per_source(list, 0), Ids{}) << "Kopia keeps everything when every keep is 0";
    EXPECT_EQ(select_surplus_per_source(list, 3), Ids{});
}

} // namespace
} // namespace hoardline
