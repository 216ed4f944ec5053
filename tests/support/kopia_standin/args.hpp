#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline::kopia_standin {

enum class CommandKind {
    RepositoryConnect,
    RepositoryCreate,
    RepositoryValidateProvider,
    PolicySet,
    SnapshotCreate,
    SnapshotList,
    SnapshotDelete,
    Restore,
    MaintenanceRun,
    MaintenanceSet,
    MaintenanceInfo,
    ContentShow,
    Show,
};

enum class StorageKind { None, Filesystem, S3 };

// One accepted command line: "--config-file" and its path, the command words, options and positionals.
struct Command {
    CommandKind kind = CommandKind::SnapshotList;
    StorageKind storage = StorageKind::None;
    std::string name; // the command words without the storage word, e.g. "repository connect"
    std::filesystem::path config_file;
    std::map<std::string, std::vector<std::string>, std::less<>> options; // flags hold one empty value
    std::vector<std::string> positionals;

    bool has(std::string_view option) const { return options.find(option) != options.end(); }
    // The option's (last) value, or empty when absent.
    std::string value(std::string_view option) const;
    std::vector<std::string> values(std::string_view option) const;
};

struct UsageError {
    std::string message;
};

std::expected<Command, UsageError> parse_command_line(const std::vector<std::string>& args);

// A Go duration text ("1s", "500ms", "1m30s") in milliseconds; nothing when it is not one.
std::optional<long long> go_duration_ms(std::string_view text);

// The text printed with every rejected command line.
std::string usage_text();

} // namespace hoardline::kopia_standin
