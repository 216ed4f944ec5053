#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/late_faults.hpp"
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
    Tally system;
    Tally undeleted;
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

// The collection pass: content no snapshot reaches is marked deleted once it is old enough, marked content a
// snapshot reaches again is unmarked, and the pass is recorded. Nothing is removed here.
Collection collect(const Repository& repository, const std::set<std::string>& reachable, Json& maintenance,
                   const timespec& now) {
    Collection result;
    Json& marked = maintenance["deletedContents"];
    if (!marked.is_object()) {
        marked = Json::object();
    }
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
    }
    // The tool keeps its manifests as contents of their own, counted apart.
    for (const auto& entry : fs::directory_iterator(repository.snapshot_dir(), ec)) {
        std::error_code file_ec;
        if (entry.is_regular_file(file_ec)) {
            result.system.add(entry.file_size(file_ec));
        }
    }
    maintenance["snapshotGC"].push_back(rfc3339(now));
    return result;
}

// After the recorded pass: drops the content marked before `drop_before`, and what an interrupted run left in tmp/
// (under the exclusive lock nobody is writing).
void drop_marked(const Repository& repository, Json& maintenance, const std::optional<timespec>& drop_before) {
    Json& marked = maintenance["deletedContents"];
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(repository.object_dir(), ec)) {
        std::error_code file_ec;
        std::string hash = entry.path().filename().string();
        if (!drop_before || !entry.is_regular_file(file_ec) || !marked.contains(hash)) {
            continue;
        }
        auto marked_at = parse_rfc3339(marked[hash].get<std::string>());
        if (marked_at && time_before(*marked_at, *drop_before) && fs::remove(entry.path(), file_ec)) {
            marked.erase(hash);
        }
    }
    for (const auto& entry : fs::directory_iterator(repository.temp_dir(), ec)) {
        std::error_code file_ec;
        fs::remove_all(entry.path(), file_ec);
    }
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
    // As the tool updates its schedule before any work, so that a run that dies is not started again at once.
    timespec now = clock_now();
    (*maintenance)["owner"] = me;
    (*maintenance)["lastFullRun"] = rfc3339(now);
    if (auto saved = repository.save_maintenance(*maintenance); !saved) {
        return with_prefix(std::move(saved), "error updating maintenance schedule");
    }
    auto snapshots = repository.snapshots();
    if (!snapshots) {
        return std::unexpected(snapshots.error());
    }
    print_error("Running full maintenance...\n");
    std::set<std::string> reachable;
    for (const Json& manifest : *snapshots) {
        if (auto marked = mark_reachable(repository, manifest["rootEntry"], reachable); !marked) {
            return with_prefix(std::move(marked), "snapshot GC failure: error running snapshot gc: unable to find "
                                                  "in-use content ID: error processing snapshot root");
        }
    }
    if (!(*maintenance)["snapshotGC"].is_array()) {
        (*maintenance)["snapshotGC"] = Json::array();
    }
    // Two earlier passes far enough apart, this one not counted.
    const std::optional<timespec> drop_before = safe_drop_time((*maintenance)["snapshotGC"], now);
    Collection found = collect(repository, reachable, *maintenance, now);
    // Printed before the pass is written, as the tool does.
    print_error(fmt::format("GC found {} unused contents ({})\n", found.unused.count, bytes_text(found.unused.bytes)));
    print_error(fmt::format("GC found {} unused contents that are too recent to delete ({})\n", found.too_recent.count,
                            bytes_text(found.too_recent.bytes)));
    print_error(fmt::format("GC found {} in-use contents ({})\n", found.in_use.count, bytes_text(found.in_use.bytes)));
    print_error(
        fmt::format("GC found {} in-use system-contents ({})\n", found.system.count, bytes_text(found.system.bytes)));
    print_error(
        fmt::format("GC undeleted {} contents ({})\n", found.undeleted.count, bytes_text(found.undeleted.bytes)));
    if (auto saved = repository.save_maintenance(*maintenance); !saved) {
        return with_prefix(std::move(saved), "snapshot GC failure: error running snapshot gc: flush error");
    }
    after_maintenance_collected();
    // The tool drops marked content in a later task of the same run, after the pass is recorded.
    drop_marked(repository, *maintenance, drop_before);
    if (auto saved = repository.save_maintenance(*maintenance); !saved) {
        return with_prefix(std::move(saved), "error dropping deleted contents");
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

// Kopia's parameters and schedule: an hour's quick and a day's full cycle, the full one due a day after the last
// full run, Kopia's zero time before the first.
Outcome<void> run_maintenance_info(Context& context) {
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    auto maintenance = connected->repository.maintenance();
    if (!maintenance) {
        return std::unexpected(maintenance.error());
    }
    constexpr std::int64_t HOUR_NS = 3600LL * 1000 * 1000 * 1000;
    std::string next_full = "0001-01-01T00:00:00Z";
    if (auto last = parse_rfc3339(maintenance->value("lastFullRun", ""))) {
        last->tv_sec += static_cast<time_t>(24) * 3600;
        next_full = rfc3339(*last);
    }
    Json info{
        {"owner", maintenance->value("owner", "")},
        {"quick", {{"enabled", true}, {"interval", HOUR_NS}}},
        {"full", {{"enabled", true}, {"interval", 24 * HOUR_NS}}},
        {"logRetention", {{"maxTotalSize", 1073741824}, {"maxCount", 10000}, {"maxAge", 720 * HOUR_NS}}},
        {"extendObjectLocks", false},
        {"listParallelism", 0},
        {"schedule", {{"nextFullMaintenance", next_full}, {"nextQuickMaintenance", next_full}, {"runs", nullptr}}}};
    return context.out.write(info.dump() + "\n");
}

} // namespace hoardline::kopia_standin
