#pragma once

#include <filesystem>

namespace hoardline {

// The drive layer of a folder path: "/" and every mount point (bind mounts included) are the roots of a drive.
bool is_drive_root(const std::filesystem::path& folder);

// Whether the folder lies on a network file system (NFS, CIFS/SMB) or a FUSE mount, by statfs. A folder that
// cannot be looked at is not called one.
bool is_network_location(const std::filesystem::path& folder);

} // namespace hoardline
