#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/crypto.hpp"
#include "support/kopia_standin/late_faults.hpp"
#include "support/kopia_standin/retention.hpp"
#include "support/kopia_standin/snapshot_tree.hpp"
#include "support/kopia_standin/time_text.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <iterator>
#include <map>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

Json tags_of(const Command& command) {
    Json tags = Json::object();
    for (const std::string& tag : command.values("tags")) {
        std::size_t colon = tag.find(':');
        tags["tag:" + tag.substr(0, colon)] = tag.substr(colon + 1);
    }
    return tags;
}

struct Source {
    std::string host;
    std::string user;
    std::string path;
};

// The source a snapshot is filed under: --override-source read as the tool reads a source ("user@host:path", or
// a path of this connection's user and host), else the snapshotted path.
Outcome<Source> source_of(const Connected& connected, const Command& command, const fs::path& snapshotted) {
    Source source{connected.config.hostname, connected.config.username, snapshotted.string()};
    if (!command.has("override-source")) {
        return source;
    }
    std::string text = command.value("override-source");
    std::size_t at = text.find('@');
    std::size_t colon = text.find(':');
    if (at != std::string::npos && at > 0 && colon != std::string::npos && at < colon) {
        source = {text.substr(at + 1, colon - at - 1), text.substr(0, at), text.substr(colon + 1)};
    } else if (at != std::string::npos && colon == std::string::npos) {
        source = {text.substr(at + 1), text.substr(0, at), ""};
    } else {
        std::error_code ec;
        source.path = fs::absolute(text, ec).lexically_normal().string();
        if (source.path.size() > 1 && source.path.ends_with('/')) {
            source.path.pop_back();
        }
    }
    if (source.host.empty() || source.user.empty() || source.path.empty()) {
        return failure(fmt::format("failed to prepare source: invalid source override {0}: source does not resolve "
                                   "into host, user and path: '{0}'",
                                   text));
    }
    return source;
}

// The tool's line at the start of each source.
void announce(const Source& source) {
    print_error(fmt::format("Snapshotting {}@{}:{} ...\n", source.user, source.host, source.path));
}

Json manifest_for(const Command& command, const Source& source, const std::string& start_time, Json root_entry) {
    // A file root carries a summary too: the size and file count are what callers report.
    if (!root_entry.contains("summ")) {
        TreeSummary summary;
        summary.size = root_entry.value("size", std::uint64_t{0});
        summary.files = root_entry["type"] == "f" ? 1 : 0;
        summary.symlinks = root_entry["type"] == "s" ? 1 : 0;
        summary.max_time = root_entry["mtime"].get<std::string>();
        root_entry["summ"] = summary.to_json();
    }
    Json manifest{{"id", random_hex(16)},
                  {"source", {{"host", source.host}, {"userName", source.user}, {"path", source.path}}},
                  {"description", command.value("description")},
                  {"startTime", start_time},
                  {"endTime", rfc3339_now()},
                  {"rootEntry", std::move(root_entry)}};
    if (Json tags = tags_of(command); !tags.empty()) {
        manifest["tags"] = std::move(tags);
    }
    return manifest;
}

// After each save the tool applies the source's retention policy, deleting the snapshots it no longer keeps.
Outcome<void> apply_retention(Connected& connected, const Json& saved) {
    auto policy = connected.repository.policy();
    auto snapshots = policy ? connected.repository.snapshots() : std::unexpected(policy.error());
    if (!snapshots) {
        return with_prefix(Outcome<void>(std::unexpected(snapshots.error())), "unable to apply retention policy");
    }
    std::vector<Json> of_source;
    for (Json& manifest : *snapshots) {
        if (same_source(manifest, saved)) {
            of_source.push_back(std::move(manifest));
        }
    }
    for (const std::string& id : expired_snapshot_ids(*policy, of_source)) {
        if (auto deleted = connected.repository.delete_snapshot(id); !deleted) {
            return with_prefix(Outcome<void>(std::unexpected(deleted.error())), "unable to apply retention policy");
        }
    }
    return {};
}

Outcome<void> publish(Context& context, Connected& connected, const Json& manifest) {
    if (auto saved = connected.repository.save_snapshot(manifest); !saved) {
        return with_prefix(std::move(saved), "cannot save manifest");
    }
    if (auto applied = apply_retention(connected, manifest); !applied) {
        return applied;
    }
    return context.out.write(manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

// What the tool's listing adds to each manifest: the upload's counts and why retention keeps it.
void annotate_for_listing(const Json& policy, std::vector<Json>& snapshots) {
    std::map<std::string, std::vector<std::string>> reasons;
    for (const Json& snapshot : snapshots) {
        if (reasons.contains(snapshot.value("id", ""))) {
            continue; // its source is done
        }
        std::vector<Json> of_source;
        std::ranges::copy_if(snapshots, std::back_inserter(of_source),
                             [&](const Json& other) { return same_source(other, snapshot); });
        for (auto& [id, why] : retention_reasons(policy, of_source)) {
            reasons[id] = std::move(why);
        }
    }
    for (Json& snapshot : snapshots) {
        const Json& summary = snapshot["rootEntry"].value("summ", Json::object());
        Json stats{{"totalSize", summary.value("size", 0)},
                   {"excludedTotalSize", 0},
                   {"fileCount", summary.value("files", 0)},
                   {"cachedFiles", 0},
                   {"nonCachedFiles", summary.value("files", 0)},
                   {"dirCount", summary.value("dirs", 0)},
                   {"excludedFileCount", 0},
                   {"excludedDirCount", 0},
                   {"ignoredErrorCount", 0},
                   {"errorCount", summary.value("numFailed", 0)}};
        Json annotated;
        for (auto& [key, value] : snapshot.items()) {
            annotated[key] = std::move(value);
            if (key == "endTime") {
                annotated["stats"] = stats;
            }
        }
        if (const auto& why = reasons[annotated.value("id", "")]; !why.empty()) {
            annotated["retentionReason"] = why;
        }
        snapshot = std::move(annotated);
    }
}

// The stream becomes the only file of a folder named after the source, the file named by --stdin-file as given.
Outcome<void> snapshot_stdin(Context& context, Connected& connected) {
    const Command& command = context.command;
    if (command.positionals.size() != 1 || command.positionals[0] != "-") {
        return failure("--stdin-file needs \"-\" as the only source");
    }
    std::string name = command.value("stdin-file");
    std::error_code ec;
    fs::path snapshotted = fs::absolute("-", ec).lexically_normal();
    // The folder around the stream is named after the working folder, as the tool names it.
    std::string folder_name = fs::current_path(ec).string();
    auto source = source_of(connected, command, snapshotted);
    if (!source) {
        return std::unexpected(source.error());
    }
    announce(*source);
    std::string start_time = rfc3339_now();
    TreeWriter writer(connected.repository, context.throttle);
    TreeSummary summary;
    auto root = writer.stream_entry(STDIN_FILENO, folder_name, name, summary, context.stats.stdin_bytes);
    if (!root) {
        return std::unexpected(root.error());
    }
    return publish(context, connected, manifest_for(command, *source, start_time, std::move(*root)));
}

Outcome<void> snapshot_path(Context& context, Connected& connected, const std::string& source_text) {
    std::error_code ec;
    fs::path snapshotted = fs::absolute(source_text, ec).lexically_normal();
    if (snapshotted.has_relative_path() && !snapshotted.has_filename()) {
        snapshotted = snapshotted.parent_path();
    }
    struct stat info {};
    if (ec || ::stat(snapshotted.c_str(), &info) != 0) {
        // The tool counts a source it cannot find twice: its preparation and its upload fail.
        int error = ec ? ec.value() : errno;
        Source source{connected.config.hostname, connected.config.username, snapshotted.string()};
        announce(source);
        return failure(fmt::format("failed to prepare source: unable to get local filesystem entry: resolveSymlink: "
                                   "stat: lstat {}: {}\nupload error: unsupported source: {}@{}:{}",
                                   snapshotted.string(), tool_errno_text(error), source.user, source.host,
                                   source.path));
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        return failure(fmt::format("unsupported source {}: not a file or directory", source_text));
    }
    auto source = source_of(connected, context.command, snapshotted);
    if (!source) {
        return std::unexpected(source.error());
    }
    announce(*source);
    // A source the tool cannot read fails whole, worded as its root cause alone.
    if (auto error = read_error(snapshotted, info)) {
        return failure(fmt::format("upload error: {}", tool_errno_text(*error)));
    }
    std::string start_time = rfc3339_now();
    TreeWriter writer(connected.repository, context.throttle, snapshotted);
    TreeSummary summary;
    std::string name = snapshotted.has_filename() ? snapshotted.filename().string() : snapshotted.string();
    auto root = writer.entry(snapshotted, name, info, summary);
    if (!root) {
        return std::unexpected(root.error());
    }
    if (auto published =
            publish(context, connected, manifest_for(context.command, *source, start_time, std::move(*root)));
        !published) {
        return published;
    }
    // Entries it could not read leave the snapshot saved and printed, and fail the source afterwards.
    if (summary.failed > 0) {
        return failure(fmt::format("Found {} fatal error(s) while snapshotting {}@{}:{}.", summary.failed, source->user,
                                   source->host, source->path));
    }
    return {};
}

// The tool's one error for a run whose sources failed: the only one's text, or all of them counted.
Outcome<void> sources_outcome(const std::vector<std::string>& errors) {
    if (errors.empty()) {
        return {};
    }
    if (errors.size() == 1) {
        return failure(errors.front());
    }
    return failure(fmt::format("encountered {} errors:\n{}", errors.size(), fmt::join(errors, "\n")));
}

} // namespace

Outcome<void> run_snapshot_create(Context& context) {
    const Command& command = context.command;
    bool from_stdin = command.has("stdin-file");
    if (!from_stdin && std::ranges::find(command.positionals, "-") != command.positionals.end()) {
        return failure("the source \"-\" needs --stdin-file");
    }
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    if (from_stdin) {
        auto saved = snapshot_stdin(context, *connected);
        if (saved) {
            after_snapshots_saved();
        }
        return saved;
    }
    // One snapshot for each source, printed one after another, as the tool does; a source that fails does not
    // stop the others, and the run fails at the end.
    std::vector<std::string> errors;
    for (const std::string& source : command.positionals) {
        if (auto made = snapshot_path(context, *connected, source); !made) {
            // One failure may be several of the tool's errors, a line each.
            std::string_view lines = made.error().message;
            for (auto cut = lines.find('\n'); !lines.empty(); cut = lines.find('\n')) {
                errors.emplace_back(lines.substr(0, cut));
                lines = cut == std::string_view::npos ? std::string_view() : lines.substr(cut + 1);
            }
        }
    }
    after_snapshots_saved();
    return sources_outcome(errors);
}

Outcome<void> run_snapshot_list(Context& context) {
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    auto snapshots = connected->repository.snapshots();
    if (!snapshots) {
        return std::unexpected(snapshots.error());
    }
    // Only snapshots carrying every tag asked for, as the tool's tag filter keeps; grouped by source, the groups
    // in the order of "user@host:path", each group oldest first.
    Json wanted = tags_of(context.command);
    auto source_text = [](const Json& manifest) {
        const Json& source = manifest["source"];
        return source.value("userName", "") + "@" + source.value("host", "") + ":" + source.value("path", "");
    };
    std::ranges::stable_sort(*snapshots, [&](const Json& a, const Json& b) { return source_text(a) < source_text(b); });
    auto policy = connected->repository.policy();
    if (!policy) {
        return std::unexpected(policy.error());
    }
    annotate_for_listing(*policy, *snapshots);
    Json list = Json::array();
    for (Json& snapshot : *snapshots) {
        const Json& tags = snapshot.contains("tags") ? snapshot["tags"] : Json::object();
        bool all = std::ranges::all_of(wanted.items(), [&](const auto& tag) {
            return tags.contains(tag.key()) && tags[tag.key()] == tag.value();
        });
        if (all) {
            list.push_back(std::move(snapshot));
        }
    }
    return context.out.write(list.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

Outcome<void> run_snapshot_delete(Context& context) {
    const std::string& id = context.command.positionals.front();
    auto connected = open_connected(context, false);
    if (!connected) {
        return std::unexpected(connected.error());
    }
    auto manifest = connected->repository.find_snapshot(id);
    if (!manifest) {
        return std::unexpected(manifest.error());
    }
    if (!*manifest) {
        return failure(fmt::format("error deleting snapshots by root ID {0}: no snapshots matched {0}", id));
    }
    const Json& source = (**manifest)["source"];
    print_error(fmt::format("Deleting snapshot {} of {}@{}:{} at {}...\n", id, source.value("userName", ""),
                            source.value("host", ""), source.value("path", ""),
                            display_time((**manifest).value("startTime", ""))));
    // The tool only marks the manifest deleted here and writes that when its write session flushes.
    auto deleted = connected->repository.delete_snapshot(id);
    if (!deleted) {
        return with_prefix(Outcome<void>(std::unexpected(deleted.error())),
                           "error flushing writer: error flushing manifests");
    }
    after_snapshot_deleted();
    return {};
}

} // namespace hoardline::kopia_standin
