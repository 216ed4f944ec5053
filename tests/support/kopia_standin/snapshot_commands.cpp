#include "support/kopia_standin/commands.hpp"
#include "support/kopia_standin/crypto.hpp"
#include "support/kopia_standin/late_faults.hpp"
#include "support/kopia_standin/snapshot_tree.hpp"
#include "support/kopia_standin/time_text.hpp"

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

namespace hoardline::kopia_standin {
namespace {

bool is_plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

Json tags_of(const Command& command) {
    Json tags = Json::object();
    for (const std::string& tag : command.values("tags")) {
        std::size_t colon = tag.find(':');
        tags["tag:" + tag.substr(0, colon)] = tag.substr(colon + 1);
    }
    return tags;
}

Json manifest_for(const Connected& connected, const Command& command, const std::string& source_path,
                  const std::string& start_time, Json root_entry) {
    // A file root carries a summary too: the size and file count are what callers report.
    if (!root_entry.contains("summ")) {
        TreeSummary summary;
        summary.size = root_entry.value("size", std::uint64_t{0});
        summary.files = root_entry["type"] == "f" ? 1 : 0;
        summary.symlinks = root_entry["type"] == "s" ? 1 : 0;
        summary.max_time = root_entry["mtime"].get<std::string>();
        root_entry["summ"] = summary.to_json();
    }
    return Json{{"id", random_hex(16)},
                {"source",
                 {{"host", connected.config.hostname}, {"userName", connected.config.username}, {"path", source_path}}},
                {"description", command.value("description")},
                {"startTime", start_time},
                {"endTime", rfc3339_now()},
                {"rootEntry", std::move(root_entry)},
                {"tags", tags_of(command)}};
}

Outcome<void> publish(Context& context, Connected& connected, const Json& manifest) {
    if (auto saved = connected.repository.save_snapshot(manifest); !saved) {
        return saved;
    }
    return context.out.write(manifest.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

Outcome<void> snapshot_stdin(Context& context, Connected& connected) {
    const Command& command = context.command;
    if (command.positionals.size() != 1 || command.positionals[0] != "-") {
        return failure("--stdin-file needs \"-\" as the only source");
    }
    fs::path name = command.value("stdin-file");
    std::error_code ec;
    fs::path source = fs::absolute(name, ec).lexically_normal();
    std::string file_name = name.filename().string();
    if (!is_plain_name(file_name) || ec) {
        return failure(fmt::format("invalid --stdin-file \"{}\"", name.string()));
    }
    std::string start_time = rfc3339_now();
    TreeWriter writer(connected.repository, context.throttle);
    TreeSummary summary;
    auto root = writer.stream_entry(STDIN_FILENO, source.parent_path().filename().string(), file_name, summary,
                                    context.stats.stdin_bytes);
    if (!root) {
        return std::unexpected(root.error());
    }
    return publish(context, connected,
                   manifest_for(connected, command, source.parent_path().string(), start_time, std::move(*root)));
}

Outcome<void> snapshot_path(Context& context, Connected& connected, const std::string& source_text) {
    std::error_code ec;
    fs::path source = fs::absolute(source_text, ec).lexically_normal();
    if (source.has_relative_path() && !source.has_filename()) {
        source = source.parent_path();
    }
    struct stat info {};
    if (ec || ::stat(source.c_str(), &info) != 0) {
        return failure(fmt::format("unable to get local filesystem entry for {}: {}", source_text,
                                   errno_text(ec ? ec.value() : errno)));
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) {
        return failure(fmt::format("unsupported source {}: not a file or directory", source_text));
    }
    // A source the tool cannot read fails whole, worded as its root cause alone.
    if (auto error = read_error(source, info)) {
        return failure(fmt::format("upload error: {}", tool_errno_text(*error)));
    }
    std::string start_time = rfc3339_now();
    TreeWriter writer(connected.repository, context.throttle, source);
    TreeSummary summary;
    std::string name = source.has_filename() ? source.filename().string() : source.string();
    auto root = writer.entry(source, name, info, summary);
    if (!root) {
        return std::unexpected(root.error());
    }
    Json manifest = manifest_for(connected, context.command, source.string(), start_time, std::move(*root));
    if (auto published = publish(context, connected, manifest); !published) {
        return published;
    }
    // Entries it could not read leave the snapshot saved and printed, and fail the source afterwards.
    if (summary.failed > 0) {
        return failure(fmt::format("Found {} fatal error(s) while snapshotting {}@{}:{}.", summary.failed,
                                   connected.config.username, connected.config.hostname, source.string()));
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
        return snapshot_stdin(context, *connected);
    }
    // One snapshot for each source, printed one after another, as the tool does; a source that fails does not
    // stop the others, and the run fails at the end.
    std::vector<std::string> errors;
    for (const std::string& source : command.positionals) {
        if (auto made = snapshot_path(context, *connected, source); !made) {
            errors.push_back(std::move(made.error().message));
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
    // Only snapshots carrying every tag asked for, as the tool's tag filter keeps.
    Json wanted = tags_of(context.command);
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
    auto deleted = connected->repository.delete_snapshot(id);
    if (!deleted) {
        return std::unexpected(deleted.error());
    }
    if (!*deleted) {
        return failure(fmt::format("no snapshots matched \"{}\"", id));
    }
    print_error(fmt::format("Deleted snapshot {}.\n", id));
    return {};
}

} // namespace hoardline::kopia_standin
