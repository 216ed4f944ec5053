#pragma once

#include "common/error.hpp"
#include "databases/database_tool_command.hpp"
#include "databases/database_tool_runner.hpp"
#include "records/database_profile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// A parsed connection text "mysql://user@host:port".
struct DatabaseConnection {
    std::string user; // percent-escapes decoded, trimmed
    std::string host; // as the URL writes it: an IPv6 address keeps its brackets
    std::uint16_t port = 3306;
};

// Only scheme, user, host and port: a password, a query or fragment, or a path in the URL is refused, each
// with its own text.
Result<DatabaseConnection> parse_connection_url(std::string_view text);

// "--host=", "--port=", "--user=", "--protocol=tcp": every run against a server starts with them. The host
// goes without IPv6 brackets, which the tools do not take.
std::vector<std::string> mysql_connection_args(const DatabaseConnection& connection);
// The same and "--connect-timeout=5".
std::vector<std::string> mysql_client_args(const DatabaseConnection& connection);

// A name the server takes for a database: 1 to 64 characters of the server's UTF-8 (no four-byte ones), no NUL
// byte and no white space at its end; newlines, tabs and backslashes inside are its own.
bool database_name_is_valid(std::string_view name);

// The selection rules a profile must meet ("all", "databases" or "tables") and the rules for each name.
Status validate_database_selection(std::string_view mode, const std::vector<std::string>& databases,
                                   const std::vector<std::string>& tables, bool include_new_databases);

// The dump of a profile, SQL on the tool's standard output. `server_databases` are the user databases the
// connection test has just found (taken by an "all" profile that includes new databases). With users and
// grants, the tool is first asked whether it can export them.
Result<DatabaseToolCommand> build_dump_command(const DatabaseProfile& profile, std::string_view password,
                                               const std::vector<std::string>& server_databases,
                                               const ToolCancelCheck& cancel);

// The client that reads a profile's SQL from its standard input.
Result<DatabaseToolCommand> build_restore_command(const DatabaseProfile& profile, std::string_view password);

// The bytes a client printed for HEX(…), or none when it printed something else.
std::optional<std::string> from_hex_output(std::string_view line);

// The user databases among the names a tool printed as HEX(SCHEMA_NAME), one a line: decoded, so that a name
// holding a newline, a tab or a backslash is itself; other lines and the four system databases (compared
// exactly) left out, in the order given.
std::vector<std::string> user_databases(std::string_view output);

} // namespace hoardline
