/*
 * Turns each event of a run into a single-line JSON object and appends it to a log file. The
 * start, end and hang records carry the process id and the arguments, so records of overlapping
 * runs can be told apart, and they share append for the locked write. A log that cannot be opened
 * or written does not change the run's result.
 */
#include "support/kopia_standin/invocation_log.hpp"

#include "support/kopia_standin/files.hpp"

#include <algorithm>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <string_view>
#include <sys/file.h>
#include <unistd.h>

extern char** environ;

namespace hoardline::kopia_standin {
namespace {

std::vector<std::string> tool_variable_names() {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        std::string_view name = text.substr(0, text.find('='));
        if (name.starts_with("KOPIA_") || name.starts_with("AWS_")) {
            names.emplace_back(name);
        }
    }
    // Sorted so that the record does not depend on the order of the environment.
    std::ranges::sort(names);
    return names;
}

} // namespace

// A null path, which getenv returns for an unset variable, is stored as empty, and append takes
// that as logging switched off.
InvocationLog::InvocationLog(const char* path, std::vector<std::string> args)
    : path_(path == nullptr ? "" : path), args_(std::move(args)) {}

void InvocationLog::start() const {
    nlohmann::ordered_json record{
        {"event", "start"}, {"pid", ::getpid()}, {"args", args_}, {"env", tool_variable_names()}};
    // Arguments may hold bytes that are not UTF-8; the replace handler substitutes them where the
    // default one would throw.
    append(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void InvocationLog::end(int exit_code, std::uint64_t stdin_bytes, std::uint64_t throttled_ms) const {
    nlohmann::ordered_json record{{"event", "end"},    {"pid", ::getpid()},         {"args", args_},
                                  {"exit", exit_code}, {"stdinBytes", stdin_bytes}, {"throttledMs", throttled_ms}};
    append(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void InvocationLog::hang() const {
    nlohmann::ordered_json record{{"event", "hang"}, {"pid", ::getpid()}, {"args", args_}};
    append(record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void InvocationLog::append(const std::string& line) const {
    if (path_.empty()) {
        return;
    }
    // Runs of one test may overlap; the lock keeps their lines whole.
    UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd) {
        return;
    }
    ::flock(fd.get(), LOCK_EX);
    // The lock lasts until fd closes at the end of this scope, after the line is written.
    std::string text = line + "\n";
    (void)write_all(fd.get(), text.data(), text.size());
}

} // namespace hoardline::kopia_standin
