#pragma once

#include "common/json_parser.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace hoardline {

// What a successful connection test learned about a database server (the record the test command answers with).
struct DatabaseConnectionTest {
    std::string server_version;
    std::vector<std::string> databases; // user databases only, in the order found
    std::string host;
    std::uint16_t port = 0;
};

JsonValue database_connection_test_to_json(const DatabaseConnectionTest& test);

} // namespace hoardline
