#pragma once

#include "records/profile_plan.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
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

// A database profile's settings as the setup form sends them.
struct DatabaseProfileInput {
    std::string name;
    std::string connection_url;
    // None on an update: keep the stored password.
    std::optional<std::string> password;
    std::string dump_executable;
    std::string client_executable;
    std::string selection_mode;
    std::vector<std::string> databases;
    std::vector<std::string> tables;
    bool include_new_databases = false;
    bool include_create_statements = false;
    bool include_users_and_grants = false;
    std::optional<std::string> schedule;
};

namespace profile_fields {

// A setting the profile keeps as its own: in the record, its JSON and a column of its own.
template <typename T> struct Kept {
    std::string_view key; // the command argument's and the JSON key
    T DatabaseProfileInput::*input;
    T DatabaseProfile::*record;
    std::string_view column;
};

// A setting the form sends that the record does not keep (the password goes to the keyring).
template <typename T> struct FormOnly {
    std::string_view key;
    T DatabaseProfileInput::*input;
};

// A setting kept in the profile's plan, whose own list writes its JSON and columns.
template <typename T> struct InPlan {
    std::string_view key;
    T DatabaseProfileInput::*input;
    T ProfilePlan::*plan;
};

template <typename Entry> constexpr bool IS_FORM_ONLY = false;
template <typename T> constexpr bool IS_FORM_ONLY<FormOnly<T>> = true;

} // namespace profile_fields

// The one list of a database profile's settings, in the order the commands read them. It drives the
// command arguments, what a save copies into the record, the record's JSON and its store columns: a new
// setting is one entry here (with its members) plus the step that adds its column.
inline constexpr std::tuple DATABASE_PROFILE_SETTINGS{
    profile_fields::Kept<std::string>{"name", &DatabaseProfileInput::name, &DatabaseProfile::name, "name"},
    profile_fields::Kept<std::string>{"connectionUrl", &DatabaseProfileInput::connection_url,
                                      &DatabaseProfile::connection_url, "connection_url"},
    profile_fields::FormOnly<std::optional<std::string>>{"password", &DatabaseProfileInput::password},
    profile_fields::Kept<std::string>{"dumpExecutable", &DatabaseProfileInput::dump_executable,
                                      &DatabaseProfile::dump_executable, "dump_executable"},
    profile_fields::Kept<std::string>{"clientExecutable", &DatabaseProfileInput::client_executable,
                                      &DatabaseProfile::client_executable, "client_executable"},
    profile_fields::Kept<std::string>{"selectionMode", &DatabaseProfileInput::selection_mode,
                                      &DatabaseProfile::selection_mode, "selection_mode"},
    profile_fields::Kept<std::vector<std::string>>{"databases", &DatabaseProfileInput::databases,
                                                   &DatabaseProfile::databases, "databases_json"},
    profile_fields::Kept<std::vector<std::string>>{"tables", &DatabaseProfileInput::tables, &DatabaseProfile::tables,
                                                   "tables_json"},
    profile_fields::Kept<bool>{"includeNewDatabases", &DatabaseProfileInput::include_new_databases,
                               &DatabaseProfile::include_new_databases, "include_new_databases"},
    profile_fields::Kept<bool>{"includeCreateStatements", &DatabaseProfileInput::include_create_statements,
                               &DatabaseProfile::include_create_statements, "include_create_statements"},
    profile_fields::Kept<bool>{"includeUsersAndGrants", &DatabaseProfileInput::include_users_and_grants,
                               &DatabaseProfile::include_users_and_grants, "include_users_and_grants"},
    profile_fields::InPlan<std::optional<std::string>>{"schedule", &DatabaseProfileInput::schedule,
                                                       &ProfilePlan::schedule}};

// Calls visit(entry) for each kept setting, in list order.
template <typename Visit> constexpr void for_each_kept_setting(Visit&& visit) {
    std::apply(
        [&](const auto&... entry) {
            (
                [&](const auto& one) {
                    if constexpr (requires { one.column; }) {
                        visit(one);
                    }
                }(entry),
                ...);
        },
        DATABASE_PROFILE_SETTINGS);
}

// How many settings have a column of their own.
inline constexpr int KEPT_SETTING_COUNT = [] {
    int count = 0;
    for_each_kept_setting([&](const auto&) { ++count; });
    return count;
}();

// Copies the form's settings into the record, the plan's among them; the id, owner and bookkeeping stay.
inline void apply_profile_input(DatabaseProfile& profile, const DatabaseProfileInput& input) {
    std::apply(
        [&](const auto&... entry) {
            (
                [&](const auto& one) {
                    if constexpr (requires { one.record; }) {
                        profile.*one.record = input.*one.input;
                    } else if constexpr (requires { one.plan; }) {
                        profile.plan.*one.plan = input.*one.input;
                    }
                }(entry),
                ...);
        },
        DATABASE_PROFILE_SETTINGS);
}

} // namespace hoardline
