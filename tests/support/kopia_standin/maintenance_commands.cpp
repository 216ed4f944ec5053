#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/time_text.hpp"

#include <algorithm>
#include <fmt/format.h>
#include <set>
#include <sys/stat.h>

namespace hoardline::kopia_standin {
namespace {

// The tool's full safety: content unused for a day is marked deleted, and marked content is dropped only once
// two collection passes more than four hours apart have both seen it gone (the earlier one an hour back).
constexpr double MIN_CONTENT_AGE_SUBJECT_TO_GC = 24 * 3600.0;
constexpr double MARGIN_BETWEEN_SNAPSHOT_GC = 4 * 3600.0;
constexpr double DROP_CONTENT_EXTRA_MARGIN = 3600.0;

// Every content a snapshot still reaches. A listing that cannot be read stops the walk, so nothing is
// collected on a partial view.
Outcome<void> mark_reachable(const Repository& repository, const Json& entry, std::set<std::string>& reachable) {
    auto ref = parse_object_id(entry.value("obj", ""));
    if (!ref) {
        return failure(fmt::format("invalid object of entry \"{}\"", entry.value("name", "")));
    }
    if (reachable.contains(ref->hash)) {
        return {};
    }
    auto contents = repository.object_contents(*ref);
    if (!contents) {
        return std::unexpected(contents.error());
    }
    reachable.insert(contents->begin(), contents->end());
    if (!ref->directory) {
        return {};
    }
    auto listing = repository.read_listing(ref->hash);
    if (!listing) {
        return std::unexpected(listing.error());
    }
    for (const Json& child : (*listing)["entries"]) {
        if (auto marked = mark_reachable(repository, child, reachable); !marked) {
            return marked;
        }
    }
    return {};
}

struct Tally {
    std::uint64_t count = 0;
    std::uint64_t bytes = 0;
    void add(std::uint64_t size) {
        ++count;
        bytes += size;
    }
};

struct Collection {
    Tally unused;
    Tally too_recent;
    Tally in_use;
    Tally undeleted;
    Tally dropped;
};

// The newest earlier pass that ended more than the margin before this one, an hour back: content marked before
// that time has been seen gone by two passes far enough apart. Nothing when there is no such pass.
std::optional<timespec> safe_drop_time(const Json& passes, const timespec& now) {
    std::vector<timespec> earlier;
    for (const Json& pass : passes) {
        if (auto time = parse_rfc3339(pass.is_string() ? pass.get<std::string>() : "")) {
            earlier.push_back(*time);
        }
    }
    std::ranges::sort(earlier, [](const timespec& a, const timespec& b) { return time_before(b, a); });
    for (const timespec& pass : earlier) {
        if (seconds_between(pass, now) > MARGIN_BETWEEN_SNAPSHOT_GC) {
            timespec drop = pass;
            drop.tv_sec -= static_cast<time_t>(DROP_CONTENT_EXTRA_MARGIN);
            return drop;
        }
    }
    return std::nullopt;
}

Collection collect(const Repository& repository, const std::set<std::string>& reachable, Json& maintenance,
                   const timespec& now) {
    Collection result;
    Json& marked = maintenance["deletedContents"];
    if (!marked.is_object()) {
        marked = Json::object();
    }
    auto drop_before = safe_drop_time(maintenance["snapshotGC"], now);
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(repository.object_dir(), ec)) {
        std::error_code file_ec;
        if (!entry.is_regular_file(file_ec)) {
            continue;
        }
        std::string hash = entry.path().filename().string();
        std::uint64_t size = entry.file_size(file_ec);
        if (reachable.contains(hash)) {
            result.in_use.add(size);
            if (marked.erase(hash) > 0) {
                result.undeleted.add(size);
            }
            continue;
        }
        struct stat info {};
        double age = ::stat(entry.path().c_str(), &info) == 0 ? seconds_between(info.st_mtim, now) : 0;
        if (!marked.contains(hash)) {
            if (age < MIN_CONTENT_AGE_SUBJECT_TO_GC) {
                result.too_recent.add(size);
                continue;
            }
            marked[hash] = rfc3339(now);
        }
        result.unused.add(size);
        auto marked_at = parse_rfc3339(marked[hash].get<std::string>());
        if (drop_before && marked_at && time_before(*marked_at, *drop_before) && fs::remove(entry.path(), file_ec)) {
            marked.erase(hash);
            result.dropped.add(size);
        }
    }
    maintenance["snapshotGC"].push_back(rfc3339(now));
    // Under the exclusive lock nobody is writing, so anything left in tmp/ is from an interrupted run.
    for (const auto& entry : fs::directory_iterator(repository.temp_dir(), ec)) {
        std::error_code file_ec;
        fs::remove_all(entry.path(), file_ec);
    }
    return result;
}

} // namespace

Outcome<void> run_maintenance_run(Context& context) {
    auto connected = open_connected(context, true);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    Repository& repository = connected->repository;
    auto maintenance = repository.maintenance();
    if (!maintenance) {
        return std::unexpected(maintenance.error());
    }
    std::string me = owner_of(connected->config);
    std::string owner = maintenance->value("owner", "");
    if (!owner.empty() && owner != me) {
        return failure(fmt::format("maintenance must be run by designated user: {}", owner));
    }
    auto snapshots = repository.snapshots();
    if (!snapshots) {
        return std::unexpected(snapshots.error());
    }
    print_error("Running full maintenance...\n");
    std::set<std::string> reachable;
    for (const Json& manifest : *snapshots) {
        if (auto marked = mark_reachable(repository, manifest["rootEntry"], reachable); !marked) {
            return with_prefix(std::move(marked), "maintenance stopped before deleting anything");
        }
    }
    timespec now = clock_now();
    if (!(*maintenance)["snapshotGC"].is_array()) {
        (*maintenance)["snapshotGC"] = Json::array();
    }
    Collection found = collect(repository, reachable, *maintenance, now);
    (*maintenance)["owner"] = me;
    (*maintenance)["lastFullRun"] = rfc3339(now);
    if (auto saved = repository.save_maintenance(*maintenance); !saved) {
        return saved;
    }
    after_maintenance_collected();
    print_error(fmt::format("GC found {} unused contents ({})\n", found.unused.count, bytes_text(found.unused.bytes)));
    print_error(fmt::format("GC found {} unused contents that are too recent to delete ({})\n", found.too_recent.count,
                            bytes_text(found.too_recent.bytes)));
    print_error(fmt::format("GC found {} in-use contents ({})\n", found.in_use.count, bytes_text(found.in_use.bytes)));
    print_error(
        fmt::format("GC undeleted {} contents ({})\n", found.undeleted.count, bytes_text(found.undeleted.bytes)));
    if (found.dropped.count > 0) {
        print_error(fmt::format("Deleted {} unreferenced contents ({}).\n", found.dropped.count,
                                bytes_text(found.dropped.bytes)));
    }
    print_error("Finished full maintenance.\n");
    return {};
}

Outcome<void> run_maintenance_set(Context& context) {
    auto connected = open_connected(context, true);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    auto maintenance = connected->repository.maintenance();
    if (!maintenance) {
        return std::unexpected(maintenance.error());
    }
    std::string owner = context.command.value("owner");
    (*maintenance)["owner"] = owner;
    if (auto saved = connected->repository.save_maintenance(*maintenance); !saved) {
        return saved;
    }
    print_error(fmt::format("Setting maintenance owner to {}.\n", owner));
    return {};
}

} // namespace hoardline::kopia_standin
