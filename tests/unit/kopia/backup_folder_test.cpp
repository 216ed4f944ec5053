/*
 * Checks normalize_backup_folder() with a table of inputs, each giving either one rooted path with
 * single forward slashes or the same failure text. The cases sit in pairs around the limits, eight
 * against nine segments and 50 against 51 bytes, so moving a limit by one breaks a case.
 */
#include "kopia/backup_folder.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

struct FolderCase {
    const char* name;
    std::string input;
    std::optional<std::string> expected; // none: "Invalid backup folder path"
    // GoogleTest finds this by argument lookup and prints the case name instead of a dump of the
    // struct's bytes.
    friend void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }
};

class NormalizeBackupFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(NormalizeBackupFolder, GivesTheNormalFormOrTheOneFailureText) {
    auto normal = normalize_backup_folder(GetParam().input);
    if (GetParam().expected) {
        ASSERT_TRUE(normal) << normal.error().message();
        EXPECT_EQ(*normal, *GetParam().expected);
    } else {
        // Streams the accepted path on failure, which shows what a wrongly accepted input was
        // turned into.
        ASSERT_FALSE(normal) << *normal;
        EXPECT_EQ(normal.error().message(), "Invalid backup folder path");
    }
}

const std::string NINE_SEGMENTS = "a/b/c/d/e/f/g/h/i";
const std::string LONGEST_SEGMENT(50, 'x');

// Repeated separators collapse, so "//a///b//" gives "/a/b", and "/" alone is the root, but "//"
// alone is refused. Blanks, including the no-break space, are trimmed only at the ends: an inner
// blank stays, while an inner tab is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeBackupFolder,
    ::testing::Values(FolderCase{"RelativeIsRooted", "docs", "/docs"}, FolderCase{"Rooted", "/docs", "/docs"},
                      FolderCase{"BackslashesAndBlanksAround", "  Photos\\2024\\ \t", "/Photos/2024"},
                      FolderCase{"Empty", "", "/"}, FolderCase{"AllBlank", " \t\u00a0 ", "/"},
                      FolderCase{"RootAlone", "/", "/"}, FolderCase{"DoubledSeparators", "//a///b//", "/a/b"},
                      FolderCase{"BlanksHyphensUnderscores", "My Files/old_2023-x", "/My Files/old_2023-x"},
                      FolderCase{"EightSegments", "a/b/c/d/e/f/g/h", "/a/b/c/d/e/f/g/h"},
                      FolderCase{"FiftyByteSegment", LONGEST_SEGMENT, "/" + LONGEST_SEGMENT},
                      FolderCase{"TwoSlashesAlone", "//", std::nullopt},
                      FolderCase{"NineSegments", NINE_SEGMENTS, std::nullopt},
                      FolderCase{"FiftyOneByteSegment", LONGEST_SEGMENT + "x", std::nullopt},
                      FolderCase{"Dot", "a.b", std::nullopt}, FolderCase{"ParentSegment", "/a/../b", std::nullopt},
                      FolderCase{"NonAscii", "/Fotos/\u00e9t\u00e9", std::nullopt},
                      FolderCase{"InnerTab", "a\tb", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
