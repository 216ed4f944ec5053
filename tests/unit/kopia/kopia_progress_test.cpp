/*
 * Checks how Kopia's progress output is told apart from the rest of its error stream.
 * kopia_progress_length judges one segment and says how many leading bytes are progress.
 * KopiaProgressReader takes the stream in chunks of any size, counts the progress lines and keeps
 * the other text up to a limit. The segment table covers the first; the reader tests feed it a
 * whole upload, an unfinished line and a very long run.
 */
#include "kopia/kopia_progress.hpp"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace hoardline {
namespace {

// Segments as Kopia 0.23.1 prints them between carriage returns (cli/cli_progress.go, cli/restore_progress.go),
// and what of each is output of another kind printed onto the same line.
struct SegmentCase {
    const char* name;
    std::string segment;
    // What must be left once the progress part is cut off: empty for pure progress, the whole
    // segment when there is none.
    std::string rest;
    bool progress;
    friend void PrintTo(const SegmentCase& c, std::ostream* os) { *os << c.name; }
};

class KopiaProgressSegments : public ::testing::TestWithParam<SegmentCase> {};

TEST_P(KopiaProgressSegments, AreToldFromOtherOutput) {
    const auto& c = GetParam();
    const std::size_t length = kopia_progress_length(c.segment);
    EXPECT_EQ(length != 0, c.progress);
    // A length of 0 leaves the whole segment, so this one check serves both outcomes. substr
    // throws if the length is past the end, so a length that is too long fails as well.
    EXPECT_EQ(c.segment.substr(length), c.rest);
}

// Trailing blanks that wipe a longer line belong to the progress, so nothing is left of them. A
// log line printed straight after "estimating..." is handed back from its first letter. A spinner
// or the word "Processed" without counters behind it is not progress and is kept whole.
INSTANTIATE_TEST_SUITE_P(
    Lines, KopiaProgressSegments,
    ::testing::Values(
        SegmentCase{"UploadEstimating", " | 1 hashing, 0 hashed (65.5 KB), 0 cached (0 B), uploaded 0 B, estimating...",
                    "", true},
        SegmentCase{"UploadFinishedWipingALongerLine",
                    " * 0 hashing, 31 hashed (63 MB), 0 cached (0 B), uploaded 47.5 MB, estimating...  ", "", true},
        SegmentCase{"UploadEstimated",
                    " - 2 hashing, 812 hashed (1.2 GB), 3 cached (4 KB), uploaded 1 GB (1 fatal errors) (2 errors "
                    "ignored), estimated 9.1 GB (13.3%) 1h2m3s left",
                    "", true},
        SegmentCase{"UploadWithALogLineAfterIt",
                    " \\ 1 hashing, 2 hashed (3 MB), 0 cached (0 B), uploaded 0 B, estimating...ERROR upload failed",
                    "ERROR upload failed", true},
        SegmentCase{"Restore", "Processed 31 (21.1 MB) of 31 (63 MB).", "", true},
        SegmentCase{"RestoreWithEverything",
                    "Processed 5 (1.5 MB) of 9 (5 MB), skipped 1 (2 B), ignored 1 errors 1.1 MB/s (24.0%) remaining "
                    "3.5s.   ",
                    "", true},
        SegmentCase{"RestoreStats", "Restored 31 files, 1 directories and 0 symbolic links (63 MB).",
                    "Restored 31 files, 1 directories and 0 symbolic links (63 MB).", false},
        SegmentCase{"Snapshotting", "Snapshotting root@vm:/tmp/kp/src ...", "Snapshotting root@vm:/tmp/kp/src ...",
                    false},
        SegmentCase{"KopiaError", "ERROR unable to open repository", "ERROR unable to open repository", false},
        SegmentCase{"SpinnerWithoutCounters", " | waiting", " | waiting", false},
        SegmentCase{"ProcessedWithoutCounters", "Processed everything.", "Processed everything.", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A whole upload's error stream as the real Kopia printed it, then a failed file between two progress lines.
const std::string UPLOAD = "Snapshotting root@vm:/tmp/kp/src ...\n"
                           "\r | 1 hashing, 0 hashed (65.5 KB), 0 cached (0 B), uploaded 0 B, estimating..."
                           "\r / 1 hashing, 29 hashed (17.5 MB), 0 cached (0 B), uploaded 186 B, estimating..."
                           "\n ! Error when processing \"f3\": permission denied\n"
                           "\r - 1 hashing, 29 hashed (28.2 MB), 0 cached (0 B), uploaded 23.5 MB (1 fatal errors), "
                           "estimating..."
                           "\r * 0 hashing, 31 hashed (63 MB), 0 cached (0 B), uploaded 47.5 MB (1 fatal errors), "
                           "estimating...  \n"
                           "ERROR upload error: 1 fatal error\n";

TEST(KopiaProgressReader, CountsProgressAndKeepsTheRestAsWithoutProgress) {
    KopiaProgressReader whole;
    whole.feed(UPLOAD);
    // One for each of the four segments that start with a carriage return; the failed file between
    // the second and third does not disturb the count.
    EXPECT_EQ(whole.progress_lines(), 4u);
    // The " ! " before the file error is gone, and the line breaks that only ended progress lines
    // leave no empty lines behind.
    EXPECT_EQ(whole.text(), "Snapshotting root@vm:/tmp/kp/src ...\n"
                            "Error when processing \"f3\": permission denied\n"
                            "ERROR upload error: 1 fatal error\n");
    KopiaProgressReader bytewise;
    for (char c : UPLOAD) {
        // The view points at the loop variable and is good for this call only, so the reader has
        // to copy what it needs later. Single bytes also split every segment, which must be held
        // until it can be judged.
        bytewise.feed(std::string_view(&c, 1));
    }
    EXPECT_EQ(bytewise.progress_lines(), whole.progress_lines());
    EXPECT_EQ(bytewise.text(), whole.text()) << "a chunk may end anywhere";
}

TEST(KopiaProgressReader, KeepsALineKopiaWasStoppedIn) {
    KopiaProgressReader reader;
    // The last line has no line break, as when Kopia is killed while writing; text() must still
    // return it.
    reader.feed("\rProcessed 3 (1 MB) of 9 (5 MB).\rERROR read tcp: connection reset");
    EXPECT_EQ(reader.progress_lines(), 1u);
    EXPECT_EQ(reader.text(), "ERROR read tcp: connection reset");
}

TEST(KopiaProgressReader, HoldsBoundedMemoryHoweverLongKopiaRuns) {
    KopiaProgressReader reader(1000);
    const std::string line = "\r | 1 hashing, 2 hashed (3 MB), 0 cached (0 B), uploaded 1 MB, estimating...";
    for (int i = 0; i < 100000; ++i) {
        reader.feed(line);
    }
    // A segment is ended by the carriage return of the next one, so the last of these is still
    // open here. It counts all the same, and text() does not show it.
    EXPECT_EQ(reader.progress_lines(), 100000u);
    EXPECT_EQ(reader.text(), "");
    // This line break closes the open progress segment, so the error starts a line of its own.
    reader.feed("\nERROR first\n");
    reader.feed(std::string(10000, 'x'));
    reader.feed("\n");
    const std::string text = reader.text();
    // "ERROR first\n" takes 12 bytes, which leaves room for 988 of the 10000 x's; what comes after
    // the limit is dropped.
    EXPECT_EQ(text.size(), 1000u);
    EXPECT_TRUE(text.starts_with("ERROR first\nxxx")) << "the first error lines stay";
}

} // namespace
} // namespace hoardline
