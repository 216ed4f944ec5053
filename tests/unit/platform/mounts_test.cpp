/*
 * Checks the mount queries against the running system and against a hand-written mountinfo text.
 * The drive-root test uses real folders and a real bind mount; the FUSE cases create a file or
 * device node and name it inside the text. Where the system refuses the bind mount or the device
 * node, the test is skipped.
 */
#include "platform/mounts.hpp"
#include "support/testing/temp_folder.hpp"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace hoardline {
namespace {

TEST(DriveRoot, SlashAndMountPointsAreDriveRootsAndFoldersInsideAreNot) {
    EXPECT_TRUE(is_drive_root("/"));
    EXPECT_TRUE(is_drive_root("/proc"));
    test_support::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "source" / "inner");
    std::filesystem::create_directories(temp.path() / "bound");
    EXPECT_FALSE(is_drive_root(temp.path() / "source"));
    EXPECT_FALSE(is_drive_root(temp.path() / "missing"));
    EXPECT_FALSE(is_network_location(temp.path()));

    // A bind mount of a folder of the same device is a mount point too.
    if (::mount((temp.path() / "source").c_str(), (temp.path() / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
        // The checks above have already run, so a refusal skips only the bind-mount half.
        GTEST_SKIP() << "cannot bind-mount here: " << std::strerror(errno);
    }
    EXPECT_TRUE(is_drive_root(temp.path() / "bound"));
    // The folder inner is visible here through the bind mount, so this is an existing folder
    // inside a mount point and not a missing path.
    EXPECT_FALSE(is_drive_root(temp.path() / "bound" / "inner"));
    ::umount2((temp.path() / "bound").c_str(), MNT_DETACH);
    // Once detached, the path is an ordinary folder again; an answer remembered from the earlier
    // call would fail here.
    EXPECT_FALSE(is_drive_root(temp.path() / "bound"));
}

struct FuseCase {
    const char* name;
    std::string type;
    std::string source; // "BLOCK": a block device node; "FILE": a plain file
    bool local;
    friend void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.name; }
};

class FuseMount : public ::testing::TestWithParam<FuseCase> {};

// A drive mounted through FUSE is local; network FUSE (sshfs, the desktop's shares) has no device behind it.
TEST_P(FuseMount, OnlyABlockDeviceBehindFuseblkIsLocal) {
    const FuseCase& c = GetParam();
    test_support::TempFolder temp;
    std::string source = c.source;
    // BLOCK and FILE become real paths because the answer depends on the kind of node found at the
    // source. Other texts go into the line unchanged.
    if (source == "BLOCK") {
        source = (temp.path() / "sdb1").string();
        if (::mknod(source.c_str(), S_IFBLK | 0600, ::makedev(7, 0)) != 0) {
            GTEST_SKIP() << "cannot make a device node here: " << std::strerror(errno);
        }
    } else if (source == "FILE") {
        source = (temp.path() / "disk.img").string();
        std::ofstream(source) << "not a device";
    }
    // The third field is the device pair the lookup goes by, 0:52 for the drive. Type and source
    // follow the lone dash, after the optional shared:33 field.
    const std::string mountinfo =
        fmt::format("22 28 0:21 / /proc rw,relatime - proc proc rw\n"
                    "61 28 0:52 / /media/ann/Drive rw,nosuid,nodev,relatime shared:33 - {} {} "
                    "rw,user_id=0,group_id=0,allow_other,blksize=4096\n",
                    c.type, source);
    EXPECT_EQ(is_block_device_fuse(mountinfo, 0, 52), c.local);
    // No line has 0:53, so even the NtfsDrive case must give false.
    EXPECT_FALSE(is_block_device_fuse(mountinfo, 0, 53)) << "another device";
}

INSTANTIATE_TEST_SUITE_P(Mounts, FuseMount,
                         ::testing::Values(FuseCase{"NtfsDrive", "fuseblk", "BLOCK", true},
                                           FuseCase{"Sshfs", "fuse.sshfs", "ann@files.example.test:/srv", false},
                                           FuseCase{"GvfsShare", "fuse.gvfsd-fuse", "gvfsd-fuse", false},
                                           FuseCase{"FuseblkOnAFile", "fuseblk", "FILE", false},
                                           FuseCase{"FuseWithADeviceNode", "fuse", "BLOCK", false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
