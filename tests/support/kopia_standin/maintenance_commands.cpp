#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/time_text.hpp"

#include <fmt/format.h>
#include <set>

namespace hoardline::kopia_standin {
namespace {

// Every content object a snapshot still reaches. A listing that cannot be read stops the walk, so nothing is
// collected on a partial view.
Outcome<void> mark_reachable(const Repository& repository, const Json& entry, std::set<std::string>& reachable) {
    auto ref = parse_object_id(entry.value("obj", ""));
    if (!ref) {
        return failure(fmt::format("invalid object of entry \"{}\"", entry.value("name", "")));
    }
    if (!reachable.insert(ref->hash).second || !ref->directory) {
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

struct Collected {
    std::uint64_t objects = 0;
    std::uint64_t bytes = 0;
};

Collected collect_unreachable(const Repository& repository, const std::set<std::string>& reachable) {
    Collected collected;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(repository.object_dir(), ec)) {
        std::error_code file_ec;
        if (!entry.is_regular_file(file_ec) || reachable.contains(entry.path().filename().string())) {
            continue;
        }
        std::uintmax_t size = entry.file_size(file_ec);
        if (fs::remove(entry.path(), file_ec)) {
            ++collected.objects;
            collected.bytes += file_ec ? 0 : size;
        }
    }
    // Under the exclusive lock nobody is writing, so anything left in tmp/ is from an interrupted run.
    for (const auto& entry : fs::directory_iterator(repository.temp_dir(), ec)) {
        std::error_code file_ec;
        fs::remove_all(entry.path(), file_ec);
    }
    return collected;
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
    Collected collected = collect_unreachable(repository, reachable);
    (*maintenance)["owner"] = me;
    (*maintenance)["lastFullRun"] = rfc3339_now();
    if (auto saved = repository.save_maintenance(*maintenance); !saved) {
        return saved;
    }
    print_error(fmt::format("Deleted {} unreferenced objects ({} bytes).\nFinished full maintenance.\n",
                            collected.objects, collected.bytes));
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
