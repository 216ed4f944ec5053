#include "db/database_profiles.hpp"

#include "db/profile_plan_columns.hpp"
#include "db/query_helpers.hpp"
#include "db/row_reader.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace hoardline {
namespace {

constexpr std::string_view NOT_AVAILABLE = texts::DATABASE_PROFILE_NOT_AVAILABLE;

constexpr std::string_view COLUMN_LIST =
    "id, owner_account, name, connection_url, dump_executable, client_executable,\n"
    "selection_mode, databases_json, tables_json, include_new_databases,\n"
    "include_create_statements, include_users_and_grants, schedule, retention, "
    "folder,\n"
    "enabled, last_run, next_run, retry_count, retry_at, last_error, "
    "last_error_code,\n"
    "schedule_state, created_at";

// Anything but a JSON array of strings reads as an empty list: a damaged column never hides the profile.
std::vector<std::string> parse_name_list(const std::string& text) {
    auto value = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> names;
    if (!value.is_array()) {
        return names;
    }
    for (const auto& element : value) {
        if (!element.is_string()) {
            return {};
        }
        names.push_back(element.get<std::string>());
    }
    return names;
}

struct NameLists {
    std::string databases;
    std::string tables;
};

// Compact JSON arrays; a name that is not valid UTF-8 cannot be written and fails before any statement runs.
Result<NameLists> write_name_lists(const DatabaseProfile& p) {
    try {
        return NameLists{nlohmann::json(p.databases).dump(), nlohmann::json(p.tables).dump()};
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

Result<DatabaseProfile> read_profile(const Statement& statement) {
    RowReader row(statement);
    DatabaseProfile p;
    std::string databases_json = row.text(7);
    std::string tables_json = row.text(8);
    p.id = row.text(0);
    p.owner_account = row.text(1);
    p.name = row.text(2);
    p.connection_url = row.text(3);
    p.dump_executable = row.text(4);
    p.client_executable = row.text(5);
    p.selection_mode = row.text(6);
    if (auto st = row.status(); !st) {
        return fail(st.error());
    }
    p.databases = parse_name_list(databases_json);
    p.tables = parse_name_list(tables_json);
    p.include_new_databases = row.boolean(9);
    p.include_create_statements = row.boolean(10);
    p.include_users_and_grants = row.boolean(11);
    p.plan = read_profile_plan(row, 12);
    p.created_at = row.text(23);
    if (auto st = row.status(); !st) {
        return fail(st.error());
    }
    p.has_credentials = true;
    return p;
}

// The 21 columns from name to schedule_state, which an insert and an update both write, bound to ?first onwards.
Status bind_editable_columns(Statement& st, const DatabaseProfile& p, const NameLists& lists, int first) {
    if (auto bound =
            st.bind_from(first, {p.name, p.connection_url, p.dump_executable, p.client_executable, p.selection_mode,
                                 lists.databases, lists.tables, sql_bool(p.include_new_databases),
                                 sql_bool(p.include_create_statements), sql_bool(p.include_users_and_grants)});
        !bound) {
        return bound;
    }
    return bind_profile_plan(st, p.plan, first + 10);
}

} // namespace

Result<std::vector<DatabaseProfile>> list_database_profiles(Connection& db, std::string_view owner_key) {
    return list_rows<DatabaseProfile>(
        db,
        fmt::format("SELECT {} FROM database_profiles\nWHERE owner_account = ?1 ORDER BY created_at DESC", COLUMN_LIST),
        {owner_key}, read_profile, {.read = "Failed to read database profiles"});
}

Result<DatabaseProfile> load_database_profile(Connection& db, std::string_view id, std::string_view owner_key) {
    return load_row<DatabaseProfile>(
        db, fmt::format("SELECT {} FROM database_profiles\nWHERE id = ?1 AND owner_account = ?2", COLUMN_LIST),
        {id, owner_key}, read_profile, NOT_AVAILABLE);
}

Status insert_database_profile(Connection& db, const DatabaseProfile& p) {
    auto lists = write_name_lists(p);
    if (!lists) {
        return fail(lists.error());
    }
    auto inserted = run_bound(db,
                              fmt::format("INSERT INTO database_profiles\n({})\n"
                                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,\n"
                                          "?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24)",
                                          COLUMN_LIST),
                              [&](Statement& st) -> Status {
                                  if (auto bound = st.bind_all({p.id, p.owner_account}); !bound) {
                                      return bound;
                                  }
                                  if (auto bound = bind_editable_columns(st, p, *lists, 3); !bound) {
                                      return bound;
                                  }
                                  return st.bind(24, p.created_at);
                              });
    if (!inserted) {
        return fail(inserted.error().context("Failed to create database profile"));
    }
    return {};
}

Status update_database_profile(Connection& db, const DatabaseProfile& p) {
    auto lists = write_name_lists(p);
    if (!lists) {
        return fail(lists.error());
    }
    auto changed = run_bound(db,
                             "UPDATE database_profiles\n"
                             "SET name = ?1, connection_url = ?2, dump_executable = ?3, client_executable = ?4,\n"
                             "selection_mode = ?5, databases_json = ?6, tables_json = ?7,\n"
                             "include_new_databases = ?8, include_create_statements = ?9,\n"
                             "include_users_and_grants = ?10, schedule = ?11, retention = ?12, folder = ?13,\n"
                             "enabled = ?14, last_run = ?15, next_run = ?16, retry_count = ?17,\n"
                             "retry_at = ?18, last_error = ?19, last_error_code = ?20, schedule_state = ?21\n"
                             "WHERE id = ?22 AND owner_account = ?23",
                             [&](Statement& st) -> Status {
                                 if (auto bound = bind_editable_columns(st, p, *lists, 1); !bound) {
                                     return bound;
                                 }
                                 return st.bind_from(22, {p.id, p.owner_account});
                             });
    return expect_one_row(std::move(changed), {}, NOT_AVAILABLE);
}

Status update_database_profile_settings(Connection& db, const DatabaseProfile& p) {
    auto lists = write_name_lists(p);
    if (!lists) {
        return fail(lists.error());
    }
    auto changed = run_bound(
        db,
        "UPDATE database_profiles\n"
        "SET name = ?1, connection_url = ?2, dump_executable = ?3, client_executable = ?4,\n"
        "selection_mode = ?5, databases_json = ?6, tables_json = ?7,\n"
        "include_new_databases = ?8, include_create_statements = ?9,\n"
        "include_users_and_grants = ?10, schedule = ?11, folder = ?12, enabled = ?13, next_run = ?14,\n"
        "retry_count = ?15, retry_at = ?16, last_error = ?17, last_error_code = ?18, schedule_state = ?19\n"
        "WHERE id = ?20 AND owner_account = ?21",
        [&](Statement& st) -> Status {
            const ProfilePlan& plan = p.plan;
            if (auto bound =
                    st.bind_from(1, {p.name, p.connection_url, p.dump_executable, p.client_executable, p.selection_mode,
                                     lists->databases, lists->tables, sql_bool(p.include_new_databases),
                                     sql_bool(p.include_create_statements), sql_bool(p.include_users_and_grants)});
                !bound) {
                return bound;
            }
            return st.bind_from(11,
                                {nullable(plan.schedule), plan.folder, sql_bool(plan.enabled), nullable(plan.next_run),
                                 std::int64_t{plan.retry_count}, nullable(plan.retry_at), nullable(plan.last_error),
                                 nullable(plan.last_error_code), plan.schedule_state, p.id, p.owner_account});
        });
    return expect_one_row(std::move(changed), {}, NOT_AVAILABLE);
}

Status update_database_profile_folder(Connection& db, std::string_view id, std::string_view owner_key,
                                      std::string_view folder) {
    return change_one_row(db, "UPDATE database_profiles SET folder = ?1 WHERE id = ?2 AND owner_account = ?3",
                          {folder, id, owner_key}, {}, NOT_AVAILABLE);
}

Status begin_database_profile_attempt(Connection& db, std::string_view id, std::string_view owner_key) {
    return change_one_row(db,
                          "UPDATE database_profiles\n"
                          "SET retry_count = 0, retry_at = NULL, schedule_state = 'scheduled'\n"
                          "WHERE id = ?1 AND owner_account = ?2",
                          {id, owner_key}, {}, NOT_AVAILABLE);
}

Status record_database_profile_run(Connection& db, std::string_view id, std::string_view owner_key,
                                   std::string_view last_run, std::optional<std::string_view> next_run) {
    return change_one_row(db,
                          "UPDATE database_profiles\n"
                          "SET last_run = ?1, next_run = ?2, retry_count = 0, retry_at = NULL,\n"
                          "last_error = NULL, last_error_code = NULL, schedule_state = 'scheduled'\n"
                          "WHERE id = ?3 AND owner_account = ?4",
                          {last_run, nullable(next_run), id, owner_key}, {}, NOT_AVAILABLE);
}

Status record_database_profile_retry(Connection& db, std::string_view id, std::string_view owner_key,
                                     std::uint32_t retry_count, std::string_view retry_at, std::string_view error_code,
                                     std::string_view error_text) {
    return change_one_row(db,
                          "UPDATE database_profiles\n"
                          "SET retry_count = ?1, retry_at = ?2, last_error_code = ?3,\n"
                          "last_error = ?4, schedule_state = 'retrying'\n"
                          "WHERE id = ?5 AND owner_account = ?6",
                          {std::int64_t{retry_count}, retry_at, error_code, error_text, id, owner_key}, {},
                          NOT_AVAILABLE);
}

Status mark_database_profile_needs_attention(Connection& db, std::string_view id, std::string_view owner_key,
                                             std::optional<std::string_view> next_run, std::uint32_t retry_count,
                                             std::string_view error_code, std::string_view error_text) {
    return change_one_row(db,
                          "UPDATE database_profiles\n"
                          "SET next_run = ?1, retry_count = ?2, retry_at = NULL,\n"
                          "last_error_code = ?3, last_error = ?4, schedule_state = 'needs_attention'\n"
                          "WHERE id = ?5 AND owner_account = ?6",
                          {nullable(next_run), std::int64_t{retry_count}, error_code, error_text, id, owner_key}, {},
                          NOT_AVAILABLE);
}

Status advance_cancelled_database_schedule(Connection& db, std::string_view id, std::string_view owner_key,
                                           std::optional<std::string_view> next_run) {
    return change_one_row(db,
                          "UPDATE database_profiles\n"
                          "SET next_run = ?1, retry_count = 0, retry_at = NULL,\n"
                          "last_error = NULL, last_error_code = NULL, schedule_state = 'scheduled'\n"
                          "WHERE id = ?2 AND owner_account = ?3",
                          {nullable(next_run), id, owner_key}, {}, NOT_AVAILABLE);
}

} // namespace hoardline
