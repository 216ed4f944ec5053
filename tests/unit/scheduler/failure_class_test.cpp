/*
 * Checks how a failure turns into a code with a retry flag, and how long each retry waits.
 * classify_failure has two forms: text alone is judged by its wording, while an Error is judged by
 * its kind if that kind has a code and by its message otherwise. The temporary code is the one
 * that allows a retry, so a changed rule can also change whether a backup is tried again.
 * schedule_retry_delay gives the wait for a numbered attempt, shifted a little by the profile id.
 */
#include "byos/byos_storage.hpp"
#include "databases/database_tool_runner.hpp"
#include "scheduler/failure_class.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace hoardline {
namespace {

// Holds a bare failure text, without any kind, and the code its wording should lead to.
struct ClassCase {
    const char* name;
    std::string text;
    const char* code;
};

void PrintTo(const ClassCase& c, std::ostream* os) {
    *os << c.name;
}

class ClassifyFailure : public testing::TestWithParam<ClassCase> {};

TEST_P(ClassifyFailure, GivesTheFirstMatchingRule) {
    const FailureClass got = classify_failure(GetParam().text);
    EXPECT_EQ(got.code, GetParam().code);
    // Compares the flag with the code that came back, not the expected one, so a wrong code is
    // reported once by the line above.
    EXPECT_EQ(got.retryable, got.code == TEMPORARY_FAILURE);
}

// Some rows pin down the order of the rules: "storage quota reached; Unauthorized" fits two of
// them, and storage wins. Unreadable manifest content counts as a key mismatch, but an invalid
// checksum does not. The dotted capital in "UNAUTHORİZED" lies outside ASCII, so lowering leaves
// it alone and the word does not match. Text that fits no rule, the empty string included, ends as
// a temporary failure and may be retried.
INSTANTIATE_TEST_SUITE_P(
    Rules, ClassifyFailure,
    testing::Values(
        ClassCase{"DecryptText", "Kopia snapshot create failed: unable to decrypt content", "repository_key_mismatch"},
        ClassCase{"StorageQuotaBeforeAuthentication", "storage quota reached; Unauthorized", "storage_limit_reached"},
        ClassCase{"StorageLimit", "Upload manifest failed: 507 Insufficient Storage \u2014 full",
                  "storage_limit_reached"},
        ClassCase{"Unauthorized", "Repo session failed: 401 Unauthorized \u2014 {}", "authentication_required"},
        ClassCase{"ManifestContentIsAKeyMismatch", "error loading manifests: Unable to load manifest content",
                  "repository_key_mismatch"},
        ClassCase{"ChecksumIsDamagedDataNoKeyMismatch", "error getting content: invalid checksum at p1",
                  "temporary_operation_failure"},
        ClassCase{"Empty", "", "temporary_operation_failure"},
        ClassCase{"EngineBusy",
                  "The engine is busy with maintenance, an account change, or an update; try again when it finishes",
                  "temporary_operation_failure"},
        ClassCase{"NonAsciiCapitalsAreNotLowered", "UNAUTHORİZED", "temporary_operation_failure"},
        // The program's own coded texts give their code by their kind alone.
        ClassCase{"CodedTextWithoutItsKind", "DATABASE_TOOL_NOT_FOUND: /usr/bin/mysqldump does not exist",
                  "temporary_operation_failure"}),
    [](const auto& info) { return std::string(info.param.name); });

// Carries a whole Error, so that a row can set the kind and the message at odds.
struct KindCase {
    const char* name;
    Error error;
    const char* code;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class ClassifyFailureKind : public testing::TestWithParam<KindCase> {};

TEST_P(ClassifyFailureKind, AKindWithACodeDecidesElseTheMessage) {
    const FailureClass got = classify_failure(GetParam().error);
    EXPECT_EQ(got.code, GetParam().code);
    EXPECT_EQ(got.retryable, got.code == TEMPORARY_FAILURE);
}

// The later rows show what decides. AuthenticationRequired keeps its own code despite the words
// "storage quota reached", while MaintenanceOwnerMismatch has none, so the same words give
// storage_limit_reached. SourceQuotaExceeded has no code either and its message fits no rule,
// which leaves the temporary failure. A changed drive and a missing repository share
// external_vault_mismatch. Once context wraps an error, only the wrapper counts: "Failed to list"
// is temporary even though a missing drive lies beneath it.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ClassifyFailureKind,
    testing::Values(
        KindCase{"SourcePathMissing", Error(ErrorKind::SourceMissing, "Source path does not exist: /home/a/docs"),
                 "source_missing"},
        KindCase{"SourceFolderMissing", Error(ErrorKind::SourceMissing, "Source folder is missing: /mnt/x"),
                 "source_missing"},
        KindCase{"DatabaseAuthentication",
                 Error(ErrorKind::DatabaseAuthenticationFailed, "DATABASE_AUTHENTICATION_FAILED: Access denied"),
                 "database_authentication_failed"},
        KindCase{"DatabaseOutputLimit",
                 Error(ErrorKind::DatabaseToolOutputLimit, std::string(DATABASE_TOOL_OUTPUT_LIMIT)),
                 "database_tool_output_limit"},
        KindCase{"DatabaseToolMissing",
                 Error(ErrorKind::DatabaseToolMissing, "DATABASE_TOOL_NOT_FOUND: /usr/bin/mysqldump does not exist"),
                 "database_tool_missing"},
        KindCase{"DatabaseGrants",
                 Error(ErrorKind::DatabaseGrantsUnsupported,
                       "DATABASE_GRANTS_UNSUPPORTED: This dump tool cannot export users and grants"),
                 "database_grants_unsupported"},
        KindCase{"KeyMismatch", Error(ErrorKind::RepositoryKeyMismatch, std::string(BYOS_KEY_MISMATCH)),
                 "repository_key_mismatch"},
        KindCase{"Credentials", Error(ErrorKind::StorageCredentialsInvalid, std::string(BYOS_CREDENTIALS_INVALID)),
                 "storage_credentials_invalid"},
        KindCase{"Bucket", Error(ErrorKind::StorageDestinationMissing, std::string(BYOS_BUCKET_NOT_FOUND)),
                 "storage_destination_missing"},
        KindCase{"DriveMissing", Error(ErrorKind::ExternalDriveMissing, std::string(EXTERNAL_DRIVE_MISSING)),
                 "external_drive_missing"},
        KindCase{"DriveChanged", Error(ErrorKind::ExternalDriveChanged, std::string(EXTERNAL_DRIVE_CHANGED)),
                 "external_vault_mismatch"},
        KindCase{"DriveRepositoryMissing",
                 Error(ErrorKind::ExternalRepositoryMissing, std::string(EXTERNAL_REPOSITORY_MISSING)),
                 "external_vault_mismatch"},
        KindCase{"OutOfRoom", Error(ErrorKind::InsufficientStorage, "Vault full"), "storage_limit_reached"},
        KindCase{"SignedOutByTheService", Error(ErrorKind::AuthenticationRequired, "Token expired"),
                 "authentication_required"},
        KindCase{"KindWithoutItsWords", Error(ErrorKind::DatabaseToolMissing, "gone"), "database_tool_missing"},
        KindCase{"KindNamedOtherThanItsCode", Error(ErrorKind::ExternalRepositoryMissing, "gone"),
                 "external_vault_mismatch"},
        KindCase{"KindBeforeEarlierRules", Error(ErrorKind::AuthenticationRequired, "storage quota reached"),
                 "authentication_required"},
        KindCase{"KindWithoutACode", Error(ErrorKind::MaintenanceOwnerMismatch, "storage quota reached"),
                 "storage_limit_reached"},
        KindCase{"QuotaKindHasNoCode", Error(ErrorKind::SourceQuotaExceeded, "SOURCE_QUOTA_EXCEEDED"),
                 "temporary_operation_failure"},
        KindCase{"NoKind", Error("Repo session failed: 401 Unauthorized"), "authentication_required"},
        KindCase{"WrappedKindIsTheWrappersFailure",
                 Error(ErrorKind::ExternalDriveMissing, std::string(EXTERNAL_DRIVE_MISSING)).context("Failed to list"),
                 "temporary_operation_failure"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScheduleRetryDelay, JittersEachAttemptByTheProfileId) {
    // Exact values, so any change to how the id shifts the delay shows up here. The shift goes
    // both ways: 304 s is 4 s above the first base of 300 s, while 116 min 51 s is 7011 s, 189 s
    // below the third base of 7200 s.
    EXPECT_EQ(schedule_retry_delay("abc", 1), 304u);
    EXPECT_EQ(schedule_retry_delay("abc", 2), 32u * 60 + 18);
    EXPECT_EQ(schedule_retry_delay("abc", 3), 116u * 60 + 51);
    // Attempts count from 1. Zero and anything past the third have no delay, which callers must
    // check before using the value.
    EXPECT_EQ(schedule_retry_delay("abc", 0), std::nullopt);
    EXPECT_EQ(schedule_retry_delay("abc", 4), std::nullopt);
}

TEST(ScheduleRetryDelay, StaysWithinTenPercentOfItsBase) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = "profile-" + std::to_string(i);
        const auto first = schedule_retry_delay(id, 1);
        const auto third = schedule_retry_delay(id, 3);
        ASSERT_TRUE(first && third);
        // Ten percent of 300 s is 30 s, hence 270 to 330; for the third attempt ten percent of
        // 7200 s is 720 s, hence 6480 to 7920.
        EXPECT_GE(*first, 270u);
        EXPECT_LE(*first, 330u);
        EXPECT_GE(*third, 6480u);
        EXPECT_LE(*third, 7920u);
        // The same id and attempt must give the same delay again. The scheduler tick tests rely on
        // this when they work out the expected retry time themselves.
        EXPECT_EQ(schedule_retry_delay(id, 1), first);
    }
}

} // namespace
} // namespace hoardline
