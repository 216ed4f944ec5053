#include "scheduler/failure_class.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace hoardline {
namespace {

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
    EXPECT_EQ(got.retryable, got.code == TEMPORARY_FAILURE);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ClassifyFailure,
    testing::Values(
        ClassCase{"SourceMissing", "Source path does not exist: /home/a/docs", "source_missing"},
        ClassCase{"SourceFolderMissing", "Source folder is missing: /mnt/x", "source_missing"},
        ClassCase{"UpperSnakeCode", "REPOSITORY_KEY_MISMATCH: the vault key does not open it",
                  "repository_key_mismatch"},
        ClassCase{"DecryptText", "Kopia snapshot create failed: unable to decrypt content", "repository_key_mismatch"},
        ClassCase{"CredentialsBeforeQuota", "storage quota reached; BYOS_CREDENTIALS_INVALID: keys",
                  "storage_credentials_invalid"},
        ClassCase{"ExternalRepositoryMissing", "EXTERNAL_REPOSITORY_MISSING: nothing there", "external_vault_mismatch"},
        ClassCase{"ExternalDriveChanged", "EXTERNAL_DRIVE_CHANGED: other drive", "external_vault_mismatch"},
        ClassCase{"StorageLimit", "OPTIMIZED_STORAGE_QUOTA_EXCEEDED: Insufficient storage", "storage_limit_reached"},
        ClassCase{"Status401AnyCase", "Enforce retention failed: STATUS 4011", "authentication_required"},
        ClassCase{"Unauthorized", "Repo session failed: 401 Unauthorized — {}", "authentication_required"},
        ClassCase{"DatabaseTool", "DATABASE_TOOL_NOT_FOUND: gone", "database_tool_missing"},
        ClassCase{"ManifestContentIsAKeyMismatch", "error loading manifests: Unable to load manifest content",
                  "repository_key_mismatch"},
        ClassCase{"ChecksumIsDamagedDataNoKeyMismatch", "error getting content: invalid checksum at p1",
                  "temporary_operation_failure"},
        ClassCase{"Empty", "", "temporary_operation_failure"},
        ClassCase{"EngineBusy",
                  "The engine is busy with maintenance, an account change, or an update; try again when it finishes",
                  "temporary_operation_failure"},
        ClassCase{"NonAsciiCapitalsAreNotLowered", "SOURCE PATH DOES NOT EXİST", "temporary_operation_failure"}),
    [](const auto& info) { return std::string(info.param.name); });

struct KindCase {
    const char* name;
    Error error;
    const char* code;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class ClassifyFailureKind : public testing::TestWithParam<KindCase> {};

TEST_P(ClassifyFailureKind, AKindThatIsACodeDecidesElseTheMessage) {
    const FailureClass got = classify_failure(GetParam().error);
    EXPECT_EQ(got.code, GetParam().code);
    EXPECT_EQ(got.retryable, got.code == TEMPORARY_FAILURE);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ClassifyFailureKind,
    testing::Values(
        KindCase{"KindWithoutItsWords", Error(ErrorKind::StorageCredentialsInvalid, "Check the bucket keys"),
                 "storage_credentials_invalid"},
        KindCase{"KindBeforeEarlierRules", Error(ErrorKind::RepositoryKeyMismatch, "Source path does not exist: /k"),
                 "repository_key_mismatch"},
        KindCase{"KindThatIsNoCode", Error(ErrorKind::MaintenanceOwnerMismatch, "storage quota reached"),
                 "storage_limit_reached"},
        KindCase{"NoKind", Error("Repo session failed: 401 Unauthorized"), "authentication_required"},
        KindCase{"WrappedKindIsTheWrappersFailure",
                 Error(ErrorKind::RepositoryKeyMismatch, "REPOSITORY_KEY_MISMATCH: key").context("Failed to list"),
                 "temporary_operation_failure"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScheduleRetryDelay, JittersEachAttemptByTheProfileId) {
    EXPECT_EQ(schedule_retry_delay("abc", 1), 304u);
    EXPECT_EQ(schedule_retry_delay("abc", 2), 32u * 60 + 18);
    EXPECT_EQ(schedule_retry_delay("abc", 3), 116u * 60 + 51);
    EXPECT_EQ(schedule_retry_delay("abc", 0), std::nullopt);
    EXPECT_EQ(schedule_retry_delay("abc", 4), std::nullopt);
}

TEST(ScheduleRetryDelay, StaysWithinTenPercentOfItsBase) {
    for (int i = 0; i < 200; ++i) {
        const std::string id = "profile-" + std::to_string(i);
        const auto first = schedule_retry_delay(id, 1);
        const auto third = schedule_retry_delay(id, 3);
        ASSERT_TRUE(first && third);
        EXPECT_GE(*first, 270u);
        EXPECT_LE(*first, 330u);
        EXPECT_GE(*third, 6480u);
        EXPECT_LE(*third, 7920u);
        EXPECT_EQ(schedule_retry_delay(id, 1), first);
    }
}

} // namespace
} // namespace hoardline
