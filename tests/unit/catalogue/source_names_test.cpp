#include "catalogue/source_names.hpp"

#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace hoardline {
namespace {

struct ComponentCase {
    const char* name;
    std::string path;
    std::optional<std::string> component;
};

class FinalComponent : public ::testing::TestWithParam<ComponentCase> {};

TEST_P(FinalComponent, FollowsWindowsPathRules) {
    EXPECT_EQ(windows_final_component(GetParam().path), GetParam().component);
}

INSTANTIATE_TEST_SUITE_P(Paths, FinalComponent,
                         ::testing::Values(ComponentCase{"TrailingSeparators", "C:\\Data\\Docs\\\\", "Docs"},
                                           ComponentCase{"DriveRoot", "C:\\", std::nullopt},
                                           ComponentCase{"ShareRoot", "\\\\server\\share\\", std::nullopt},
                                           ComponentCase{"ParentAtEnd", "C:\\Data\\..", std::nullopt},
                                           ComponentCase{"PosixFolder", "/home/u/Pictures/", "Pictures"},
                                           ComponentCase{"InvalidUtf8", "/tmp/\xff\xfe", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SourceNames, QuickBackupLabelAndCommandNames) {
    EXPECT_EQ(quick_backup_label({"C:\\Data\\report.pdf"}), "report.pdf");
    EXPECT_EQ(quick_backup_label({"C:\\"}), "Quick backup");
    EXPECT_EQ(quick_backup_label({"/a", "/b", "/c"}), "3 selected files");
    EXPECT_EQ(quick_backup_label({}), "0 selected files");

    EXPECT_EQ(kopia_backup_name("/srv/data"), "data");
    EXPECT_EQ(kopia_backup_name("C:\\"), "Quick backup");
    EXPECT_EQ(backup_folder_name("/"), "Selected folder");
    EXPECT_EQ(backup_folder_name("/home/u/Work/"), "Work");
    EXPECT_EQ(backup_files_name({"/"}), "Selected file");
    EXPECT_EQ(backup_files_name({"/a/x.txt"}), "x.txt");
    EXPECT_EQ(backup_files_name({"/a/x.txt", "/a/x.txt"}), "2 selected files");
}

} // namespace
} // namespace hoardline
