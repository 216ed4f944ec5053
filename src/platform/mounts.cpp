#include "platform/mounts.hpp"

#include <array>
#include <fcntl.h>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <vector>

namespace hoardline {
namespace {

constexpr unsigned long FUSE_MAGIC = 0x65735546UL;

// statfs magic numbers of the network and user-space file systems (linux/magic.h and the cifs sources).
constexpr std::array<unsigned long, 6> NETWORK_FILE_SYSTEMS{
    0x6969UL,     // NFS
    0xFF534D42UL, // CIFS
    0xFE534D42UL, // SMB2
    0x517BUL,     // SMB
    FUSE_MAGIC,
    0x65735543UL, // FUSE control
};

std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) {
            break;
        }
        line.remove_prefix(start);
        const auto end = line.find(' ');
        out.push_back(line.substr(0, end));
        line.remove_prefix(end == std::string_view::npos ? line.size() : end);
    }
    return out;
}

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

bool is_block_device_fuse(std::string_view mountinfo, unsigned major, unsigned minor) {
    const std::string device = fmt::format("{}:{}", major, minor);
    while (!mountinfo.empty()) {
        const auto end = mountinfo.find('\n');
        const std::vector<std::string_view> fields = words(mountinfo.substr(0, end));
        mountinfo.remove_prefix(end == std::string_view::npos ? mountinfo.size() : end + 1);
        // id, parent, major:minor, root, mount point, options, optional fields, "-", type, source, super options
        if (fields.size() < 3 || fields[2] != device) {
            continue;
        }
        for (std::size_t i = 6; i + 2 < fields.size(); ++i) {
            if (fields[i] == "-") {
                struct stat source {};
                return fields[i + 1] == "fuseblk" && ::stat(std::string(fields[i + 2]).c_str(), &source) == 0 &&
                       S_ISBLK(source.st_mode);
            }
        }
    }
    return false;
}

bool is_network_location(const std::filesystem::path& folder) {
    struct statfs info {};
    if (::statfs(folder.c_str(), &info) != 0) {
        return false;
    }
    if (static_cast<unsigned long>(info.f_type) == FUSE_MAGIC) {
        // Debian mounts NTFS and exFAT drives through FUSE; sshfs and the desktop's network shares have no device.
        struct stat self {};
        std::ifstream file("/proc/self/mountinfo");
        const std::string mountinfo{std::istreambuf_iterator<char>(file), {}};
        if (::stat(folder.c_str(), &self) == 0 &&
            is_block_device_fuse(mountinfo, ::major(self.st_dev), ::minor(self.st_dev))) {
            return false;
        }
    }
    for (unsigned long type : NETWORK_FILE_SYSTEMS) {
        if (static_cast<unsigned long>(info.f_type) == type) {
            return true;
        }
    }
    return false;
}

} // namespace hoardline
