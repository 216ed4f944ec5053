#include "common/error.hpp"
#include "common/error_phrases.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

TEST(ErrorKind, TheKindTravelsWithItsMessageOnly) {
    const Error inner(ErrorKind::RepositoryKeyMismatch, "REPOSITORY_KEY_MISMATCH: other key");
    const Error copy = inner; // NOLINT(performance-unnecessary-copy-initialization): the copy is what is checked
    EXPECT_EQ(copy.kind(), ErrorKind::RepositoryKeyMismatch);
    const Error outer = inner.context("Failed to connect");
    EXPECT_EQ(outer.kind(), ErrorKind::None);
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->kind(), ErrorKind::RepositoryKeyMismatch);
    EXPECT_EQ(Error("REPOSITORY_KEY_MISMATCH: other key").kind(), ErrorKind::None);
    EXPECT_EQ(fail(ErrorKind::BackupCancelled, "BACKUP_CANCELLED: stop").error().kind(), ErrorKind::BackupCancelled);
    // Equal messages are equal errors, whatever their kinds.
    EXPECT_EQ(inner, Error("REPOSITORY_KEY_MISMATCH: other key"));
}

TEST(ErrorKind, CausedByLooksThroughEveryWrapButKindIsTheErrorsOwn) {
    const Error quota(ErrorKind::SourceQuotaExceeded, "SOURCE_QUOTA_EXCEEDED: over");
    const Error outer = quota.context("Failed to commit").context("Backup failed");
    EXPECT_EQ(outer.kind(), ErrorKind::None);
    EXPECT_TRUE(outer.caused_by(ErrorKind::SourceQuotaExceeded));
    EXPECT_TRUE(quota.caused_by(ErrorKind::SourceQuotaExceeded));
    EXPECT_FALSE(outer.caused_by(ErrorKind::InsufficientStorage));
    EXPECT_FALSE(Error("plain").caused_by(ErrorKind::SourceQuotaExceeded));
}

TEST(ErrorKind, NamesReadBack) {
    for (ErrorKind kind : {ErrorKind::BackupCancelled,
                           ErrorKind::RestoreCancelled,
                           ErrorKind::RepositoryKeyMismatch,
                           ErrorKind::MaintenanceOwnerMismatch,
                           ErrorKind::RepositoryMissing,
                           ErrorKind::StorageCredentialsInvalid,
                           ErrorKind::StorageDestinationMissing,
                           ErrorKind::InvalidDeviceCredential,
                           ErrorKind::DatabaseAuthenticationFailed,
                           ErrorKind::DatabaseUnreachable,
                           ErrorKind::SourceQuotaExceeded,
                           ErrorKind::InsufficientStorage,
                           ErrorKind::PipeWorkerStopped,
                           ErrorKind::SnapshotMissing,
                           ErrorKind::UpdateBusy,
                           ErrorKind::AuthenticationRequired,
                           ErrorKind::SourceMissing,
                           ErrorKind::DatabaseToolMissing,
                           ErrorKind::DatabaseToolOutputLimit,
                           ErrorKind::DatabaseGrantsUnsupported,
                           ErrorKind::ExternalDriveMissing,
                           ErrorKind::ExternalDriveChanged,
                           ErrorKind::ExternalRepositoryMissing}) {
        EXPECT_EQ(error_kind_from_name(error_kind_name(kind)), kind) << error_kind_name(kind);
    }
    EXPECT_EQ(error_kind_from_name("REPOSITORY_KEY_MISMATCH"), ErrorKind::None);
    EXPECT_EQ(error_kind_from_name("unknown"), ErrorKind::None);
}

struct WordsCase {
    const char* name;
    friend void PrintTo(const WordsCase& c, std::ostream* os) { *os << c.name; }
    const char* text;
    ErrorKind kind;
    bool holds;
};

class KindWords : public ::testing::TestWithParam<WordsCase> {};

// The built-in table is the page's file: these are its words.
TEST_P(KindWords, FindTheTablesWordsInAnyCase) {
    EXPECT_EQ(has_error_kind_words(GetParam().text, GetParam().kind), GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KindWords,
    ::testing::Values(WordsCase{"ManifestContentIsAKeyMismatch", "Unable To Load Manifest Content",
                                ErrorKind::RepositoryKeyMismatch, true},
                      WordsCase{"ChecksumIsDamagedDataNoKeyMismatch", "error: INVALID CHECKSUM at p1",
                                ErrorKind::RepositoryKeyMismatch, false},
                      WordsCase{"OwnerWords", "run by designated user: a@b", ErrorKind::MaintenanceOwnerMismatch, true},
                      WordsCase{"OtherWords", "connection refused", ErrorKind::RepositoryKeyMismatch, false},
                      WordsCase{"AKindWithoutWords", "BACKUP_CANCELLED: stop", ErrorKind::BackupCancelled, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct StorageCase {
    const char* name;
    friend void PrintTo(const StorageCase& c, std::ostream* os) { *os << c.name; }
    const char* text;
    ErrorKind kind;
};

class StorageWords : public ::testing::TestWithParam<StorageCase> {};

TEST_P(StorageWords, TheFirstKindWithAWordDecides) {
    EXPECT_EQ(storage_error_kind_of_text(GetParam().text), GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StorageWords,
    ::testing::Values(StorageCase{"KeyBeforeRefusedAccess", "AccessDenied; unable to decrypt content",
                                  ErrorKind::RepositoryKeyMismatch},
                      StorageCase{"RefusedAccessBeforeMissingBucket", "NoSuchBucket then Access Denied",
                                  ErrorKind::StorageCredentialsInvalid},
                      StorageCase{"MissingBucket", "the specified bucket does not exist",
                                  ErrorKind::StorageDestinationMissing},
                      StorageCase{"ChecksumIsTheStepsOwnFailure", "invalid checksum at p1", ErrorKind::None},
                      StorageCase{"Nothing", "", ErrorKind::None}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceWords, AreMatchedAsWrittenAndTheFirstKindDecides) {
    EXPECT_EQ(service_error_kind_of_text(R"({"error":"invalid_device_credential"})"),
              ErrorKind::InvalidDeviceCredential);
    EXPECT_EQ(service_error_kind_of_text("INVALID_DEVICE_CREDENTIAL"), ErrorKind::None);
    EXPECT_EQ(service_error_kind_of_text("409 — SOURCE_QUOTA_EXCEEDED"), ErrorKind::SourceQuotaExceeded);
    EXPECT_EQ(service_error_kind_of_text("Backup data allowance exceeded"), ErrorKind::SourceQuotaExceeded);
    EXPECT_EQ(service_error_kind_of_text("source_quota_exceeded"), ErrorKind::None);
    EXPECT_EQ(service_error_kind_of_text("invalid_device_credential; SOURCE_QUOTA_EXCEEDED"),
              ErrorKind::InvalidDeviceCredential);
}

TEST(ServiceCodes, AreMatchedWholeAsWritten) {
    EXPECT_EQ(service_error_kind_of_code("invalid_device_credential"), ErrorKind::InvalidDeviceCredential);
    EXPECT_EQ(service_error_kind_of_code("SOURCE_QUOTA_EXCEEDED"), ErrorKind::SourceQuotaExceeded);
    EXPECT_EQ(service_error_kind_of_code("INVALID_DEVICE_CREDENTIAL"), ErrorKind::None);
    EXPECT_EQ(service_error_kind_of_code("invalid_device_credential_x"), ErrorKind::None);
    EXPECT_EQ(service_error_kind_of_code("SOURCE_QUOTA"), ErrorKind::None);
    EXPECT_EQ(service_error_kind_of_code(""), ErrorKind::None);
}

TEST(DatabaseToolWords, TheFirstKindWithAWordDecides) {
    EXPECT_EQ(database_tool_error_kind_of_text("ERROR 1045 (28000): Access denied; Can't connect"),
              ErrorKind::DatabaseAuthenticationFailed);
    EXPECT_EQ(database_tool_error_kind_of_text("ERROR 2003: Can't connect to server"), ErrorKind::DatabaseUnreachable);
    EXPECT_EQ(database_tool_error_kind_of_text("connection TIMED OUT"), ErrorKind::DatabaseUnreachable);
    EXPECT_EQ(database_tool_error_kind_of_text("ERROR 1049: Unknown database"), ErrorKind::None);
}

} // namespace
} // namespace hoardline
