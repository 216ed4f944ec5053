#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/late_faults.hpp"
#include "support/kopia_standin/time_text.hpp"

#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace hoardline::kopia_standin {
namespace {

constexpr std::size_t CHUNK = 1024 * 1024;

struct RestoreCounts {
    std::uint64_t files = 0;
    std::uint64_t dirs = 0;
    std::uint64_t symlinks = 0;
    std::uint64_t bytes = 0;
};

// Names come from stored listings; one that could step out of the target is refused.
bool is_safe_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

struct EntryMeta {
    mode_t mode = 0;
    timespec mtime{};
};

Outcome<EntryMeta> meta_of(const Json& entry) {
    EntryMeta meta;
    std::string mode = entry.value("mode", "");
    char* end = nullptr;
    unsigned long bits = std::strtoul(mode.c_str(), &end, 8);
    auto mtime = parse_rfc3339(entry.value("mtime", ""));
    if (mode.empty() || *end != '\0' || bits > 07777 || !mtime) {
        return failure(fmt::format("invalid directory entry \"{}\"", entry.value("name", "")));
    }
    meta.mode = static_cast<mode_t>(bits);
    meta.mtime = *mtime;
    return meta;
}

class Restorer {
public:
    Restorer(Context& context, Repository& repository) : context_(context), repository_(repository) {}

    Outcome<void> restore(const Json& entry, const fs::path& path);
    const RestoreCounts& counts() const { return counts_; }

private:
    Outcome<void> restore_directory(const Json& entry, const fs::path& path, const EntryMeta& meta);
    Outcome<void> restore_file(const Json& entry, const fs::path& path, const EntryMeta& meta);
    Outcome<void> restore_symlink(const Json& entry, const fs::path& path, const EntryMeta& meta);
    Outcome<ObjectRef> object_of(const Json& entry, bool directory) const;

    Context& context_;
    Repository& repository_;
    RestoreCounts counts_;
};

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
    auto ref = object_of(entry, true);
    auto listing = ref ? repository_.read_listing(ref->hash) : std::unexpected(ref.error());
    if (!listing) {
        return std::unexpected(listing.error());
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno != ENOENT || ::mkdir(path.c_str(), 0700) != 0) {
            return std::unexpected(path_failure("unable to create directory", path, errno));
        }
    } else if (!S_ISDIR(info.st_mode)) {
        return failure(fmt::format("unable to restore directory {}: a non-directory is in the way", path.string()));
    }
    for (const Json& child : (*listing)["entries"]) {
        std::string name = child.value("name", "");
        if (!is_safe_name(name)) {
            return failure(fmt::format("refusing to restore entry named \"{}\"", name));
        }
        if (auto restored = restore(child, path / name); !restored) {
            return restored;
        }
    }
    // Mode and time last: a read-only directory must still take its children first.
    timespec times[2] = {meta.mtime, meta.mtime};
    if (::chmod(path.c_str(), meta.mode) != 0 || ::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) {
        return std::unexpected(path_failure("unable to set attributes of", path, errno));
    }
    ++counts_.dirs;
    return {};
}

Outcome<void> Restorer::restore_file(const Json& entry, const fs::path& path, const EntryMeta& meta) {
    auto ref = object_of(entry, false);
    auto source = ref ? repository_.open_object(ref->hash) : std::unexpected(ref.error());
    if (!source) {
        return std::unexpected(source.error());
    }
    if (auto going = before_restoring_file(path, source->get()); !going) {
        return going;
    }
    fs::path temp;
    auto target = create_temp_file(path.parent_path(), temp, 0600);
    if (!target) {
        return std::unexpected(target.error());
    }
    std::vector<char> buffer(CHUNK);
    Outcome<void> copied;
    for (;;) {
        auto n = read_some(source->get(), buffer.data(), buffer.size());
        if (!n || *n == 0) {
            copied = n ? Outcome<void>() : std::unexpected(n.error());
            break;
        }
        if (copied = write_all(target->get(), buffer.data(), *n); !copied) {
            break;
        }
        counts_.bytes += *n;
        context_.throttle.account(*n);
    }
    timespec times[2] = {meta.mtime, meta.mtime};
    if (copied && (::fchmod(target->get(), meta.mode) != 0 || ::futimens(target->get(), times) != 0)) {
        copied = std::unexpected(path_failure("unable to set attributes of", path, errno));
    }
    target->reset();
    // A rename replaces whatever stands at the path (a link included) instead of writing through it.
    if (copied && ::rename(temp.c_str(), path.c_str()) != 0) {
        copied = std::unexpected(path_failure("unable to write", path, errno));
    }
    if (!copied) {
        ::unlink(temp.c_str());
        return copied;
    }
    ++counts_.files;
    return {};
}

Outcome<void> Restorer::restore_symlink(const Json& entry, const fs::path& path, const EntryMeta& meta) {
    auto ref = object_of(entry, false);
    auto target = ref ? repository_.read_object(ref->hash) : std::unexpected(ref.error());
    if (!target) {
        return std::unexpected(target.error());
    }
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        ::unlink(path.c_str());
    }
    timespec times[2] = {meta.mtime, meta.mtime};
    if (::symlink(target->c_str(), path.c_str()) != 0 ||
        ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::unexpected(path_failure("unable to create link", path, errno));
    }
    ++counts_.symlinks;
    return {};
}

} // namespace

Outcome<void> run_restore(Context& context) {
    const std::string& id = context.command.positionals[0];
    fs::path target = context.command.positionals[1];
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    auto manifest = connected->repository.find_snapshot(id);
    if (!manifest) {
        return std::unexpected(manifest.error());
    }
    if (!*manifest) {
        return failure(fmt::format("unable to get snapshot root entry: snapshot {} not found", id));
    }
    const Json& root = (**manifest)["rootEntry"];
    std::error_code ec;
    if (root.value("type", "") != "d" && fs::is_directory(target, ec)) {
        std::string name = root.value("name", "");
        if (!is_safe_name(name)) {
            return failure(fmt::format("refusing to restore entry named \"{}\"", name));
        }
        target /= name;
    } else if (root.value("type", "") == "d" && target.has_parent_path()) {
        if (auto made = make_dirs(target.parent_path()); !made) {
            return made;
        }
    }
    Restorer restorer(context, connected->repository);
    if (auto restored = restorer.restore(root, target); !restored) {
        return restored;
    }
    const RestoreCounts& counts = restorer.counts();
    print_error(fmt::format("Restored {} files, {} directories and {} symbolic links ({} bytes).\n", counts.files,
                            counts.dirs, counts.symlinks, counts.bytes));
    return {};
}

Outcome<void> run_content_show(Context& context) {
    const std::string& id = context.command.positionals[0];
    auto ref = parse_object_id(id);
    if (!ref) {
        return failure(fmt::format("invalid object ID \"{}\"", id));
    }
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    Repository& repository = connected->repository;
    if (ref->directory) {
        auto listing = repository.read_listing(ref->hash);
        if (!listing) {
            return std::unexpected(listing.error());
        }
        bool as_json = context.command.has("json");
        return context.out.write(as_json ? listing->dump(2, ' ', false, Json::error_handler_t::replace) + "\n"
                                         : listing->dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    if (context.command.has("json")) {
        return failure(fmt::format("object {} is file content, not a directory listing", id));
    }
    auto source = repository.open_object(ref->hash);
    if (!source) {
        return std::unexpected(source.error());
    }
    std::vector<char> buffer(CHUNK);
    for (;;) {
        auto n = read_some(source->get(), buffer.data(), buffer.size());
        if (!n || *n == 0) {
            return n ? Outcome<void>() : std::unexpected(n.error());
        }
        if (auto written = context.out.write(std::string_view(buffer.data(), *n)); !written) {
            return written;
        }
        context.throttle.account(*n);
    }
}

} // namespace hoardline::kopia_standin
