#pragma once

#include "records/profile_plan.hpp"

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
    ProfilePlan plan;
    std::string created_at;
    bool has_credentials = false; // not a column; every read from the store sets it
};

} // namespace hoardline
