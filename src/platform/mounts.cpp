#include "platform/mounts.hpp"

#include <array>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>

namespace hoardline {
namespace {

// statfs magic numbers of the network and user-space file systems (linux/magic.h and the cifs sources).
constexpr std::array<unsigned long, 6> NETWORK_FILE_SYSTEMS{
    0x6969UL,     // NFS
    0xFF534D42UL, // CIFS
    0xFE534D42UL, // SMB2
    0x517BUL,     // SMB
    0x65735546UL, // FUSE
    0x65735543UL, // FUSE control
};

} // namespace

bool is_drive_root(const std::filesystem::path& folder) {
    // The kernel marks the root of every mount, bind mounts of a folder of the same device included.
    struct statx info {};
    if (::statx(AT_FDCWD, folder.c_str(), 0, STATX_BASIC_STATS, &info) == 0 &&
        (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) {
        return (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    }
    struct stat self {};
    struct stat parent {};
    if (::stat(folder.c_str(), &self) != 0 || ::stat((folder / "..").c_str(), &parent) != 0) {
        return false;
    }
    return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

bool is_network_location(const std::filesystem::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) {
        return false;
    }
    for (unsigned long type : NETWORK_FILE_SYSTEMS) {
        if (static_cast<unsigned long>(info.f_type) == type) {
            return true;
        }
    }
    return false;
}

} // namespace hoardline
