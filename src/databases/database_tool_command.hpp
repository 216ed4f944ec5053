#pragma once

#include "common/error.hpp"
#include "platform/child_process.hpp"
#include "platform/unique_fd.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// A prepared MySQL/MariaDB tool run. The password is never part of `args` or of the tool's environment: the
// tool reads it from an option file on its descriptor 3, named by "--defaults-extra-file=/dev/fd/3" ahead of
// every other argument (the tools take that option only in first place).
struct DatabaseToolCommand {
    std::string program;
    std::vector<std::string> args;
    // None: no option file (version and help probes).
    std::optional<std::string> password;
};

inline constexpr std::string_view OPTION_FILE_ARG = "--defaults-extra-file=/dev/fd/3";

// The "[client]" option file that carries the password, its value quoted and escaped as option files read it.
std::string password_option_text(std::string_view password);

// A tool ready to start: the child's setup and the option file it reads, which must stay open until the
// child has started.
struct PreparedTool {
    ChildLaunch setup;
    UniqueFd option_file;
};

// The tool's setup over `environment` (this program's own, as the tool inherits it). With a password the
// option file is an anonymous memory file, never a path on disk.
Result<PreparedTool> prepare_database_tool(const DatabaseToolCommand& tool, Environment environment, bool pipe_stdin);

} // namespace hoardline
