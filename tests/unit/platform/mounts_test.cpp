#include "platform/mounts.hpp"
#include "support/testing/temp_folder.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/mount.h>

namespace hoardline {
namespace {

TEST(DriveRoot, SlashAndMountPointsAreDriveRootsAndFoldersInsideAreNot) {
    EXPECT_TRUE(is_drive_root("/"));
    EXPECT_TRUE(is_drive_root("/proc"));
    testing_support::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "source" / "inner");
    std::filesystem::create_directories(temp.path() / "bound");
    EXPECT_FALSE(is_drive_root(temp.path() / "source"));
    EXPECT_FALSE(is_drive_root(temp.path() / "missing"));
    EXPECT_FALSE(is_network_location(temp.path()));

    // A bind mount of a folder of the same device is a mount point too.
    if (::mount((temp.path() / "source").c_str(), (temp.path() / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    }
    EXPECT_TRUE(is_drive_root(temp.path() / "bound"));
    EXPECT_FALSE(is_drive_root(temp.path() / "bound" / "inner"));
    ::umount2((temp.path() / "bound").c_str(), MNT_DETACH);
    EXPECT_FALSE(is_drive_root(temp.path() / "bound"));
}

} // namespace
} // namespace hoardline
