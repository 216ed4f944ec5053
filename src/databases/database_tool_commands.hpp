#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "state/app_state.hpp"
#include "state/engine.hpp"

#include <optional>
#include <string>

namespace hoardline {

// The tool pairs on this machine, for the signed-in user.
Result<JsonValue> cmd_discover_database_tools(AppStateWrapper& state);

// Checks the dump tool and logs in; the password given, or with none the one stored for `profile_id`.
Result<JsonValue> cmd_test_database_connection(AppStateWrapper& state, const Engine& engine,
                                               const std::string& connection_url,
                                               const std::optional<std::string>& password,
                                               const std::string& dump_executable, const std::string& client_executable,
                                               const std::optional<std::string>& profile_id);

// The tables and views of one database.
Result<JsonValue> cmd_list_database_tables(AppStateWrapper& state, const Engine& engine,
                                           const std::string& connection_url,
                                           const std::optional<std::string>& password,
                                           const std::string& client_executable,
                                           const std::optional<std::string>& profile_id, const std::string& database);

} // namespace hoardline
