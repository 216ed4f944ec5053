/*
 * Tests how a snapshot's JSON, as Kopia prints it, becomes the program's own record. Reading is
 * lenient: a member that is missing or has the wrong type takes a default and does not fail the
 * whole record. One test compares a complete record, a table goes through the defaults, and the
 * last test covers the separate function that tells why a snapshot is incomplete.
 */
#include "kopia/snapshot_json.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

// Tag names carry the prefix "tag:" here, unlike on the command line that sets them. The size and
// file count sit in the summary of the root entry, not at the top level. The last test reuses this
// text as a complete snapshot.
const char* const CREATE_OUTPUT = R"({
  "id": "5f1c0e2b9a7d4c3b",
  "source": {"host": "pc", "userName": "ann", "path": "/home/ann/docs"},
  "description": "",
  "startTime": "2024-05-01T10:00:00.123456789Z",
  "rootEntry": {"name": "docs", "type": "d", "obj": "k0d1e2", "summ": {"size": 4096, "files": 3, "dirs": 1}},
  "tags": {"tag:backup-kind": "files", "tag:hoardline-profile": "p-1", "tag:hoardline-trigger": "scheduled"}
})";

TEST(SnapshotFromKopiaJson, ReadsEveryMemberOfACreateOutput) {
    auto snapshot = snapshot_from_kopia_json(JsonValue::parse(CREATE_OUTPUT));
    KopiaSnapshot expected;
    expected.id = "5f1c0e2b9a7d4c3b";
    expected.source_path = "/home/ann/docs";
    // The time is kept as text, with its nine decimals, and not converted.
    expected.start_time = "2024-05-01T10:00:00.123456789Z";
    expected.size = 4096;
    expected.file_count = 3;
    // Nothing in the JSON gives this folder; "/" is what a freshly read record starts with.
    expected.folder = "/";
    expected.backup_kind = "files";
    expected.root_object_id = "k0d1e2";
    expected.profile_id = "p-1";
    expected.trigger = "scheduled";
    // Compares whole records, so a member that is filled although expected leaves it at its
    // default also fails the test.
    EXPECT_EQ(snapshot, expected);
}

// The check is a plain function pointer, so the lambdas in the table cannot capture anything.
struct JsonCase {
    const char* name;
    const char* json;
    // Checks on the record; each case states only what it is about.
    void (*check)(const KopiaSnapshot&);
    // GoogleTest finds this by its name and prints the case's name where it would otherwise dump
    // the struct's bytes.
    friend void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }
};

class SnapshotFromKopiaJsonDefaults : public ::testing::TestWithParam<JsonCase> {};

TEST_P(SnapshotFromKopiaJsonDefaults, MissingOrMistypedMembersTakeDefaults) {
    auto snapshot = snapshot_from_kopia_json(JsonValue::parse(GetParam().json));
    // These four hold for each case in the table: nothing in their JSON may set the folder, the
    // names or the version number.
    EXPECT_EQ(snapshot.folder, "/");
    EXPECT_FALSE(snapshot.database_profile_name);
    EXPECT_FALSE(snapshot.profile_name);
    EXPECT_FALSE(snapshot.version_number);
    GetParam().check(snapshot);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SnapshotFromKopiaJsonDefaults,
    ::testing::Values(
        JsonCase{"NoTags", R"({"id":"a","source":{"path":"/x"}})",
                 [](const KopiaSnapshot& s) {
                     // Without tags the kind falls back to "files", while the profile and the
                     // trigger stay unset and get no made-up text.
                     EXPECT_EQ(s.backup_kind, "files");
                     EXPECT_FALSE(s.profile_id);
                     EXPECT_FALSE(s.trigger);
                     EXPECT_FALSE(s.database_profile_id);
                     EXPECT_EQ(s.source_path, "/x");
                 }},
        JsonCase{"DatabaseTagAloneIsAlsoTheProfile", R"({"id":"a","tags":{"tag:database-profile":"42"}})",
                 [](const KopiaSnapshot& s) {
                     // One tag fills two fields: with no profile tag of its own, the snapshot's
                     // profile is the database profile, here "42".
                     EXPECT_EQ(s.database_profile_id, "42");
                     EXPECT_EQ(s.profile_id, "42");
                 }},
        JsonCase{"OwnProfileTagWinsOverTheDatabaseOne",
                 R"({"tags":{"tag:database-profile":"42","tag:hoardline-profile":"p","tag:backup-kind":"database"}})",
                 [](const KopiaSnapshot& s) {
                     // With both tags present the profile is "p", not "42"; the database tag is
                     // only the fallback.
                     EXPECT_EQ(s.profile_id, "p");
                     EXPECT_EQ(s.backup_kind, "database");
                 }},
        JsonCase{"EmptyBackupKindIsKept", R"({"tags":{"tag:backup-kind":""}})",
                 [](const KopiaSnapshot& s) { EXPECT_EQ(s.backup_kind, ""); }},
        JsonCase{"TagsNotAnObject", R"({"tags":["tag:backup-kind"]})",
                 [](const KopiaSnapshot& s) {
                     // The array does contain the text "tag:backup-kind", but tags count only as
                     // an object's members, so the default stands.
                     EXPECT_EQ(s.backup_kind, "files");
                     EXPECT_FALSE(s.profile_id);
                 }},
        JsonCase{"TagOfAnotherType", R"({"tags":{"tag:hoardline-trigger":7,"tag:backup-kind":null}})",
                 [](const KopiaSnapshot& s) {
                     // The number 7 is not turned into the text "7", and null counts as missing.
                     // An empty text, by contrast, is a value and is kept, as the case
                     // EmptyBackupKindIsKept has it.
                     EXPECT_FALSE(s.trigger);
                     EXPECT_EQ(s.backup_kind, "files");
                 }},
        JsonCase{"NegativeSize", R"({"rootEntry":{"summ":{"size":-1,"files":2}}})",
                 [](const KopiaSnapshot& s) {
                     // The size is unsigned, so -1 must become 0 and not wrap round to a huge
                     // number. The file count beside it is still read.
                     EXPECT_EQ(s.size, 0u);
                     EXPECT_EQ(s.file_count, 2u);
                 }},
        JsonCase{"FractionalSize", R"({"rootEntry":{"summ":{"size":12.5,"files":"3"}}})",
                 [](const KopiaSnapshot& s) {
                     // 12.5 is not rounded to 12 and the text "3" is not parsed: a count is taken
                     // only from a whole number.
                     EXPECT_EQ(s.size, 0u);
                     EXPECT_EQ(s.file_count, 0u);
                 }},
        JsonCase{"RootObjectNotAText", R"({"rootEntry":{"obj":17}})",
                 [](const KopiaSnapshot& s) { EXPECT_FALSE(s.root_object_id); }},
        JsonCase{"KopiaFolderIgnored", R"({"id":7,"folder":"/Photos","source":"x","startTime":1})",
                 [](const KopiaSnapshot& s) {
                     // A number as id gives an empty id, so callers that need one have to check
                     // for it. The "/Photos" of this case is tested by the shared check, which
                     // still expects "/".
                     EXPECT_EQ(s.id, "");
                     EXPECT_EQ(s.source_path, "");
                     EXPECT_EQ(s.start_time, "");
                 }},
        JsonCase{"NotAnObject", R"([1,2])",
                 [](const KopiaSnapshot& s) {
                     // Even an array at the top level gives a record with defaults and no error.
                     EXPECT_EQ(s.id, "");
                     EXPECT_EQ(s.backup_kind, "files");
                     EXPECT_FALSE(s.root_object_id);
                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// Kopia lists its checkpoints and the snapshots it saved when stopped beside the complete ones.
TEST(KopiaIncompleteReason, IsTheReasonKopiaGaveForAnIncompleteSnapshot) {
    EXPECT_EQ(kopia_incomplete_reason(JsonValue::parse(R"({"id":"a","incomplete":"checkpoint"})")), "checkpoint");
    EXPECT_EQ(kopia_incomplete_reason(JsonValue::parse(R"({"id":"a","incomplete":"canceled"})")), "canceled");
    // Missing, empty and null all mean complete, so a caller can test for the mere presence of a
    // reason.
    EXPECT_FALSE(kopia_incomplete_reason(JsonValue::parse(CREATE_OUTPUT)));
    EXPECT_FALSE(kopia_incomplete_reason(JsonValue::parse(R"({"id":"a","incomplete":""})")));
    EXPECT_FALSE(kopia_incomplete_reason(JsonValue::parse(R"({"id":"a","incomplete":null})")));
}

} // namespace
} // namespace hoardline
