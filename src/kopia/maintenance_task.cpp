#include "kopia/maintenance_task.hpp"

#include "common/error_phrases.hpp"
#include "common/json_parser.hpp"
#include "common/text.hpp"
#include "kopia/kopia_command.hpp"
#include "kopia/kopia_errors.hpp"
#include "kopia/kopia_runner.hpp"
#include "kopia/kopia_step.hpp"

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

namespace hoardline {
namespace {

const std::vector<std::string>& maintenance_args() {
    static const std::vector<std::string> args{"maintenance", "run", "--full", "--no-progress"};
    return args;
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return fail(std::error_code(errno, std::generic_category()).message());
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return fail("read error");
    }
    std::string bytes = std::move(text).str();
    if (!is_valid_utf8(bytes)) {
        return fail("stream did not contain valid UTF-8");
    }
    return bytes;
}

Result<std::string> non_empty_text(const JsonValue& config, std::string_view key, std::string_view missing) {
    if (config.is_object()) {
        auto it = config.find(key);
        if (it != config.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
            return it->get<std::string>();
        }
    }
    return fail(std::string(missing));
}

// The owner "<username>@<hostname>" named by Kopia's connection file.
Result<std::string> maintenance_owner_from_config(const std::filesystem::path& config_file) {
    auto text = read_text_file(config_file);
    if (!text) {
        return fail(std::move(text.error()).context("Failed to read Kopia repository config"));
    }
    auto config = parse_json(*text);
    if (!config) {
        return fail(std::move(config.error()).context("Invalid Kopia repository config"));
    }
    auto username = non_empty_text(*config, "username", "Kopia repository username is missing");
    if (!username) {
        return username;
    }
    auto hostname = non_empty_text(*config, "hostname", "Kopia repository hostname is missing");
    if (!hostname) {
        return hostname;
    }
    return fmt::format("{}@{}", *username, *hostname);
}

} // namespace

Status maintenance_task(const KopiaHost& host, std::string_view password, const RepoSession& target,
                        KopiaRunControl control) {
    if (!control.time_limit) {
        control.time_limit = MAINTENANCE_TIME_LIMIT;
    }
    auto first = run_kopia_cancellable(host, maintenance_args(), password, target, control);
    if (!first) {
        return fail(std::move(first.error()));
    }
    if (first->exit_code == 0) {
        return {};
    }
    std::string error_output = to_valid_utf8(first->stderr_bytes);
    if (!has_error_kind_words(error_output, ErrorKind::MaintenanceOwnerMismatch)) {
        return fail(kopia_error("maintenance run", error_output));
    }
    auto owner = maintenance_owner_from_config(kopia_config_file(host.data_dir, target));
    if (!owner) {
        return fail(std::move(owner.error()));
    }
    std::vector<std::string> take_over{"maintenance", "set", fmt::format("--owner={}", *owner), "--no-progress"};
    if (auto set = run_kopia_step(host, take_over, password, target, control, "maintenance owner update"); !set) {
        return set;
    }
    return run_kopia_step(host, maintenance_args(), password, target, control, "maintenance run");
}

} // namespace hoardline
