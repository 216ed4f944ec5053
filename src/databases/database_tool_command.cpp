#include "databases/database_tool_command.hpp"

#include "platform/pipe_workers.hpp"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hoardline {

std::string password_option_text(std::string_view password) {
    std::string text = "[client]\npassword=\"";
    for (char c : password) {
        switch (c) {
        case '\\':
            text += "\\\\";
            break;
        case '"':
            text += "\\\"";
            break;
        case '\n':
            text += "\\n";
            break;
        case '\r':
            text += "\\r";
            break;
        case '\t':
            text += "\\t";
            break;
        default:
            text += c;
        }
    }
    text += "\"\n";
    return text;
}

Result<PreparedTool> prepare_database_tool(const DatabaseToolCommand& tool, Environment environment, bool pipe_stdin) {
    PreparedTool prepared{ChildLaunch{tool.program, {}, std::move(environment), pipe_stdin}, UniqueFd()};
    if (tool.password) {
        // The tools read the file once, by path; /dev/fd/3 of a memory file opens it afresh from the start.
        UniqueFd file(::memfd_create("hoardline-database-options", MFD_CLOEXEC));
        // The tools ignore an option file others could write; a memory file starts out as 0777.
        if (!file || ::fchmod(file.get(), 0600) != 0) {
            return failf("Could not prepare the database option file: {}", std::strerror(errno));
        }
        if (Status written = write_all(file.get(), password_option_text(*tool.password)); !written) {
            return fail(std::move(written.error()).context("Could not prepare the database option file"));
        }
        prepared.setup.fd3 = file.get();
        prepared.setup.args.emplace_back(OPTION_FILE_ARG);
        prepared.option_file = std::move(file);
    }
    prepared.setup.args.insert(prepared.setup.args.end(), tool.args.begin(), tool.args.end());
    return prepared;
}

} // namespace hoardline
