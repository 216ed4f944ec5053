/*
 * Stores a file system tree as repository objects from the bottom up: a folder's children go in
 * first, then a listing of their entries is stored as an object too. TreeWriter::entry and
 * directory_entry call each other down the tree, and store_listing finishes a folder and hands its
 * entry and totals to the parent. Counts gather in one TreeSummary per folder and reach the
 * parent's only after the content is stored. A child that cannot be read is recorded and left out,
 * while a failed store ends the whole walk with an error.
 */
#include "support/kopia_standin/snapshot_tree.hpp"

#include "support/kopia_standin/late_faults.hpp"
#include "support/kopia_standin/session.hpp"
#include "support/kopia_standin/time_text.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

// The tool keeps this many failed entries in a folder's summary.
constexpr std::size_t MAX_FAILED_ENTRIES = 10;

} // namespace

// Times are compared as text; the empty default sorts before any time, so a fresh summary takes
// the child's. The failure count is added in full even when the error list is already at its
// limit.
void TreeSummary::add(const TreeSummary& child) {
    size += child.size;
    files += child.files;
    dirs += child.dirs;
    symlinks += child.symlinks;
    max_time = std::max(max_time, child.max_time);
    failed += child.failed;
    for (const Json& error : child.errors) {
        if (errors.size() < MAX_FAILED_ENTRIES) {
            errors.push_back(error);
        }
    }
}

// Counting goes on after the list is full: 12 failures give a count of 12 and 10 listed errors.
void TreeSummary::fail(std::string relative_path, std::string error) {
    ++failed;
    if (errors.size() < MAX_FAILED_ENTRIES) {
        errors.push_back(Json{{"path", std::move(relative_path)}, {"error", std::move(error)}});
    }
}

Json TreeSummary::to_json() const {
    Json summary{{"size", size}, {"files", files},      {"symlinks", symlinks},
                 {"dirs", dirs}, {"maxTime", max_time}, {"numFailed", failed}};
    if (!errors.empty()) {
        summary["errors"] = errors;
    }
    return summary;
}

// `info` must come from lstat, so that a link is seen as a link. Links and special files return at
// once, unopened: opening a pipe, for one, could block until a writer appears.
std::optional<int> read_error(const fs::path& path, const struct stat& info) {
    bool directory = S_ISDIR(info.st_mode);
    if (!directory && !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    // A path picked out here reports EACCES without an open, whatever its real permissions allow.
    if (reads_as_unreadable(path)) {
        return EACCES;
    }
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0)));
    return fd ? std::nullopt : std::optional<int>(errno);
}

std::string tool_errno_text(int error) {
    std::string text = errno_text(error);
    if (!text.empty()) {
        // Only the first letter changes, "Permission denied" to "permission denied". The cast
        // matters because tolower is undefined for negative char values.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// The mask drops the file type bits and keeps the permission, setuid, setgid and sticky bits:
// 0100644 becomes "0644".
Json entry_header(const std::string& name, std::string_view type, const struct stat& info) {
    Json header{{"name", name},
                {"type", type},
                {"mode", fmt::format("{:04o}", info.st_mode & 07777)},
                {"mtime", rfc3339(info.st_mtim)}};
    // The tool leaves out what is zero: root's ids, an empty file's size.
    if (info.st_uid != 0) {
        header["uid"] = info.st_uid;
    }
    if (info.st_gid != 0) {
        header["gid"] = info.st_gid;
    }
    return header;
}

static void set_size(Json& entry, std::uint64_t size) {
    if (size != 0) {
        entry["size"] = size;
    }
}

Outcome<Json> TreeWriter::entry(const fs::path& path, const std::string& name, const struct stat& info,
                                TreeSummary& summary) {
    TreeSummary own;
    own.max_time = rfc3339(info.st_mtim);
    if (S_ISDIR(info.st_mode)) {
        return directory_entry(path, entry_header(name, "d", info), summary);
    }
    Json entry;
    if (S_ISREG(info.st_mode)) {
        // By now directory_entry has already tried this open through read_error, so a failure here
        // is returned as an error and ends the walk instead of being counted.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd) {
            return std::unexpected(path_failure("unable to open", path, errno));
        }
        std::uint64_t bytes = 0;
        auto id = repository_.store_stream(fd.get(), throttle_, bytes);
        if (!id) {
            return std::unexpected(id.error());
        }
        entry = entry_header(name, "f", info);
        entry["obj"] = *id;
        // The size is what the stream delivered, not info.st_size, so it matches the stored
        // content even if the file changed after the lstat.
        set_size(entry, bytes);
        own.size = bytes;
        own.files = 1;
    } else if (S_ISLNK(info.st_mode)) {
        std::error_code ec;
        fs::path target = fs::read_symlink(path, ec);
        if (ec) {
            return failure(fmt::format("unable to read link {}: {}", path.string(), ec.message()));
        }
        // The link's target text is the content. Nothing is followed, so a dangling link is stored
        // like any other.
        auto id = repository_.store_bytes(target.string());
        if (!id) {
            return std::unexpected(id.error());
        }
        entry = entry_header(name, "s", info);
        entry["obj"] = *id;
        set_size(entry, static_cast<std::uint64_t>(info.st_size)); // the link's own size: its target's length
        own.symlinks = 1;
    } else {
        // A null entry with no error tells directory_entry to warn and skip; the summary stays
        // untouched.
        return Json(); // sockets, pipes and devices have no content to keep
    }
    summary.add(own);
    return entry;
}

Outcome<Json> TreeWriter::directory_entry(const fs::path& path, Json header, TreeSummary& summary) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& child : fs::directory_iterator(path, ec)) {
        names.push_back(child.path().filename().string());
    }
    if (ec) {
        return failure(fmt::format("unable to read directory {}: {}", path.string(), ec.message()));
    }
    // Sorting makes the walk independent of the order the file system returns, and with it which
    // failures get into the limited error list.
    std::ranges::sort(names);
    Json entries = Json::array();
    TreeSummary inside;
    // Starting from the folder's own time gives an empty folder a maxTime as well.
    inside.max_time = header["mtime"].get<std::string>();
    for (const std::string& name : names) {
        fs::path child = path / name;
        struct stat info {};
        if (::lstat(child.c_str(), &info) != 0) {
            return std::unexpected(path_failure("unable to stat", child, errno));
        }
        // As the tool does, an entry it cannot read fails alone: the snapshot goes on without it.
        if (auto error = read_error(child, info)) {
            std::string opened = fmt::format("open {}: {}", child.string(), tool_errno_text(*error));
            // With a root of /src, a failed /src/a/b is recorded as "a/b", while the error text
            // keeps the full path.
            inside.fail(child.lexically_relative(root_).generic_string(),
                        S_ISDIR(info.st_mode) ? opened : "unable to open file: " + opened);
            continue;
        }
        auto child_entry = entry(child, name, info, inside);
        if (!child_entry) {
            return child_entry;
        }
        // Nulls must be dropped before the sort below, which reads "type" and "name" from each
        // entry.
        if (child_entry->is_null()) {
            print_error(fmt::format("Warning: skipped special file {}\n", child.string()));
            continue;
        }
        entries.push_back(std::move(*child_entry));
    }
    // As the tool orders a folder: folders first, then the rest, each by name.
    std::stable_sort(entries.begin(), entries.end(), [](const Json& a, const Json& b) {
        bool a_dir = a["type"] == "d";
        bool b_dir = b["type"] == "d";
        // A folder "b" comes before a file "a"; within the same group, names compare byte by byte.
        return a_dir != b_dir ? a_dir : a["name"].get<std::string>() < b["name"].get<std::string>();
    });
    return store_listing(std::move(header), entries, inside, summary);
}

Outcome<Json> TreeWriter::store_listing(Json header, const Json& entries, const TreeSummary& inside,
                                        TreeSummary& summary) {
    TreeSummary total = inside;
    // The folder counts itself, so one holding two empty folders reports 3 dirs.
    total.dirs += 1;
    Json listing{{"stream", "kopia:directory"}, {"entries", entries}, {"summary", total.to_json()}};
    // File names need not be valid UTF-8, and a strict dump would throw on them; `replace` writes
    // a substitute character instead.
    auto id = repository_.store_bytes(listing.dump(-1, ' ', false, Json::error_handler_t::replace));
    if (!id) {
        return std::unexpected(id.error());
    }
    header["obj"] = directory_object_id(*id);
    // The same totals go into the stored listing and into the entry that the parent's listing will
    // hold.
    header["summ"] = total.to_json();
    summary.add(total);
    return header;
}

Outcome<Json> TreeWriter::stream_entry(int fd, const std::string& dir_name, const std::string& file_name,
                                       TreeSummary& summary, std::uint64_t& bytes_read) {
    // The caller's counter may already hold bytes from earlier, so only the growth belongs to this
    // file: 100 before and 350 after gives a size of 250.
    std::uint64_t before = bytes_read;
    auto id = repository_.store_stream(fd, throttle_, bytes_read);
    if (!id) {
        return std::unexpected(id.error());
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    struct stat info {};
    info.st_mode = S_IFREG | 0644;
    info.st_mtim = now;
    info.st_uid = ::geteuid();
    info.st_gid = ::getegid();
    Json file = entry_header(file_name, "f", info);
    file["obj"] = *id;
    set_size(file, bytes_read - before);
    TreeSummary inside;
    inside.size = bytes_read - before;
    inside.files = 1;
    inside.max_time = rfc3339(now);
    // The same record now describes the folder, which therefore shares the file's time and owner.
    info.st_mode = S_IFDIR | 0755;
    return store_listing(entry_header(dir_name, "d", info), Json::array({file}), inside, summary);
}

} // namespace hoardline::kopia_standin
