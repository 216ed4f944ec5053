#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {

// A database dump profile, one row of database_profiles (the two lists are stored as JSON text).
struct DatabaseProfile {
    std::string id;
    std::string owner_account;
    std::string name;
    std::string connection_url;
    std::string dump_executable;
    std::string client_executable;
    std::string selection_mode;
    std::vector<std::string> databases;
    std::vector<std::string> tables;
    bool include_new_databases = false;
    bool include_create_statements = false;
    bool include_users_and_grants = false;
    std::optional<std::string> schedule;
    std::int64_t retention = 0;
    std::string folder;
    bool enabled = false;
    std::optional<std::string> last_run;
    std::optional<std::string> next_run;
    std::uint32_t retry_count = 0;
    std::optional<std::string> retry_at;
    std::optional<std::string> last_error;
    std::optional<std::string> last_error_code;
    std::string schedule_state;
    std::string created_at;
    bool has_credentials = false; // not a column; every read from the store sets it
};

} // namespace hoardline
