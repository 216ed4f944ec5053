/*
 * Checks how a snapshot record is read from JSON and written in its two forms: the page form,
 * which leaves unknown members out, and the manifest form, which keeps them. The table of cases
 * reads one text and compares the page form or the failure message. The later tests cover the
 * manifest form, reading a written record back, and whole lists. The expected strings are built
 * from a few shared constants, so a change to a default or to the key order touches most cases.
 */
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "record_cases.hpp"
#include "records/kopia_snapshot.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

// The output is the page form written back, or the failure text.
using SnapshotCase = record_cases::RoundTripCase;

// Runs the text parser and the record reader in one call, so a failure may come from either: a
// repeated key is reported with its line and column, a missing field by name alone.
Result<KopiaSnapshot> read_snapshot(std::string_view text) {
    return read_json_text(text, kopia_snapshot_from_value);
}

class ReadKopiaSnapshot : public testing::TestWithParam<SnapshotCase> {};

TEST_P(ReadKopiaSnapshot, ReadsBothFormsOrFails) {
    Result<KopiaSnapshot> read = read_snapshot(GetParam().input);
    // Compares the full message, so any change of wording in the reader shows up here.
    EXPECT_EQ(read ? serialize_kopia_snapshot(*read) : read.error().message(), GetParam().output);
}

// The five members without a default. Leaving one of them out is an error, whereas the nine others
// may be absent.
const std::string REQUIRED_ONLY = R"({"id":"k1","sourcePath":"/home/a","startTime":"2026-03-01T10:00:00Z","size":10,)"
                                  R"("fileCount":2})";
// What the five required members turn into: folder becomes "/", backupKind becomes "files" and the
// other seven are null.
const std::string DEFAULTS_WRITTEN =
    R"({"id":"k1","sourcePath":"/home/a","startTime":"2026-03-01T10:00:00Z","size":10,"fileCount":2,"folder":"/",)"
    R"("backupKind":"files","databaseProfileId":null,"databaseProfileName":null,"rootObjectId":null,)"
    R"("profileId":null,"profileName":null,"trigger":null,"versionNumber":null})";
// Holds the members in the order the writer uses, so the same text serves as input and as expected
// output.
const std::string ALL_FIELDS =
    R"({"id":"k1","sourcePath":"/home/a","startTime":"2026-03-01T10:00:00Z","size":18446744073709551615,)"
    R"("fileCount":0,"folder":"/Photos","backupKind":"database","databaseProfileId":"d1",)"
    R"("databaseProfileName":"Shop DB","rootObjectId":"k9f","profileId":"d1","profileName":"Shop",)"
    R"("trigger":"scheduled","versionNumber":3})";

// The object with one member replaced, the required members first.
std::string with_member(const std::string& member) {
    // Cuts the closing brace and adds the member after fileCount. The name must not be one of the
    // five required ones, or the text would fail as a duplicate field.
    return REQUIRED_ONLY.substr(0, REQUIRED_ONLY.size() - 1) + "," + member + "}";
}

// An array is read by field order: five elements are enough and the rest take defaults, four are
// too few, and fifteen are one more than the record's 14 fields. For RepeatedId, column 14 is the
// closing quote of the second "id", counted from the opening brace as column 1. When several
// required fields are missing, the first in field order is named, so a text without id, startTime
// and size reports id.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadKopiaSnapshot,
    testing::Values(
        SnapshotCase{"RequiredOnlyTakesDefaults", REQUIRED_ONLY, DEFAULTS_WRITTEN},
        SnapshotCase{"AllFields", ALL_FIELDS, ALL_FIELDS},
        SnapshotCase{"NullOptionalsAreNone", with_member(R"("profileId":null,"versionNumber":null)"), DEFAULTS_WRITTEN},
        SnapshotCase{"UnknownKeyLeftOutOfPageForm", with_member(R"("uploadedAt":{"t":[1,2]})"), DEFAULTS_WRITTEN},
        SnapshotCase{"EmptyFolderKept", with_member(R"("folder":"")"),
                     R"({"id":"k1","sourcePath":"/home/a","startTime":"2026-03-01T10:00:00Z","size":10,)"
                     R"("fileCount":2,"folder":"","backupKind":"files","databaseProfileId":null,)"
                     R"("databaseProfileName":null,"rootObjectId":null,"profileId":null,"profileName":null,)"
                     R"("trigger":null,"versionNumber":null})"},
        SnapshotCase{"NullFolderFails", with_member(R"("folder":null)"), "invalid type: null, expected a string"},
        SnapshotCase{"NullBackupKindFails", with_member(R"("backupKind":null)"),
                     "invalid type: null, expected a string"},
        SnapshotCase{"ZeroSize",
                     R"({"id":"k1","sourcePath":"/home/a","startTime":"2026-03-01T10:00:00Z","size":0,)"
                     R"("fileCount":0})",
                     R"({"id":"k1","sourcePath":"/home/a","startTime":"2026-03-01T10:00:00Z","size":0,)"
                     R"("fileCount":0,"folder":"/","backupKind":"files","databaseProfileId":null,)"
                     R"("databaseProfileName":null,"rootObjectId":null,"profileId":null,"profileName":null,)"
                     R"("trigger":null,"versionNumber":null})"},
        SnapshotCase{"NegativeSize", R"({"id":"k","sourcePath":"/","startTime":"t","size":-1,"fileCount":0})",
                     "invalid value: negative integer, expected u64"},
        SnapshotCase{"FractionalSize", R"({"id":"k","sourcePath":"/","startTime":"t","size":1.5,"fileCount":0})",
                     "invalid type: floating point, expected u64"},
        SnapshotCase{"SizeAsText", R"({"id":"k","sourcePath":"/","startTime":"t","size":"10","fileCount":0})",
                     "invalid type: string, expected u64"},
        SnapshotCase{"SizeBeyondU64",
                     R"({"id":"k","sourcePath":"/","startTime":"t","size":18446744073709551616,"fileCount":0})",
                     "invalid type: floating point, expected u64"},
        SnapshotCase{"VersionAsText", with_member(R"("versionNumber":"3")"), "invalid type: string, expected u64"},
        SnapshotCase{"MissingFirstRequiredInFieldOrder", R"({"fileCount":1,"sourcePath":"/"})", "missing field `id`"},
        SnapshotCase{"MissingFileCount", R"({"id":"k","sourcePath":"/","startTime":"t","size":1})",
                     "missing field `fileCount`"},
        SnapshotCase{"RepeatedId", R"({"id":"k","id":"k","sourcePath":"/","startTime":"t","size":1,"fileCount":0})",
                     "duplicate field `id` at line 1 column 14"},
        SnapshotCase{"OtherCaseIsUnknown", R"({"ID":"k","sourcePath":"/","startTime":"t","size":1,"fileCount":0})",
                     "missing field `id`"},
        SnapshotCase{"NotARecord", R"("k1")", "invalid type: string, expected struct KopiaSnapshot"},
        SnapshotCase{"PositionalFiveElements", R"(["k1","/home/a","2026-03-01T10:00:00Z",10,2])", DEFAULTS_WRITTEN},
        SnapshotCase{"PositionalAllElements",
                     R"(["k1","/home/a","2026-03-01T10:00:00Z",18446744073709551615,0,"/Photos","database","d1",)"
                     R"("Shop DB","k9f","d1","Shop","scheduled",3])",
                     ALL_FIELDS},
        SnapshotCase{"PositionalFourElements", R"(["k1","/home/a","t",10])",
                     "invalid length 4, expected struct KopiaSnapshot with 14 elements"},
        SnapshotCase{"PositionalFifteenElements",
                     R"(["k","/","t",1,1,"/","files",null,null,null,null,null,null,null,null])",
                     "invalid length 15, expected fewer elements in array"},
        SnapshotCase{"PositionalNullFolderFails", R"(["k","/","t",1,1,null])",
                     "invalid type: null, expected a string"}),
    record_cases::CaseName{});

// The same record is written in both forms. In the manifest the unknown members follow
// versionNumber, sorted by byte value, which puts the capital A of Alpha before the lower-case
// names.
TEST(KopiaManifest, KeepsUnknownMembersAfterOwnKeysOnlyForTheService) {
    Result<KopiaSnapshot> read =
        read_snapshot(with_member(R"("zeta":true,"uploadedAt":"2026-03-02T00:00:00Z","Alpha":{"b":1,"a":[null]})"));
    ASSERT_TRUE(read) << read.error().message();

    EXPECT_EQ(serialize_kopia_manifest({*read}),
              "[" + DEFAULTS_WRITTEN.substr(0, DEFAULTS_WRITTEN.size() - 1) +
                  R"(,"Alpha":{"a":[null],"b":1},"uploadedAt":"2026-03-02T00:00:00Z","zeta":true}])");
    EXPECT_EQ(serialize_kopia_snapshot_list({*read}), "[" + DEFAULTS_WRITTEN + "]");
}

// A catalogue is read and written again, so a member lost or changed on the way would be lost for
// good. The manifest form is used because the page form would drop `kept`.
TEST(KopiaManifest, EveryWrittenRecordReadsBackTheSame) {
    Result<KopiaSnapshot> full = read_snapshot(with_member(R"("kept":[1,"two"])"));
    ASSERT_TRUE(full);
    KopiaSnapshot odd = *full;
    odd.id = "quote \" backslash \\ tab \t ü";
    // Empty and zero must survive as they are: the folder must not fall back to "/", nor the
    // version number to null.
    odd.folder.clear();
    odd.version_number = 0;
    // Nothing unknown is written for this record, so reading it back must give a record that
    // compares equal to one with a default GenericJson here.
    odd.extra = GenericJson(); // none kept

    for (const KopiaSnapshot& record : {*full, odd}) {
        Result<KopiaSnapshot> again = read_snapshot(write_json(kopia_snapshot_to_manifest_value(record)));
        ASSERT_TRUE(again) << again.error().message();
        EXPECT_EQ(*again, record);
    }
}

// A list is read as a whole: the order is kept, and one bad record fails everything, with no
// partial list of the good ones before it.
TEST(KopiaManifest, ListsReadInOrderOrFailWhole) {
    Result<JsonValue> two = parse_json("[" + REQUIRED_ONLY + "," + ALL_FIELDS + "]");
    ASSERT_TRUE(two);
    Result<std::vector<KopiaSnapshot>> list = kopia_snapshot_list_from_value(*two);
    ASSERT_TRUE(list) << list.error().message();
    EXPECT_EQ(serialize_kopia_snapshot_list(*list), "[" + DEFAULTS_WRITTEN + "," + ALL_FIELDS + "]");

    Result<JsonValue> third_broken =
        parse_json("[" + REQUIRED_ONLY + "," + ALL_FIELDS + R"(,{"id":"k","sourcePath":"/","size":1,"fileCount":1}])");
    // The text itself is valid JSON, so the failure expected below comes from the record reader
    // and not from the parser.
    ASSERT_TRUE(third_broken);
    Result<std::vector<KopiaSnapshot>> failed = kopia_snapshot_list_from_value(*third_broken);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "missing field `startTime`");

    // An empty array is a valid, empty list and not a failure, and both forms write it as [].
    Result<std::vector<KopiaSnapshot>> empty = kopia_snapshot_list_from_value(JsonValue::array());
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    EXPECT_EQ(serialize_kopia_snapshot_list({}), "[]");
    EXPECT_EQ(serialize_kopia_manifest({}), "[]");
}

} // namespace
} // namespace hoardline
