/*
 * Pins down how catalogue snapshots become the backup list shown to a caller, down to the exact
 * JSON text. Snapshots from the shared fixture go through build_backup_list_entries, which settles
 * the display name, and the entries are then turned into JSON values and written out. The helpers
 * for size text and source names are also tested alone with value tables. Looking up a snapshot by
 * id and filtering records by folder are covered separately.
 */
#include "catalogue/backup_list.hpp"
#include "catalogue/backup_size.hpp"
#include "catalogue/folder_filter.hpp"
#include "catalogue/manifest_snapshots.hpp"
#include "catalogue/source_name.hpp"
#include "common/json_writer.hpp"
#include "unit/catalogue/catalogue_fixture.hpp"

#include <cstdint>
#include <gmock/gmock.h>

namespace hoardline {
namespace {

using catalogue_test::snapshot;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class BackupSize : public testing::TestWithParam<std::pair<std::uint64_t, const char*>> {};

TEST_P(BackupSize, FollowsTheWorkedValues) {
    EXPECT_EQ(format_backup_size(GetParam().first), GetParam().second);
}

// The unit is picked before rounding, so 1048575 bytes stay in KB and print as 1024.00 KB. 1152 /
// 1024 is exactly 1.125 and gives 1.12, not 1.13. TB is the largest unit, so 2^50 bytes read
// 1024.00 TB, and zero alone has no decimals. The byte count serves as the test name, so each
// value may appear only once.
INSTANTIATE_TEST_SUITE_P(Values, BackupSize,
                         testing::Values(std::pair{0ULL, "0 B"}, std::pair{1ULL, "1.00 B"},
                                         std::pair{1023ULL, "1023.00 B"}, std::pair{1024ULL, "1.00 KB"},
                                         std::pair{1152ULL, "1.12 KB"}, std::pair{1536ULL, "1.50 KB"},
                                         std::pair{1048575ULL, "1024.00 KB"}, std::pair{1048576ULL, "1.00 MB"},
                                         std::pair{5905580032ULL, "5.50 GB"},
                                         std::pair{1125899906842624ULL, "1024.00 TB"},
                                         std::pair{UINT64_MAX, "16777216.00 TB"}),
                         [](const auto& info) { return std::to_string(info.param.first); });

struct NameCase {
    std::string name;
    std::string path;
    std::optional<std::string> expected;
};

// GoogleTest finds this overload through the namespace of NameCase and uses it to print the
// parameter; without it the output would be a dump of the object's bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name;
}

class SourceName : public testing::TestWithParam<NameCase> {};

TEST_P(SourceName, IsTheLastComponentUnderWindowsRules) {
    EXPECT_EQ(source_display_name(GetParam().path), GetParam().expected);
}

// Both slash kinds separate components and "." components are skipped, so the mixed path ends at
// photos. A drive or a server with its share is a prefix rather than a name, which leaves roots
// with no value, while a server without a share still counts as a name. A final ".." gives no
// value instead of being resolved to its parent.
INSTANTIATE_TEST_SUITE_P(
    Paths, SourceName,
    testing::Values(
        NameCase{"Posix", "/home/ann/Documents", "Documents"},
        NameCase{"TrailingBackslash", R"(C:\Users\ann\Documents\)", "Documents"},
        NameCase{"File", R"(C:\data\report.pdf)", "report.pdf"}, NameCase{"ForwardSlashes", "D:/exports/", "exports"},
        NameCase{"MixedAndDots", R"(/srv\./photos/./.)", "photos"}, NameCase{"DriveRelative", "C:notes", "notes"},
        NameCase{"Empty", "", std::nullopt}, NameCase{"BareDrive", "C:", std::nullopt},
        NameCase{"DriveRoot", R"(C:\)", std::nullopt}, NameCase{"PosixRoot", "/", std::nullopt},
        NameCase{"ShareRoot", R"(\\nas\backups\)", std::nullopt}, NameCase{"InShare", R"(\\nas\backups\2024)", "2024"},
        NameCase{"ServerWithoutShare", R"(\\nas)", "nas"}, NameCase{"VerbatimDriveRoot", R"(\\?\C:\)", std::nullopt},
        NameCase{"VerbatimShareRoot", R"(\\?\UNC\nas\backups)", std::nullopt},
        NameCase{"LastIsParent", "/home/ann/..", std::nullopt}, NameCase{"OnlyDot", ".", std::nullopt}),
    [](const auto& info) { return info.param.name; });

KopiaSnapshot database_snapshot(std::string kind, std::optional<std::string> profile_name) {
    KopiaSnapshot s = snapshot("db-1", "2026-02-01T08:00:00Z");
    // The path ends in a file name of its own, so a result of shop.sql shows that the profile name
    // was not used.
    s.source_path = "/var/dumps/shop.sql";
    s.backup_kind = std::move(kind);
    s.database_profile_name = std::move(profile_name);
    return s;
}

TEST(BackupListEntries, DatabaseBackupsAreNamedAfterTheirProfile) {
    // A missing profile name gets the default text, but an empty one is kept and leaves only the
    // suffix. The kind is matched by exact case, so "Database" is treated as a files backup and
    // named from its path.
    auto entries =
        build_backup_list_entries({database_snapshot("database", "Shop"), database_snapshot("database", std::nullopt),
                                   database_snapshot("database", ""), database_snapshot("Database", "Shop")});
    std::vector<std::string> names;
    names.reserve(entries.size());
    for (const auto& e : entries) {
        names.push_back(e.filename);
    }
    EXPECT_THAT(names, ElementsAre("Shop (Database)", "Database backup (Database)", " (Database)", "shop.sql"));
}

TEST(BackupListEntries, AFilesBackupWithoutANameIsCalledByItsId) {
    KopiaSnapshot s = snapshot("k7", "2026-02-01T08:00:00Z");
    // A bare drive root has no last component, so the name falls back to the id.
    s.source_path = R"(C:\)";
    EXPECT_EQ(build_backup_list_entries({s}).at(0).filename, "k7");
}

TEST(BackupListEntries, EveryKeyIsWrittenInByteOrderAndAbsentValuesAreNull) {
    KopiaSnapshot full = snapshot("s1", "2026-02-01T08:00:00Z");
    full.folder = "/Work";
    full.size = 1048576;
    full.database_profile_id = "dp";
    // Set on purpose although the expected JSON has no such key: the object id stays out of the
    // listing.
    full.root_object_id = "k0";
    full.profile_id = "p1";
    full.profile_name = "Docs";
    full.trigger = "scheduled";
    full.version_number = 4;
    const KopiaSnapshot bare = snapshot("s2", "2026-01-01T08:00:00Z");
    auto entries = build_backup_list_entries({full, bare});
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(write_json(backup_list_entry_to_value(entries[0])),
              R"({"backupKind":"files","databaseProfileId":"dp","filename":"Documents","folder":"/Work","key":"s1",)"
              R"("lastModified":"2026-02-01T08:00:00Z","profileId":"p1","profileName":"Docs","size":1048576,)"
              R"("sizeFormatted":"1.00 MB","trigger":"scheduled","versionNumber":4})");
    // Folder, size and source path come from the fixture's defaults here; the optional fields left
    // unset must appear as null rather than be dropped.
    EXPECT_EQ(write_json(backup_list_entry_to_value(entries[1])),
              R"({"backupKind":"files","databaseProfileId":null,"filename":"Documents","folder":"/","key":"s2",)"
              R"("lastModified":"2026-01-01T08:00:00Z","profileId":null,"profileName":null,"size":1536,)"
              R"("sizeFormatted":"1.50 KB","trigger":null,"versionNumber":null})");
}

TEST(BackupListEntries, TheListingKeepsCatalogueOrderAndDuplicates) {
    // The dates are out of order and the last is not a date at all, so sorting by time or merging
    // equal ids would change the result.
    auto entries = build_backup_list_entries(
        {snapshot("a", "2026-01-01T00:00:00Z"), snapshot("b", "2026-03-01T00:00:00Z"), snapshot("a", "x")});
    const JsonValue listing = backup_listing_to_value(entries);
    EXPECT_EQ(write_json(listing).substr(0, 12), R"({"backups":[)");
    EXPECT_EQ(listing["count"], 3);
    EXPECT_EQ(listing["currentFolder"], "/");
    // The folder list is an empty array, not null, even when there are backups.
    EXPECT_EQ(listing["folders"], JsonValue::array());
    std::vector<std::string> keys;
    for (const auto& e : listing["backups"]) {
        keys.push_back(e["key"].get<std::string>());
    }
    EXPECT_THAT(keys, ElementsAre("a", "b", "a"));
    EXPECT_EQ(write_json(backup_listing_to_value({})), R"({"backups":[],"count":0,"currentFolder":"/","folders":[]})");
}

TEST(FindSnapshotById, ReturnsTheFirstExactMatch) {
    // Both records share an id and differ in their timestamp, so comparing whole snapshots shows
    // which one was returned.
    KopiaSnapshot first = snapshot("a", "2026-01-01T00:00:00Z");
    KopiaSnapshot second = snapshot("a", "2026-02-01T00:00:00Z");
    EXPECT_EQ(find_snapshot_by_id({snapshot("b", "t"), first, second}, "a"), first);
    EXPECT_EQ(find_snapshot_by_id({first}, "A"), std::nullopt);
    EXPECT_EQ(find_snapshot_by_id({first}, "a "), std::nullopt);
    EXPECT_EQ(find_snapshot_by_id({}, "a"), std::nullopt);
}

struct FolderCase {
    std::string name;
    std::string folder;
    std::vector<std::string> expected;
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class FilterInFolder : public testing::TestWithParam<FolderCase> {};

// Records with ids equal to their folders, so the expected lists read as folders.
template <typename Record> std::vector<Record> records_in(const std::vector<std::string>& folders) {
    std::vector<Record> records;
    for (const auto& folder : folders) {
        Record r;
        r.id = folder;
        // Some record types hold the folder inside a plan and others directly. The condition
        // depends on Record, so the branch that does not fit is discarded and never has to
        // compile.
        if constexpr (requires { r.plan.folder; }) {
            r.plan.folder = folder;
        } else {
            r.folder = folder;
        }
        records.push_back(std::move(r));
    }
    return records;
}

TEST_P(FilterInFolder, KeepsTheFolderAndItsSubfoldersForEveryRecordKind) {
    // For "/Work" the list holds a longer name with the same start, a different case, a real
    // subfolder and a trailing slash; only the first two must drop out, and the survivors keep
    // their input order.
    const std::vector<std::string> folders = {"/Work", "/Workshop", "/work", "/", "/Work/2024", "/Work/"};
    const FolderCase& c = GetParam();
    EXPECT_EQ(filter_in_folder(records_in<KopiaSnapshot>(folders), c.folder), c.expected);
    EXPECT_EQ(filter_in_folder(records_in<BackupProfile>(folders), c.folder), c.expected);
    EXPECT_EQ(filter_in_folder(records_in<DatabaseProfile>(folders), c.folder), c.expected);
}

// Filtering by "/" returns only records placed directly at the root, not the whole tree, and a
// folder given without its leading slash matches nothing.
INSTANTIATE_TEST_SUITE_P(Folders, FilterInFolder,
                         testing::Values(FolderCase{"Work", "/Work", {"/Work", "/Work/2024", "/Work/"}},
                                         FolderCase{"Root", "/", {"/"}},
                                         FolderCase{"Subfolder", "/Work/2024", {"/Work/2024"}},
                                         FolderCase{"NotNormalised", "Work", {}}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace hoardline
