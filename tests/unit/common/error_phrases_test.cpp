#include "common/error.hpp"
#include "common/error_phrases.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

TEST(ErrorKind, TheKindTravelsWithItsMessageOnly) {
    const Error inner(ErrorKind::repository_key_mismatch, "REPOSITORY_KEY_MISMATCH: other key");
    const Error copy = inner;
    EXPECT_EQ(copy.kind(), ErrorKind::repository_key_mismatch);
    const Error outer = inner.context("Failed to connect");
    EXPECT_EQ(outer.kind(), ErrorKind::none);
    ASSERT_NE(outer.cause(), nullptr);
    EXPECT_EQ(outer.cause()->kind(), ErrorKind::repository_key_mismatch);
    EXPECT_EQ(Error("REPOSITORY_KEY_MISMATCH: other key").kind(), ErrorKind::none);
    EXPECT_EQ(fail(ErrorKind::backup_cancelled, "BACKUP_CANCELLED: stop").error().kind(), ErrorKind::backup_cancelled);
    // Equal messages are equal errors, whatever their kinds.
    EXPECT_EQ(inner, Error("REPOSITORY_KEY_MISMATCH: other key"));
}

TEST(ErrorKind, NamesReadBack) {
    for (ErrorKind kind :
         {ErrorKind::backup_cancelled, ErrorKind::restore_cancelled, ErrorKind::repository_key_mismatch,
          ErrorKind::maintenance_owner_mismatch, ErrorKind::repository_missing, ErrorKind::storage_credentials_invalid,
          ErrorKind::storage_destination_missing, ErrorKind::invalid_device_credential,
          ErrorKind::database_authentication_failed, ErrorKind::database_unreachable}) {
        EXPECT_EQ(error_kind_from_name(error_kind_name(kind)), kind) << error_kind_name(kind);
    }
    EXPECT_EQ(error_kind_from_name("REPOSITORY_KEY_MISMATCH"), ErrorKind::none);
    EXPECT_EQ(error_kind_from_name("unknown"), ErrorKind::none);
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
    ::testing::Values(
        WordsCase{"ManifestContentIsAKeyMismatch", "Unable To Load Manifest Content",
                  ErrorKind::repository_key_mismatch, true},
        WordsCase{"ChecksumIsAKeyMismatch", "error: INVALID CHECKSUM at p1", ErrorKind::repository_key_mismatch, true},
        WordsCase{"OwnerWords", "run by designated user: a@b", ErrorKind::maintenance_owner_mismatch, true},
        WordsCase{"CodeWordOfTheService", "{\"error\":\"invalid_device_credential\"}",
                  ErrorKind::invalid_device_credential, true},
        WordsCase{"OtherWords", "connection refused", ErrorKind::repository_key_mismatch, false},
        WordsCase{"AKindWithoutWords", "BACKUP_CANCELLED: stop", ErrorKind::backup_cancelled, false}),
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
                                  ErrorKind::repository_key_mismatch},
                      StorageCase{"RefusedAccessBeforeMissingBucket", "NoSuchBucket then Access Denied",
                                  ErrorKind::storage_credentials_invalid},
                      StorageCase{"MissingBucket", "the specified bucket does not exist",
                                  ErrorKind::storage_destination_missing},
                      StorageCase{"ChecksumIsTheStepsOwnFailure", "invalid checksum at p1", ErrorKind::none},
                      StorageCase{"Nothing", "", ErrorKind::none}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatabaseToolWords, TheFirstKindWithAWordDecides) {
    EXPECT_EQ(database_tool_error_kind_of_text("ERROR 1045 (28000): Access denied; Can't connect"),
              ErrorKind::database_authentication_failed);
    EXPECT_EQ(database_tool_error_kind_of_text("ERROR 2003: Can't connect to server"), ErrorKind::database_unreachable);
    EXPECT_EQ(database_tool_error_kind_of_text("connection TIMED OUT"), ErrorKind::database_unreachable);
    EXPECT_EQ(database_tool_error_kind_of_text("ERROR 1049: Unknown database"), ErrorKind::none);
}

} // namespace
} // namespace hoardline
