/*
 * Finds pairs of dump and client programs on this machine and describes each for the user to
 * choose from. The folders of PATH and a few fixed ones are searched in order, and a pair counts
 * only when both programs lie in the same folder. Each pair is known by the canonical path of its
 * dump tool, so links to one installation give one entry. The dump tool is run for its version,
 * which in turn decides the vendor and the label.
 */
#include "databases/database_discovery.hpp"

#include "auth/vault_crypto_primitives.hpp"
#include "common/text.hpp"
#include "databases/database_checks.hpp"
#include "databases/database_tool_runner.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fmt/format.h>
#include <map>
#include <span>
#include <string_view>
#include <system_error>

namespace hoardline {
namespace {

namespace fs = std::filesystem;

// Counted in characters, not bytes.
constexpr std::size_t VERSION_CHARS = 180;
// Sixteen hex digits are the first eight bytes of the digest.
constexpr std::size_t ID_DIGITS = 16;

// Two program names that belong together, and the vendor text used when the version names none.
struct CandidatePair {
    std::string_view dump;
    std::string_view client;
    std::string_view label;
};

// Debian ships mysqldump and mysql as links to the MariaDB tools: the canonical path makes them one entry.
constexpr std::array<CandidatePair, 2> CANDIDATES{{
    {"mariadb-dump", "mariadb", "MariaDB"},
    {"mysqldump", "mysql", "MySQL / MariaDB"},
}};

// Searched after the folders of PATH, so they add only installations not already found there.
constexpr std::array<std::string_view, 2> FIXED_FOLDERS{"/opt/lampp/bin", "/usr/local/mysql/bin"};

bool is_regular_file_at(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

// When the path cannot be resolved it is used as it stands, so the tool is still listed.
fs::path canonical_or_same(const fs::path& path) {
    std::error_code error;
    fs::path canonical = fs::canonical(path, error);
    return error ? path : canonical;
}

std::string version_text(const std::string& dump_tool) {
    auto run = run_database_tool(dump_tool, {"--version"}, std::nullopt, never_cancel());
    if (!run || run->exit_code != 0) {
        return "Version unavailable";
    }
    const std::string text = to_valid_utf8(run->stdout_bytes);
    std::string_view trimmed = trim_unicode(text);
    if (trimmed.empty()) {
        return "Version unavailable";
    }
    // Steps over whole characters, so the cut never falls inside one: 180 characters of two bytes
    // each end at byte 360.
    std::size_t at = 0;
    for (std::size_t n = 0; n < VERSION_CHARS && at < trimmed.size(); ++n) {
        decode_utf8(trimmed, at);
    }
    return std::string(trimmed.substr(0, at));
}

std::string vendor_of(std::string_view version, std::string_view pair_label) {
    const std::string lower = ascii_lowercase(version);
    // MariaDB is looked for first, because its tools may also print "mysql", for instance as the
    // program's name.
    if (lower.find("mariadb") != std::string::npos) {
        return "MariaDB";
    }
    if (lower.find("mysql") != std::string::npos) {
        return "MySQL";
    }
    return std::string(pair_label);
}

// Depends on the key alone, so the same dump path gives the same id on each run, whatever its
// version.
std::string tool_id(std::string_view key) {
    auto digest = sha256({std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size())});
    return lower_hex(digest).substr(0, ID_DIGITS);
}

} // namespace

std::vector<fs::path> database_tool_folders(const std::optional<std::string>& path_variable) {
    std::vector<fs::path> folders;
    auto add = [&folders](fs::path folder) {
        // An empty PATH entry, as between two colons, is passed over rather than taken as the
        // current folder.
        if (folder.empty()) {
            return;
        }
        // Compared by components, so that "/usr/bin/" and "/usr//bin" are one folder.
        folder = folder.lexically_normal();
        // Normalizing keeps a trailing slash, which shows as an empty file name: "/usr/bin/" is
        // turned into "/usr/bin" by taking its parent. The root folder is left as it is.
        if (folder.has_filename() == false && folder != folder.root_path()) {
            folder = folder.parent_path();
        }
        // A linear search instead of a set, so that the folders keep the order in which they were
        // given.
        if (std::ranges::find(folders, folder) == folders.end()) {
            folders.push_back(std::move(folder));
        }
    };
    if (path_variable) {
        std::string_view rest = *path_variable;
        while (true) {
            auto colon = rest.find(':');
            add(fs::path(std::string(rest.substr(0, colon))));
            // The last entry has no colon after it and is added before the loop ends; "/a:/b"
            // gives "/a", then "/b".
            if (colon == std::string_view::npos) {
                break;
            }
            rest.remove_prefix(colon + 1);
        }
    }
    for (std::string_view folder : FIXED_FOLDERS) {
        add(fs::path(folder));
    }
    return folders;
}

// When two folders or names lead to the same dump tool, the first one met supplies the entry, so
// the order of the folders and of the candidate pairs matters.
std::vector<DatabaseTool> discover_database_tools(const std::vector<fs::path>& folders) {
    std::map<std::string, DatabaseTool> found;
    for (const fs::path& folder : folders) {
        for (const CandidatePair& pair : CANDIDATES) {
            const fs::path dump = folder / pair.dump;
            const fs::path client = folder / pair.client;
            if (!is_regular_file_at(dump) || !is_regular_file_at(client)) {
                continue;
            }
            // If "mysqldump" links to "mariadb-dump" in the same folder, both resolve to one path,
            // and the MariaDB pair, tried first, is the one kept.
            const fs::path dump_path = canonical_or_same(dump);
            const fs::path client_path = canonical_or_same(client);
            // Lower-cased, so paths that differ only in the case of ASCII letters count as one
            // tool; the paths to be run keep their case.
            std::string key = ascii_lowercase(to_valid_utf8(dump_path.native()));
            // Tested before the version is asked for, so a tool already listed is not started
            // again.
            if (found.contains(key)) {
                continue;
            }
            DatabaseTool tool;
            tool.version = version_text(dump_path.native());
            tool.vendor = vendor_of(tool.version, pair.label);
            const fs::path parent = dump_path.parent_path();
            tool.label =
                fmt::format("{} at {}", tool.vendor, parent.empty() ? "Detected installation" : parent.native());
            tool.id = tool_id(key);
            tool.dump_executable = dump_path.native();
            tool.client_executable = client_path.native();
            tool.supports_user_grants = tool_supports_system_option(tool.dump_executable);
            found.emplace(std::move(key), std::move(tool));
        }
    }
    // The map hands the tools out sorted by their lower-cased dump path, not in the order the
    // folders were searched.
    std::vector<DatabaseTool> tools;
    tools.reserve(found.size());
    for (auto& [key, tool] : found) {
        tools.push_back(std::move(tool));
    }
    return tools;
}

std::vector<DatabaseTool> discover_database_tools() {
    // Without a PATH variable only the fixed folders are searched.
    const char* path = std::getenv("PATH");
    return discover_database_tools(
        database_tool_folders(path != nullptr ? std::optional<std::string>(path) : std::nullopt));
}

} // namespace hoardline
