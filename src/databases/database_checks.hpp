#pragma once

#include "common/error.hpp"
#include "databases/database_account_filter.hpp"
#include "databases/database_tool_command.hpp"
#include "databases/database_tool_runner.hpp"
#include "records/database_connection_result.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// Logs in with the client tool and asks for the version and the databases. A refused run fails with
// DATABASE_AUTHENTICATION_FAILED, DATABASE_UNREACHABLE or DATABASE_CONNECTION_FAILED and the tool's own line.
Result<DatabaseConnectionTest> test_database_connection(std::string_view connection_url,
                                                        const std::optional<std::string>& password,
                                                        const std::string& client_tool, const ToolCancelCheck& cancel);

// The account `client` signs in as, as the server names it (CURRENT_USER()). A refused run fails as the
// connection test does.
Result<DatabaseAccount> signed_in_account(const DatabaseToolCommand& client, const ToolCancelCheck& cancel);

// The role the dump tool makes to administer the roles it restores; its users section drops it at its end.
inline constexpr std::string_view DUMP_HELPER_ROLE = "mariadb_dump_import_role";

// Whether the server has DUMP_HELPER_ROLE; fails when `client`'s account may not read the account list.
Result<bool> dump_helper_role_exists(const DatabaseToolCommand& client, const ToolCancelCheck& cancel);

// Drops DUMP_HELPER_ROLE if the server has it.
Status drop_dump_helper_role(const DatabaseToolCommand& client, const ToolCancelCheck& cancel);

// The dump tool answers "--version" with exit code 0, else DATABASE_TOOL_INVALID.
Status verify_dump_tool(const std::string& dump_tool);

// Whether the tool's "--help" lists "--system=name"; a failed run counts as no.
bool tool_supports_system_option(const std::string& tool);

// The tables and views of one database, sorted, each once.
Result<std::vector<std::string>> list_tables_task(std::string_view connection_url, const std::string& password,
                                                  const std::string& client_tool, const std::string& database);

// Before a profile is saved: the dump tool, its users-and-grants export when asked for, then the connection.
Result<DatabaseConnectionTest> profile_connection_check_task(const std::string& dump_tool,
                                                             std::string_view connection_url,
                                                             const std::string& password,
                                                             const std::string& client_tool,
                                                             bool include_users_and_grants);

// The dump tool, then the connection.
Result<DatabaseConnectionTest> connection_test_task(const std::string& dump_tool, std::string_view connection_url,
                                                    const std::string& password, const std::string& client_tool);

} // namespace hoardline
