/*
 * Restores one stored snapshot, either as an archive or as files and folders on disk. run_restore
 * settles the target and mode, looks the snapshot up, then hands its root entry to write_archive
 * or to a Restorer. The Restorer walks the tree depth first: restore picks a handler by entry
 * type, and the directory handler calls restore again for its children. The first failure ends the
 * walk and leaves what was already restored in place. Counters and the failure flag build up in
 * the Restorer during the walk, and run_restore reads them afterwards for the summary line or the
 * error prefix.
 */
#include "support/kopia_standin/archive_output.hpp"
#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/late_faults.hpp"
#include "support/kopia_standin/time_text.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hoardline::kopia_standin {
namespace {

struct RestoreCounts {
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t symlinks = 0;
    std::uint64_t bytes = 0;
};

// Names come from stored listings; one that could step out of the target is refused.
bool is_safe_name(const std::string& name) {
    // A leading slash would make path / name drop the target altogether, and a NUL would cut the
    // path short once it goes through c_str().
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

struct EntryMeta {
    mode_t mode = 0;
    timespec mtime{};
};

// Parses the attributes up front, so an entry with a bad mode or time is refused before anything
// is created for it.
Outcome<EntryMeta> meta_of(const Json& entry) {
    EntryMeta meta;
    std::string mode = entry.value("mode", "");
    char* end = nullptr;
    // The mode is octal text: "0644" becomes 420 decimal, while "0648" stops at the 8 and leaves
    // end short of the terminator.
    unsigned long bits = std::strtoul(mode.c_str(), &end, 8);
    auto mtime = parse_rfc3339(entry.value("mtime", ""));
    // The empty test is needed because strtoul turns "" into 0 with end at the terminator, which
    // would pass as mode 0.
    if (mode.empty() || *end != '\0' || bits > 07777 || !mtime) {
        return failure(fmt::format("invalid directory entry \"{}\"", entry.value("name", "")));
    }
    meta.mode = static_cast<mode_t>(bits);
    meta.mtime = *mtime;
    return meta;
}

// Keeps references to the context and repository, so both must outlive it. Counts and the failure
// flag are not reset, so use one Restorer per restore.
class Restorer {
public:
    Restorer(Context& context, Repository& repository) : context_(context), repository_(repository) {}

    Outcome<void> restore(const Json& entry, const fs::path& path);
    const RestoreCounts& counts() const { return counts_; }
    // The tool names a failure of the root entry "error copying"; entries below it are copied as jobs of their own.
    bool failed_below_root() const { return failed_below_root_; }

private:
    Outcome<void> restore_directory(const Json& entry, const fs::path& path, const EntryMeta& meta);
    Outcome<void> restore_file(const Json& entry, const fs::path& path, const EntryMeta& meta);
    Outcome<void> restore_symlink(const Json& entry, const fs::path& path, const EntryMeta& meta);
    Outcome<void> write_until_full(const ObjectRef& ref, std::uint64_t size, const fs::path& path);
    Outcome<ObjectRef> object_of(const Json& entry, bool directory) const;

    Context& context_;
    Repository& repository_;
    RestoreCounts counts_;
    bool failed_below_root_ = false;
};

// The kind recorded in the object ID must agree with the entry type: a directory object for "d",
// any other for files and links. This keeps a folder listing from being written out as file
// content.
Outcome<ObjectRef> Restorer::object_of(const Json& entry, bool directory) const {
    auto ref = parse_object_id(entry.value("obj", ""));
    if (!ref || ref->directory != directory) {
        return failure(fmt::format("invalid object of entry \"{}\"", entry.value("name", "")));
    }
    return *ref;
}

Outcome<void> Restorer::restore(const Json& entry, const fs::path& path) {
    auto meta = meta_of(entry);
    if (!meta) {
        return std::unexpected(meta.error());
    }
    std::string type = entry.value("type", "");
    if (type == "d") {
        return restore_directory(entry, path, *meta);
    }
    if (type == "f") {
        return restore_file(entry, path, *meta);
    }
    if (type == "s") {
        return restore_symlink(entry, path, *meta);
    }
    return failure(fmt::format("unsupported entry type \"{}\"", type));
}

Outcome<void> Restorer::restore_directory(const Json& entry, const fs::path& path, const EntryMeta& meta) {
    // The listing is read before the folder is made, so an unreadable one leaves no empty folder
    // behind.
    auto ref = object_of(entry, true);
    auto listing = ref ? repository_.read_listing(ref->hash) : std::unexpected(ref.error());
    if (!listing) {
        return std::unexpected(listing.error());
    }
    struct stat info {};
    // lstat does not follow links, so a link to a folder counts as "not a directory" and is
    // refused instead of being restored through.
    if (::lstat(path.c_str(), &info) != 0) {
        // Only one level is made here; the parent must exist already. Mode 0700 lets the owner
        // fill the folder whatever its recorded mode. A folder that already exists is reused, and
        // entries in it that the listing does not name stay.
        if (errno != ENOENT || ::mkdir(path.c_str(), 0700) != 0) {
            return std::unexpected(path_failure("unable to create directory", path, errno));
        }
    } else if (!S_ISDIR(info.st_mode)) {
        return failure(fmt::format("create directory: error creating directory: unable to create directory, \"{}\" "
                                   "already exists and it is not a directory",
                                   path.string()));
    }
    for (const Json& child : (*listing)["entries"]) {
        std::string name = child.value("name", "");
        if (!is_safe_name(name)) {
            return failure(fmt::format("refusing to restore entry named \"{}\"", name));
        }
        if (auto restored = restore(child, path / name); !restored) {
            // Set by the loop whose child failed. An unsafe name directly in the root therefore
            // leaves it false, while one in a nested folder sets it as the failure passes up.
            failed_below_root_ = true;
            return restored;
        }
    }
    // Mode and time last: a read-only directory must still take its children first.
    timespec times[2] = {meta.mtime, meta.mtime};
    // Creating children also moves the folder's modification time, so a time set before the loop
    // would be lost. Both access and modification time get the recorded mtime.
    if (::chmod(path.c_str(), meta.mode) != 0 || ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return std::unexpected(path_failure("unable to set attributes of", path, errno));
    }
    ++counts_.dirs;
    return {};
}

// Builds the file under a temporary name and renames it into place once content, mode and time are
// complete, so a failed copy leaves an older file at the path untouched. The write_until_full
// branch is the exception.
Outcome<void> Restorer::restore_file(const Json& entry, const fs::path& path, const EntryMeta& meta) {
    auto ref = object_of(entry, false);
    if (!ref) {
        return std::unexpected(ref.error());
    }
    // The tool opens the target itself for writing: a folder there, or no folder to put it in, fails.
    struct stat info {};
    // stat follows links, so a link to a folder is refused too; the rename below would otherwise
    // replace that link.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return failure(fmt::format("copy file: error creating file: open {}: is a directory", path.string()));
    }
    if (disk_fills_at_next_file()) {
        return write_until_full(*ref, entry.value("size", std::uint64_t{0}), path);
    }
    fs::path temp;
    // The temporary file sits in the target's own folder because rename cannot cross filesystems.
    auto target = create_temp_file(path.parent_path(), temp, 0600);
    if (!target) {
        return failure(fmt::format("copy file: error creating file: open {}: {}", path.string(),
                                   errno == ENOENT ? "no such file or directory" : errno_text(errno)));
    }
    // Content arrives in pieces. Bytes are counted and charged to the throttle only after a piece
    // is written, so a file that fails later may have added to the total; that does no harm, as
    // the total is printed only after full success.
    Outcome<void> copied = repository_.read_file_object(*ref, [&](std::string_view bytes) -> Outcome<void> {
        if (auto written = write_all(target->get(), bytes.data(), bytes.size()); !written) {
            // The tool names a full disk in Go's words.
            return errno == ENOSPC ? failure(disk_full_text(path)) : written;
        }
        counts_.bytes += bytes.size();
        context_.throttle.account(bytes.size());
        return {};
    });
    timespec times[2] = {meta.mtime, meta.mtime};
    // Done after the last write, which would otherwise move the modification time again. Working
    // on the open descriptor also means that a read-only mode cannot get in the way.
    if (copied && (::fchmod(target->get(), meta.mode) != 0 || ::futimens(target->get(), times) != 0)) {
        copied = std::unexpected(path_failure("unable to set attributes of", path, errno));
    }
    target->reset();
    // A rename replaces whatever stands at the path (a link included) instead of writing through it.
    if (copied && ::rename(temp.c_str(), path.c_str()) != 0) {
        copied = std::unexpected(path_failure("unable to write", path, errno));
    }
    // Read, write, attribute and rename failures all end here, so the temporary file is removed in
    // every one of these cases.
    if (!copied) {
        ::unlink(temp.c_str());
        return copied;
    }
    ++counts_.files;
    return {};
}

// The tool writes straight into place: a full disk leaves the first half of the file there.
Outcome<void> Restorer::write_until_full(const ObjectRef& ref, std::uint64_t size, const fs::path& path) {
    // Opens the path itself, so an existing file is emptied at once and a link is written through,
    // unlike the rename in restore_file.
    UniqueFd out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out) {
        return failure(fmt::format("copy file: error creating file: open {}: {}", path.string(), errno_text(errno)));
    }
    // Half the size, rounded up: 5 bytes give (5 + 1) / 2 = 3, 4 give 2, and 0 gives 0.
    std::uint64_t room = (size + 1) / 2;
    (void)repository_.read_file_object(ref, [&](std::string_view bytes) -> Outcome<void> {
        // With a size of 10, room starts at 5: a first piece of 4 bytes is written whole and
        // leaves 1, the next piece gives 1 byte, and later pieces give none.
        std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(room, bytes.size()));
        room -= part;
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): the size goes with it
        return write_all(out.get(), bytes.data(), part);
    });
    // This is the result however the copy went, which is why the outcome of the read is dropped.
    return failure(disk_full_text(path));
}

// The link's target text is the content of its object. It is read before the old entry is removed,
// so a failed read leaves that entry alone.
Outcome<void> Restorer::restore_symlink(const Json& entry, const fs::path& path, const EntryMeta& meta) {
    auto ref = object_of(entry, false);
    auto target = ref ? repository_.read_object(ref->hash) : std::unexpected(ref.error());
    if (!target) {
        return std::unexpected(target.error());
    }
    struct stat info {};
    // symlink does not overwrite, so a file or link in the way goes first. A folder is kept, and
    // symlink then fails because the path exists.
    if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        ::unlink(path.c_str());
    }
    timespec times[2] = {meta.mtime, meta.mtime};
    // AT_SYMLINK_NOFOLLOW stamps the link itself; without it the time would land on whatever the
    // link points to. The recorded mode is not applied to links.
    if (::symlink(target->c_str(), path.c_str()) != 0 ||
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(path_failure("unable to create link", path, errno));
    }
    ++counts_.symlinks;
    return {};
}

} // namespace

// "auto" picks an archive by the target's ending, as the tool does; "local" always writes files and folders.
std::string restore_mode(const Command& command, const fs::path& target) {
    // A mode given explicitly is returned as it stands, without a check. The endings below are
    // case-sensitive: "a.tgz" gives "tgz", but "a.ZIP" gives "local".
    std::string mode = command.has("mode") ? command.value("mode") : "auto";
    if (mode != "auto") {
        return mode;
    }
    std::string text = target.string();
    if (text.ends_with(".zip")) {
        return "zip";
    }
    if (text.ends_with(".tar")) {
        return "tar";
    }
    if (text.ends_with(".tar.gz") || text.ends_with(".tgz")) {
        return "tgz";
    }
    return "local";
}

// Expects two positionals, the snapshot ID and the target; neither is checked here.
Outcome<void> run_restore(Context& context) {
    const std::string& id = context.command.positionals[0];
    std::error_code ec;
    fs::path target = fs::absolute(context.command.positionals[1], ec).lexically_normal();
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    std::string mode = restore_mode(context.command, target);
    // Only a mode the tool picks itself is announced.
    if (!context.command.has("mode") || context.command.value("mode") == "auto") {
        constexpr std::pair<std::string_view, std::string_view> ANNOUNCED[] = {
            {"zip", "a zip file"}, {"tar", "an uncompressed tar file"}, {"tgz", "a tar+gzip file"}};
        auto kind = std::ranges::find(ANNOUNCED, mode, [](const auto& pair) { return pair.first; });
        print_error(kind == std::end(ANNOUNCED)
                        ? fmt::format("Restoring to local filesystem ({}) with parallelism=8...\n", target.string())
                        : fmt::format("Restoring to {} ({})...\n", kind->second, target.string()));
    }
    auto manifest = connected->repository.find_snapshot(id);
    if (!manifest) {
        return std::unexpected(manifest.error());
    }
    // Two layers: the outer result says whether the lookup worked, the inner one whether it found
    // a snapshot.
    if (!*manifest) {
        // No snapshot has the ID, so the tool reads it as an object ID, which names nothing either.
        return failure(fmt::format("error restoring: restore error: error copying: copy file: error creating file: "
                                   "unable to open snapshot file for {1}: unable to open object: {0}: content {0} "
                                   "not found: object not found",
                                   id, target.string()));
    }
    // Refers into the manifest, which must stay alive until the restore is done.
    const Json& root = (**manifest)["rootEntry"];
    if (mode != "local") {
        return with_prefix(write_archive(connected->repository, root, target, mode, context.throttle),
                           "error restoring");
    }
    // Only a folder root gets its missing parents made, since restore_directory creates a single
    // level. A file root whose folder is missing fails in restore_file instead.
    if (root.value("type", "") == "d" && target.has_parent_path()) {
        if (auto made = make_dirs(target.parent_path()); !made) {
            return made;
        }
    }
    Restorer restorer(context, connected->repository);
    if (auto restored = restorer.restore(root, target); !restored) {
        return with_prefix(std::move(restored), restorer.failed_below_root()
                                                    ? "error restoring: restore error"
                                                    : "error restoring: restore error: error copying");
    }
    const RestoreCounts& counts = restorer.counts();
    print_error(fmt::format("Restored {} files, {} directories and {} symbolic links ({}).\n", counts.files,
                            counts.dirs, counts.symlinks, bytes_text(counts.bytes)));
    return {};
}

} // namespace hoardline::kopia_standin
