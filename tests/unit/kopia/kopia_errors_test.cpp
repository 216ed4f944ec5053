/*
 * Pins how raw Kopia error output becomes the message and kind of an error. Table cases and a
 * shared list of Kopia's own lines go through kopia_error, which either finds known words and
 * gives a fixed text, or puts the step's label before the output, flattened to one line and cut at
 * 240 characters. kopia_failure_error puts an exit code check in front of that, and
 * is_repository_missing_error is tested on its own as a yes or no about the text.
 */
#include "kopia/kopia_errors.hpp"
#include "support/testing/kopia_texts.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

struct ErrorCase {
    // Becomes the suffix of the test's name, so it must be unique in its table and hold only
    // letters and digits.
    const char* name;
    // GoogleTest finds this friend by argument-dependent lookup; without it a failing case would
    // be shown as a dump of the struct's bytes.
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }
    const char* label;
    std::string output;
    std::string expected;
};

class KopiaErrorText : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(KopiaErrorText, ClassifiesAndFlattens) {
    // The whole message is compared, so a coded text must come back with neither the label nor
    // Kopia's words added.
    EXPECT_EQ(kopia_error(GetParam().label, GetParam().output).message(), GetParam().expected);
}

const std::string KEY = std::string(REPOSITORY_KEY_MISMATCH);
const std::string OWNER = std::string(MAINTENANCE_OWNER_MISMATCH);

// Some cases fix an order or an exact count. "designated user; invalid repository password"
// matches both coded texts and must give KEY. In "a\nb\r\nc" each break character becomes one
// blank, so two stand between b and c: runs are not collapsed. Outer white space goes before the
// label is added. Progress lines are dropped only while another line remains; when they are all
// there is, they are the detail.
INSTANTIATE_TEST_SUITE_P(
    Cases, KopiaErrorText,
    ::testing::Values(
        ErrorCase{"InvalidRepositoryPasswordAnyCase", "restore", "Invalid Repository Password", KEY},
        ErrorCase{"InvalidChecksumIsDamagedData", "restore", "invalid checksum at p1 offset 0",
                  "Kopia restore failed: invalid checksum at p1 offset 0"},
        ErrorCase{"MessageAuthentication", "snapshot create", "message authentication failed", KEY},
        ErrorCase{"UndecryptableContent", "policy set", "unable to decrypt content xyz", KEY},
        ErrorCase{"ManifestContent", "repository connect", "Unable to load manifest content", KEY},
        ErrorCase{"KeyTestComesFirst", "maintenance run", "designated user; invalid repository password", KEY},
        ErrorCase{"DesignatedUser", "maintenance run", "maintenance must be run by designated user: a@b", OWNER},
        ErrorCase{"LinesBecomeBlanks", "snapshot delete", "a\nb\r\nc", "Kopia snapshot delete failed: a b  c"},
        ErrorCase{"TabsAndOuterWhiteSpace", "restore", "  \tx\ty \n", "Kopia restore failed: x y"},
        ErrorCase{"Empty", "repository create", "", "Kopia repository create failed: "},
        // Kopia announces each source before the error; with many or long paths the announcements alone would
        // fill the detail.
        ErrorCase{"ProgressLinesLeftOut", "snapshot create",
                  "Snapshotting root@host:/home/ann/" + std::string(230, 'p') +
                      " ...\nSnapshotting root@host:/home/ann/b ...\nencountered 1 errors:\nfailed to prepare "
                      "source: lstat /home/ann/gone: no such file or directory\n",
                  "Kopia snapshot create failed: encountered 1 errors: failed to prepare source: lstat /home/ann/gone: "
                  "no such file or directory"},
        ErrorCase{"MaintenanceStepsLeftOut", "maintenance run",
                  "Running full maintenance...\nLooking for active contents...\nGC found 7 in-use contents (1.2 KB)\n"
                  "error running maintenance: unable to list blobs: connection refused\n",
                  "Kopia maintenance run failed: error running maintenance: unable to list blobs: connection refused"},
        ErrorCase{"OnlyProgressIsKeptWhole", "snapshot create", "Snapshotting root@host:/a ...\n",
                  "Kopia snapshot create failed: Snapshotting root@host:/a ..."},
        ErrorCase{"Exactly240Kept", "restore", std::string(240, 'a'), "Kopia restore failed: " + std::string(240, 'a')},
        ErrorCase{"Over240Cut", "restore", std::string(241, 'a'),
                  "Kopia restore failed: " + std::string(240, 'a') + "…"},
        ErrorCase{"NonAsciiCountsAsOneCharacter", "restore",
                  [] {
                      // Each "é" is two bytes in UTF-8, so this input is 241 characters but 482
                      // bytes. A limit counted in bytes would cut after 120 of them.
                      std::string s;
                      for (int i = 0; i < 241; ++i) {
                          s += "é";
                      }
                      return s;
                  }(),
                  [] {
                      std::string s = "Kopia restore failed: ";
                      for (int i = 0; i < 240; ++i) {
                          s += "é";
                      }
                      return s + "…";
                  }()}),
    [](const auto& info) { return std::string(info.param.name); });

// Every line of the table of Kopia's own output reads as the table says: the coded texts where Kopia's words call
// for them, otherwise the step's failure with Kopia's line in it.
TEST(KopiaErrorText, KopiasOwnLinesReadAsTheTableSays) {
    for (const auto& line : test_support::kopia_lines()) {
        EXPECT_EQ(is_repository_missing_error(line.text), line.repository_missing) << line.name;
        // An empty managed value means the table only says whether the line reports a missing
        // repository, so the message is not checked.
        if (line.managed.empty()) {
            continue;
        }
        std::string message = kopia_error("snapshot create", line.text).message();
        if (line.managed == "failure") {
            // Equality with the raw text means that a "failure" line in the table must survive
            // flattening unchanged: one line, no tabs, no outer white space and at most 240
            // characters.
            EXPECT_EQ(message, "Kopia snapshot create failed: " + line.text) << line.name;
        } else {
            EXPECT_TRUE(message.starts_with(line.managed + ":")) << line.name << ": " << message;
        }
    }
}

TEST(KopiaErrorKind, IsSetWhereKopiasWordsAreRead) {
    EXPECT_EQ(kopia_error("restore", "unable to load manifest content").kind(), ErrorKind::RepositoryKeyMismatch);
    // A bad checksum means damaged data, not a wrong key, so it stays without a kind although it
    // starts like the password text.
    EXPECT_EQ(kopia_error("restore", "Invalid Checksum at p1").kind(), ErrorKind::None);
    EXPECT_EQ(kopia_error("maintenance run", "not the designated user").kind(), ErrorKind::MaintenanceOwnerMismatch);
    EXPECT_EQ(kopia_error("restore", "connection refused").kind(), ErrorKind::None);
}

TEST(KopiaFailureError, OnlyANonZeroExitIsAFailure) {
    // Exit code 0 wins over the text: these words would give the key mismatch error if they were
    // read.
    EXPECT_FALSE(kopia_failure_error(KopiaOutput{0, "", "invalid repository password"}, "restore"));

    // Only the error stream reaches the message. The byte 0xFF is never valid in UTF-8 and is
    // replaced by U+FFFD, the three bytes EF BF BD expected below.
    auto failed = kopia_failure_error(KopiaOutput{2, "ignored stdout", "bad \xff byte"}, "snapshot create");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), "Kopia snapshot create failed: bad \xEF\xBF\xBD byte");
}

struct MissingCase {
    const char* name;
    friend void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }
    const char* output;
    bool missing;
};

class RepositoryMissing : public ::testing::TestWithParam<MissingCase> {};

TEST_P(RepositoryMissing, RecognisesKopiasWords) {
    EXPECT_EQ(is_repository_missing_error(GetParam().output), GetParam().missing);
}

// "Not initialized" counts only when it is said of the repository, with or without "is" between;
// the same words about a cache are another failure.
INSTANTIATE_TEST_SUITE_P(Cases, RepositoryMissing,
                         ::testing::Values(MissingCase{"Capitals", "ERROR: REPOSITORY NOT INITIALIZED", true},
                                           MissingCase{"IsNotInitialized", "the repository is not initialized", true},
                                           MissingCase{"NoneFound", "No repository found at s3://b", true},
                                           MissingCase{"NotInitializedAlone", "cache not initialized", false},
                                           MissingCase{"OtherFailure", "access denied", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
