/*
 * Checks how snapshots are chosen by folder, as pure functions over in-memory lists with no
 * service involved. The first table covers the containment rule, which decides whether a stored
 * folder lies in a given parent. The later tests cover two selections that depend on folder
 * membership: the surplus versions of one profile to prune, and the ids of all snapshots in a
 * folder whatever their profile.
 */
#include "catalogue/folder_match.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {
namespace {

// The folder is given as a record may store it, with backslashes or without a leading slash; the
// parent is written in normal form throughout the table.
struct MatchCase {
    const char* name;
    std::string folder;
    std::string parent;
    bool expected;
};

class FolderMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FolderMatch, ComparesNormalForms) {
    EXPECT_EQ(normalized_folder_lies_in(GetParam().folder, GetParam().parent), GetParam().expected);
}

// A match must end at a path separator, so "/ab" is not in "/a" although the text starts the same.
// "docs\2024" is compared as "/docs/2024" and so lies in "/docs". The root is special: it holds
// "/" itself but not "/a".
INSTANTIATE_TEST_SUITE_P(Folders, FolderMatch,
                         ::testing::Values(MatchCase{"Same", "/a", "/a", true}, MatchCase{"Child", "/a/b", "/a", true},
                                           MatchCase{"Sibling", "/ab", "/a", false},
                                           MatchCase{"RootHoldsOnlyRoot", "/a", "/", false},
                                           MatchCase{"RootItself", "/", "/", true},
                                           MatchCase{"StoredWithoutSlash", "docs", "/docs", true},
                                           MatchCase{"StoredBackslashes", "docs\\2024", "/docs", true},
                                           MatchCase{"CaseMatters", "/Docs", "/docs", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default start time is the same for all entries, so a case that leaves it out is decided by
// version number and then by manifest order.
KopiaSnapshot entry(std::string id, std::optional<std::string> profile, std::string folder,
                    std::optional<std::uint64_t> version, std::string start = "2024-01-01T00:00:00Z") {
    KopiaSnapshot s;
    s.id = std::move(id);
    s.profile_id = std::move(profile);
    s.folder = std::move(folder);
    s.version_number = version;
    s.start_time = std::move(start);
    return s;
}

// The deleted ids are listed in the order expected back, and spared is the id that must stay out
// of that list.
struct PruneCase {
    const char* name;
    std::vector<KopiaSnapshot> manifest;
    std::uint64_t keep;
    std::string spared;
    std::vector<std::string> deleted;
};

class PruneOrder : public ::testing::TestWithParam<PruneCase> {};

TEST_P(PruneOrder, DeletesNewestSurplusFirst) {
    EXPECT_EQ(prune_selection(GetParam().manifest, "p1", "/docs", GetParam().keep, GetParam().spared),
              GetParam().deleted);
}

// Candidates rank by version, highest first, then by newer start; the first keep of them stay and
// the rest are returned in rank order. With versions 1 to 5 and keep 3, v5, v4 and v3 stay and v2,
// v1 are returned. A missing version ranks below version 1 even with a start in 2030. That would
// make "made" surplus in the last case, but it is spared, so only n1 goes. A keep of 0 means no
// pruning, not deleting everything.
INSTANTIATE_TEST_SUITE_P(
    Table, PruneOrder,
    ::testing::Values(
        PruneCase{"KeepThreeOfFive",
                  {entry("v1", "p1", "/docs", 1), entry("v2", "p1", "/docs", 2), entry("v3", "p1", "/docs", 3),
                   entry("v4", "p1", "/docs", 4), entry("v5", "p1", "/docs", 5)},
                  3,
                  "",
                  {"v2", "v1"}},
        PruneCase{"KeepZeroPrunesNothing", {entry("a", "p1", "/docs", 1), entry("b", "p1", "/docs", 2)}, 0, "", {}},
        PruneCase{"UnnumberedIsOldest",
                  {entry("none", "p1", "/docs", std::nullopt, "2030-01-01T00:00:00Z"), entry("n1", "p1", "/docs", 1)},
                  1,
                  "",
                  {"none"}},
        PruneCase{"SameVersionNewerStartFirst",
                  {entry("old", "p1", "/docs", 7, "2024-01-01T00:00:00Z"),
                   entry("new", "p1", "/docs", 7, "2024-02-01T00:00:00Z"), entry("top", "p1", "/docs", 9)},
                  1,
                  "",
                  {"new", "old"}},
        PruneCase{
            "TiesKeepManifestOrder",
            {entry("first", "p1", "/docs", 2), entry("second", "p1", "/docs", 2), entry("third", "p1", "/docs", 2)},
            1,
            "",
            {"second", "third"}},
        PruneCase{"SubfolderYesSiblingAndOthersNo",
                  {entry("sub", "p1", "/docs/2024", 1), entry("sibling", "p1", "/docs2024", 0),
                   entry("other", "p2", "/docs", 0), entry("unowned", std::nullopt, "/docs", 0),
                   entry("keep", "p1", "/docs", 5)},
                  1,
                  "",
                  {"sub"}},
        PruneCase{
            "StoredFolderWithoutSlash", {entry("a", "p1", "docs", 1), entry("b", "p1", "/docs", 2)}, 1, "", {"a"}},
        PruneCase{"JustMadeSnapshotIsSpared",
                  {entry("made", "p1", "/docs", std::nullopt, "2030-01-01T00:00:00Z"), entry("n2", "p1", "/docs", 2),
                   entry("n1", "p1", "/docs", 1)},
                  1,
                  "made",
                  {"n1"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderSnapshots, EveryProfileInCatalogueOrder) {
    // Two of the matches belong to different owners and one has no owner or version, which shows
    // that neither field matters here. "a" matches as "/a", while "/ab" does not.
    std::vector<KopiaSnapshot> manifest = {entry("x", "p2", "/a/x", 1), entry("ab", "p1", "/ab", 1),
                                           entry("a", std::nullopt, "a", std::nullopt), entry("y", "p1", "/a", 3)};
    EXPECT_EQ(folder_snapshot_ids(manifest, "/a"), (std::vector<std::string>{"x", "a", "y"}));
    EXPECT_TRUE(folder_snapshot_ids(manifest, "/empty").empty());
}

} // namespace
} // namespace hoardline
