#pragma once

#include "common/json_parser.hpp"

#include <string>
#include <vector>

namespace hoardline {

// A MySQL or MariaDB dump tool found on this machine together with its matching client tool.
struct DatabaseTool {
    std::string id; // 16 lower-case hex digits, stable for the pair
    std::string label;
    std::string vendor;
    std::string version;
    std::string dump_executable;
    std::string client_executable;
    bool supports_user_grants = false;
};

// The result of the tool discovery: an array of the pairs, [] when none was found.
JsonValue database_tools_to_json(const std::vector<DatabaseTool>& tools);

} // namespace hoardline
