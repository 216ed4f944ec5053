#pragma once

// A folder tree as a restore must give it back: each entry's kind, permission bits, a file's modification time
// (to the nanosecond), a symbolic link's target and a file's bytes. A folder's time is left out: Kopia's own
// restore sets it before the folder's last entries are written.

#include "support/testing/file_bytes.hpp"

#include <filesystem>
#include <map>
#include <string>
#include <sys/stat.h>

namespace hoardline::real_kopia {

struct TreeEntry {
    char kind = '?'; // 'd', 'f' or 'l'
    unsigned mode = 0;
    long long mtime_ns = 0;
    std::string content; // the bytes of a file, the target of a link

    bool operator==(const TreeEntry&) const = default;
};

using TreeShape = std::map<std::string, TreeEntry>;

inline std::ostream& operator<<(std::ostream& out, const TreeEntry& entry) {
    return out << entry.kind << " mode " << std::oct << entry.mode << std::dec << " mtime " << entry.mtime_ns << " "
               << entry.content.size() << " bytes";
}

inline TreeShape tree_shape(const std::filesystem::path& root) {
    TreeShape shape;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st {};
        if (::lstat(item.path().c_str(), &st) != 0) {
            continue;
        }
        TreeEntry entry;
        entry.mode = st.st_mode & 07777;
        entry.mtime_ns = static_cast<long long>(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec;
        if (S_ISLNK(st.st_mode)) {
            entry.kind = 'l';
            entry.content = std::filesystem::read_symlink(item.path()).string();
            entry.mode = 0; // a link's own bits mean nothing on Linux
            entry.mtime_ns = 0;
        } else if (S_ISDIR(st.st_mode)) {
            entry.kind = 'd';
            entry.mtime_ns = 0;
        } else {
            entry.kind = 'f';
            entry.content = test_support::read_bytes(item.path());
        }
        shape[item.path().lexically_relative(root).generic_string()] = entry;
    }
    return shape;
}

} // namespace hoardline::real_kopia
