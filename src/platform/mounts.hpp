#pragma once

#include <filesystem>
#include <string_view>

namespace hoardline {

// The drive layer of a folder path: "/" and every mount point (bind mounts included) are the roots of a drive.
bool is_drive_root(const std::filesystem::path& folder);

// Whether the folder lies on a network file system (NFS, CIFS/SMB) or a FUSE mount, by statfs. A FUSE mount with a
// block device behind it (`fuseblk`: an NTFS or exFAT drive) is a local drive, not one. A folder that cannot be
// looked at is not called one.
bool is_network_location(const std::filesystem::path& folder);

// Whether the mount of device `major`:`minor` in `mountinfo` (the text of /proc/self/mountinfo) is a `fuseblk` mount
// whose source is a block device.
bool is_block_device_fuse(std::string_view mountinfo, unsigned major, unsigned minor);

} // namespace hoardline
