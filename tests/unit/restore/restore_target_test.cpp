#include "restore/restore_target.hpp"
#include "support/testing/temp_folder.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

namespace fs = std::filesystem;
using testing_support::TempFolder;

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct NameCase {
    const char* name;
    std::string filename;
    std::string item;
};

class RestoredItemName : public ::testing::TestWithParam<NameCase> {};

TEST_P(RestoredItemName, LastComponentOrDefault) {
    auto paths = restore_target("/restore", GetParam().filename);
    ASSERT_TRUE(paths) << paths.error().message();
    EXPECT_EQ(paths->item_name, GetParam().item);
    EXPECT_EQ(paths->target, fs::path("/restore") / GetParam().item);
    EXPECT_EQ(paths->temporary.parent_path(), fs::path("/restore"));
    EXPECT_TRUE(paths->temporary.filename().string().starts_with(".hoardline-restore-"));
    EXPECT_EQ(paths->temporary.filename().string().size(), std::string(".hoardline-restore-").size() + 36);
}

INSTANTIATE_TEST_SUITE_P(Names, RestoredItemName,
                         ::testing::Values(NameCase{"WindowsFolder", "C:\\Users\\me\\Documents", "Documents"},
                                           NameCase{"PosixFolder", "/home/me/Pictures/", "Pictures"},
                                           NameCase{"Empty", "", "restored-backup"},
                                           NameCase{"DriveRoot", "D:\\", "restored-backup"},
                                           NameCase{"InvalidUtf8Replaced", "/a/b\xff", "b\xEF\xBF\xBD"}),
                         [](const auto& info) { return std::string(info.param.name); });

class RestoreFinalize : public ::testing::Test {
protected:
    RestoreTarget prepared() {
        auto paths = restore_target(temp_.path(), "/src/Docs");
        EXPECT_TRUE(paths);
        write_file(paths->temporary / "a.txt", "alpha");
        write_file(paths->temporary / "sub" / "b.txt", "beta");
        return *paths;
    }

    TempFolder temp_;
};

TEST_F(RestoreFinalize, MovesTheTemporaryFolderIntoPlace) {
    auto paths = prepared();
    ASSERT_TRUE(finalize_restore(temp_.path(), paths));
    EXPECT_TRUE(fs::exists(paths.target / "sub" / "b.txt"));
    EXPECT_FALSE(fs::exists(paths.temporary));
}

TEST_F(RestoreFinalize, NeverReplacesATargetThatAppearedMeanwhile) {
    auto paths = prepared();
    fs::create_directory(paths.target);
    write_file(paths.target / "mine.txt", "keep me");

    auto done = finalize_restore(temp_.path(), paths);
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().starts_with("Failed to finalize restore: ")) << done.error().message();
    EXPECT_TRUE(fs::exists(paths.target / "mine.txt"));
    EXPECT_FALSE(fs::exists(paths.target / "a.txt"));
    EXPECT_FALSE(fs::exists(paths.temporary));
}

TEST_F(RestoreFinalize, RemovalDoesNotFollowSymbolicLinks) {
    auto paths = prepared();
    fs::path outside = temp_.path() / "outside";
    write_file(outside / "precious.txt", "do not touch");
    fs::create_directory_symlink(outside, paths.temporary / "link-to-outside");
    fs::create_symlink(outside / "precious.txt", paths.temporary / "sub" / "file-link");

    remove_restore_temporary(temp_.path(), paths.temporary);
    EXPECT_FALSE(fs::exists(paths.temporary));
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
}

TEST_F(RestoreFinalize, RemovesOnlyItsOwnTemporaryFolders) {
    fs::path other = temp_.path() / "Documents";
    write_file(other / "x.txt", "x");
    remove_restore_temporary(temp_.path(), other);
    EXPECT_TRUE(fs::exists(other / "x.txt"));

    fs::path nested = temp_.path() / "deeper" / ".hoardline-restore-abc";
    write_file(nested / "y.txt", "y");
    remove_restore_temporary(temp_.path(), nested);
    EXPECT_TRUE(fs::exists(nested / "y.txt"));
}

// A restore from a customer-owned vault writes into a visible "Hoardline-Restore-…" folder; the prefix alone is no
// name of ours.
TEST_F(RestoreFinalize, RemovesAVaultRestoreFolderButNotTheBarePrefix) {
    fs::path vault_restore = temp_.path() / "Hoardline-Restore-20260601-080000-0a1b2c3d";
    write_file(vault_restore / "sub" / "z.txt", "z");
    remove_restore_temporary(temp_.path(), vault_restore);
    EXPECT_FALSE(fs::exists(vault_restore));

    fs::path bare = temp_.path() / "Hoardline-Restore-";
    write_file(bare / "w.txt", "w");
    remove_restore_temporary(temp_.path(), bare);
    EXPECT_TRUE(fs::exists(bare / "w.txt"));
}

} // namespace
} // namespace hoardline
