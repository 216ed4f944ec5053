/*
 * Pins down the decisions made around a Kopia run: which fixed text a failed run's output becomes,
 * which storage words go on the command line, and whether a drive folder may serve as a vault. The
 * first two are checked on plain values, the drive checks on real temporary folders. Two
 * table-driven suites hold the classification and drive cases. The order of the rules matters
 * there as much as the rules do, so some rows satisfy two rules at once and show which one wins.
 */
#include "byos/byos_storage.hpp"
#include "support/testing/kopia_texts.hpp"
#include "unit/byos/byos_standin_fixture.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string_view>

namespace hoardline {
namespace {

using test_support::ByosStandinFixture;
using test_support::VAULT_MARKER;

// One run's outcome and the message it must turn into. The stage is the step's name in capitals;
// it ends up in the BYOS_..._FAILED code when no known words match.
struct ClassifyCase {
    const char* name;
    std::uint32_t exit_code;
    const char* stderr_text;
    const char* stage;
    const char* expected; // nullptr: no error
    friend void PrintTo(const ClassifyCase& c, std::ostream* os) { *os << c.name; }
};

class ClassifyStorageError : public ::testing::TestWithParam<ClassifyCase> {};

TEST_P(ClassifyStorageError, GivesTheFixedTextOfTheFirstMatchingWords) {
    const auto& c = GetParam();
    auto error = classify_storage_error(KopiaOutput{c.exit_code, "", c.stderr_text}, c.stage);
    // A null expectation means that there must be no error at all. The streamed message is
    // evaluated only when the check fails, so an empty error is not dereferenced here.
    if (c.expected == nullptr) {
        EXPECT_FALSE(error) << error->message();
        return;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), c.expected);
}

// The table rows keep bare c_str() pointers into these strings, so the strings must live as long
// as the tests run and must not change.
const std::string KEY = std::string(BYOS_KEY_MISMATCH);
const std::string KEYS = std::string(BYOS_CREDENTIALS_INVALID);
const std::string NO_BUCKET = std::string(BYOS_BUCKET_NOT_FOUND);

// Matching ignores case, and words about the key win over words about access or the bucket:
// "AccessDenied; message authentication failed" gives the key text. With no match, the text is
// built from the stage and Kopia's reason, so DELETE with "no snapshots matched" becomes
// "BYOS_DELETE_FAILED: Kopia delete failed: no snapshots matched". In the two-line output the
// reason is the ERROR line, not the progress line above it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClassifyStorageError,
    ::testing::Values(
        ClassifyCase{"ExitZeroIsSuccessWhateverItPrinted", 0, "ERROR AccessDenied", "LIST", nullptr},
        ClassifyCase{"WrongPassword", 1, "ERROR Invalid Repository Password", "CONNECT", KEY.c_str()},
        ClassifyCase{"UndecryptableContent", 1, "unable to decrypt content: x", "LIST", KEY.c_str()},
        ClassifyCase{"AuthenticationFailed", 1, "MESSAGE AUTHENTICATION FAILED", "RESTORE", KEY.c_str()},
        ClassifyCase{"KeyWordsWinOverAccessWords", 1, "AccessDenied; message authentication failed", "LIST",
                     KEY.c_str()},
        ClassifyCase{"UnknownAccessKey", 1, "InvalidAccessKeyId: nope", "CONNECT", KEYS.c_str()},
        ClassifyCase{"BadSignature", 1, "SignatureDoesNotMatch", "CONNECT", KEYS.c_str()},
        ClassifyCase{"AccessDenied", 1, "AccessDenied: Access Denied", "CREATE", KEYS.c_str()},
        ClassifyCase{"NoSuchBucket", 1, "NoSuchBucket: The specified bucket does not exist", "CONNECT",
                     NO_BUCKET.c_str()},
        ClassifyCase{"BucketDoesNotExist", 1, "the Bucket does not exist", "CONNECT", NO_BUCKET.c_str()},
        ClassifyCase{"OtherFailureGivesKopiasReason", 1, "no snapshots matched", "DELETE",
                     "BYOS_DELETE_FAILED: Kopia delete failed: no snapshots matched"},
        ClassifyCase{"ReasonOfAFailedAutomaticMaintenance", 1,
                     "Snapshotting u@h:/src ...\nERROR running auto-maintenance: error running maintenance: clock "
                     "skew detected\n",
                     "BACKUP",
                     "BYOS_BACKUP_FAILED: Kopia backup failed: ERROR running auto-maintenance: error running "
                     "maintenance: clock skew detected"},
        ClassifyCase{"InvalidUtf8IsStillSearched", 1, "\xff\xfe accessdenied", "LIST", KEYS.c_str()},
        ClassifyCase{"KeyWordBeforeMissingBucket", 1, "invalid repository password; NoSuchBucket", "CONNECT",
                     KEY.c_str()},
        ClassifyCase{"EmptyErrorOutputNamesTheStage", 1, "", "PROVIDER_VALIDATION",
                     "BYOS_PROVIDER_VALIDATION_FAILED: Check the destination and credentials, then retry"},
        ClassifyCase{"ServiceMessageOfRefusedAccess", 1, "bucket \"b\": Access Denied.", "CREATE", KEYS.c_str()}),
    [](const auto& info) { return std::string(info.param.name); });

// Kopia passes on the S3 service's messages, not its codes: every line of the table of Kopia's own output reads as
// the table says, whatever step printed it.
TEST(ClassifyStorageErrorOfKopiasLines, ReadsAsTheTableSays) {
    for (const auto& line : test_support::kopia_lines()) {
        if (line.customer.empty()) {
            continue;
        }
        auto error = classify_storage_error(KopiaOutput{1, "", line.text + "\n"}, "CREATE");
        ASSERT_TRUE(error) << line.name;
        // A line marked generic has no fixed text of its own and falls back to the stage's code.
        // As the lines are all classified under CREATE, that code is BYOS_CREATE_FAILED.
        std::string expected = line.customer == "generic" ? "BYOS_CREATE_FAILED" : line.customer;
        // Only the code is compared; the added colon keeps it from matching a longer code that
        // begins the same way.
        EXPECT_TRUE(error->message().starts_with(expected + ":")) << line.name << ": " << error->message();
    }
}

TEST(RepositoryStorageArgs, DriveVaultUsesFilesystemAndBucketsTheS3Words) {
    RepoSession drive;
    // A local path is enough to choose the filesystem words; no bucket field is set.
    drive.local_path = "/media/backup/-vault";
    EXPECT_EQ(repository_storage_args(drive), (std::vector<std::string>{"filesystem", "--path=/media/backup/-vault"}));

    RepoSession bucket{"backup", "b", "p/", "http://minio.local:9000", std::nullopt, "r", "k", "s", 0, std::nullopt};
    EXPECT_EQ(repository_storage_args(bucket),
              (std::vector<std::string>{"s3", "--bucket=b", "--endpoint=minio.local:9000", "--prefix=p/", "--region=r",
                                        "--disable-tls"}));
    bucket.endpoint = "https://s3.eu.example.com";
    bucket.endpoint_host = "s3.override.test";
    // endpoint_host replaces the host taken from the endpoint, while the endpoint's scheme still
    // decides about TLS: with https, --disable-tls is gone.
    EXPECT_EQ(
        repository_storage_args(bucket),
        (std::vector<std::string>{"s3", "--bucket=b", "--endpoint=s3.override.test", "--prefix=p/", "--region=r"}));
}

// What lies in the folder under the names a repository is recognised by. The last one is a
// directory with the right name, which must not count.
enum class Repo { None, FormatFile, LegacyFile, FolderNamedLikeIt };

struct DriveCase {
    const char* name;
    bool folder_present;
    // Nothing means no marker file at all. An empty string is different: it writes an empty file,
    // which is refused as invalid even where an unmarked folder is allowed.
    std::optional<std::string> marker; // written as the file's content
    Repo repository;
    // Excuses an absent marker, but not a wrong one.
    bool allow_unmarked;
    std::optional<std::string> expected; // nothing: passes
    friend void PrintTo(const DriveCase& c, std::ostream* os) { *os << c.name; }
};

class DriveCheck : public ByosStandinFixture, public ::testing::WithParamInterface<DriveCase> {};

// The kind each refusal of the drive check is made with; the marker's own read errors have none.
ErrorKind drive_refusal_kind(std::string_view text) {
    if (text == EXTERNAL_DRIVE_MISSING) {
        return ErrorKind::ExternalDriveMissing;
    }
    if (text == EXTERNAL_DRIVE_CHANGED) {
        return ErrorKind::ExternalDriveChanged;
    }
    return text == EXTERNAL_REPOSITORY_MISSING ? ErrorKind::ExternalRepositoryMissing : ErrorKind::None;
}

// The folder is looked at first, then the marker, then the repository, and the first failure
// decides. An allowed folder without a marker passes before the repository is looked for.
TEST_P(DriveCheck, FollowsTheFixedOrderOfChecks) {
    const auto& c = GetParam();
    RepoSession session = drive_vault();
    std::filesystem::path folder(*session.local_path);
    // drive_vault() has just created the folder, so the missing-drive case takes it away again.
    // Such a case can have neither marker nor repository, as there is no folder to write them
    // into.
    if (!c.folder_present) {
        std::filesystem::remove_all(folder);
    }
    if (c.marker) {
        write_marker(session, *c.marker);
    }
    if (c.repository == Repo::FormatFile || c.repository == Repo::LegacyFile) {
        std::ofstream(folder / (c.repository == Repo::FormatFile ? "kopia.repository.f" : "kopia.repository")) << "{}";
    } else if (c.repository == Repo::FolderNamedLikeIt) {
        std::filesystem::create_directory(folder / "kopia.repository.f");
    }
    auto checked = check_external_vault_drive(session, c.allow_unmarked);
    if (!c.expected) {
        EXPECT_TRUE(checked) << checked.error().message();
    } else {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message(), *c.expected);
        EXPECT_EQ(checked.error().kind(), drive_refusal_kind(*c.expected)) << *c.expected;
    }
}

const std::string MARKER_LINE = std::string(VAULT_MARKER) + "\n";
const std::string MISSING = std::string(EXTERNAL_DRIVE_MISSING);
const std::string CHANGED = std::string(EXTERNAL_DRIVE_CHANGED);
const std::string NO_REPO = std::string(EXTERNAL_REPOSITORY_MISSING);
const std::string INVALID_MARKER = "This folder has an invalid Hoardline vault marker";

// Markers are compared as text once the blanks around them are dropped. The same UUID in capitals
// or braces is valid, so it is not reported as an invalid marker, yet it counts as another
// vault's.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriveCheck,
    ::testing::Values(
        DriveCase{"FolderMissing", false, std::nullopt, Repo::None, true, MISSING},
        DriveCase{"UnmarkedRefused", true, std::nullopt, Repo::FormatFile, false, CHANGED},
        DriveCase{"UnmarkedAllowedEvenWithoutRepository", true, std::nullopt, Repo::None, true, std::nullopt},
        DriveCase{"OwnMarkerAndRepository", true, MARKER_LINE, Repo::FormatFile, false, std::nullopt},
        DriveCase{"OwnMarkerWithBlanksAndLegacyRepository", true, "  " + MARKER_LINE + " ", Repo::LegacyFile, false,
                  std::nullopt},
        DriveCase{"OwnMarkerWithoutRepository", true, MARKER_LINE, Repo::None, true, NO_REPO},
        DriveCase{"RepositoryNameThatIsAFolderDoesNotCount", true, MARKER_LINE, Repo::FolderNamedLikeIt, false,
                  NO_REPO},
        DriveCase{"OtherVaultsMarker", true, "0f0e0d0c-0b0a-4908-8706-050403020100\n", Repo::FormatFile, true, CHANGED},
        DriveCase{"SameUuidInCapitalsIsAnotherMarker", true, "5B0C3E1A-9D2F-4C7A-8E11-2F6A0D9B4C31", Repo::FormatFile,
                  false, CHANGED},
        DriveCase{"SameUuidBracedIsAnotherMarker", true, "{5b0c3e1a-9d2f-4c7a-8e11-2f6a0d9b4c31}", Repo::FormatFile,
                  false, CHANGED},
        DriveCase{"EmptyMarker", true, "", Repo::FormatFile, true, INVALID_MARKER},
        DriveCase{"MarkerThatIsNoUuid", true, "my vault\n", Repo::FormatFile, true, INVALID_MARKER}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ByosStandinFixture, UnreadableMarkerIsAnErrorNotAMissingMarker) {
    RepoSession session = drive_vault();
    // A directory under the marker's name exists but cannot be read as a file. Unmarked folders
    // are allowed in the call below, so taking this for an absent marker would wrongly pass.
    std::filesystem::create_directory(std::filesystem::path(*session.local_path) / VAULT_MARKER_FILE_NAME);
    auto checked = check_external_vault_drive(session, true);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().message(), "Could not read the drive's Hoardline vault marker");
}

TEST(VaultMarker, AcceptsEveryStandardUuidForm) {
    test_support::TempFolder temp;
    // The text comes back as it was written, less the line end: no form is rewritten into another.
    for (std::string form : {"5b0c3e1a9d2f4c7a8e112f6a0d9b4c31", "urn:uuid:5b0c3e1a-9d2f-4c7a-8e11-2f6a0d9b4c31",
                             "{5B0C3E1A-9D2F-4C7A-8E11-2F6A0D9B4C31}"}) {
        std::ofstream(temp.path() / VAULT_MARKER_FILE_NAME) << form << "\n";
        auto marker = read_vault_marker(temp.path());
        ASSERT_TRUE(marker) << form;
        EXPECT_EQ(marker->value_or(""), form);
    }
    std::filesystem::remove(temp.path() / VAULT_MARKER_FILE_NAME);
    // No marker file is a successful read with no value, which lets callers tell it from a read
    // error.
    EXPECT_EQ(read_vault_marker(temp.path()).value(), std::nullopt);
}

} // namespace
} // namespace hoardline
