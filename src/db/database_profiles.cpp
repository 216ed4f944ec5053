/*
 * Stores database profiles as rows of database_profiles and turns each row back into a record. One
 * list of settings, walked by for_each_kept_setting, gives the column names, the read positions
 * and the bound values, which stay in step only while each walk advances its index for every
 * setting. Inserts and edits first encode the name lists as JSON, then bind the columns by number.
 * The schedule and folder functions at the end pass DATABASE_PLAN_TABLE to helpers that take the
 * table as an argument.
 */
#include "db/database_profiles.hpp"

#include "db/profile_plan_columns.hpp"
#include "db/query_helpers.hpp"
#include "db/row_reader.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>

namespace hoardline {
namespace {

// Every statement here names the columns in one order: id and owner, the kept settings in their list's order,
// the plan's columns, created_at. Reads go by the positions that order gives.
constexpr int FIRST_SETTING_COLUMN = 2;
// Zero-based result positions. With ten kept settings and eleven plan columns, the plan starts at
// 12 and created_at sits at 23, which makes 24 columns in all.
constexpr int FIRST_PLAN_COLUMN = FIRST_SETTING_COLUMN + KEPT_SETTING_COUNT;
constexpr int CREATED_AT_COLUMN = FIRST_PLAN_COLUMN + static_cast<int>(PROFILE_PLAN_COLUMNS.size());

// The plan writes pass SQLite's errors on without a context of their own.
constexpr ProfilePlanTable DATABASE_PLAN_TABLE{.table = "database_profiles",
                                               .not_available = DATABASE_PROFILE_NOT_AVAILABLE};

// Must give the names in the same order as editable_values gives the values, since the insert
// pairs the two by position alone.
std::vector<std::string_view> profile_editable_columns() {
    std::vector<std::string_view> names;
    for_each_kept_setting([&](const auto& setting) { names.push_back(setting.column); });
    names.insert(names.end(), PROFILE_PLAN_COLUMNS.begin(), PROFILE_PLAN_COLUMNS.end());
    return names;
}

const std::string& profile_column_list() {
    static const std::string list =
        fmt::format("id, owner_account, {}, created_at", fmt::join(profile_editable_columns(), ", "));
    return list;
}

template <typename T> constexpr bool IS_NAME_LIST = std::is_same_v<T, std::vector<std::string>>;

// Anything but a JSON array of strings reads as an empty list: a damaged column never hides the profile.
std::vector<std::string> parse_name_list(const std::string& text) {
    // The false argument turns exceptions off: malformed text gives a discarded value, which is
    // not an array and so ends in the empty list.
    auto value = nlohmann::json::parse(text, nullptr, false);
    std::vector<std::string> names;
    if (!value.is_array()) {
        return names;
    }
    for (const auto& element : value) {
        if (!element.is_string()) {
            // One wrong element drops the names already collected: ["a", 1] gives an empty list,
            // not one holding "a".
            return {};
        }
        names.push_back(element.get<std::string>());
    }
    return names;
}

// The compact JSON array of each list setting, by its place among the kept settings (empty for the others); a
// name that is not valid UTF-8 cannot be written and fails before any statement runs.
using NameListTexts = std::array<std::string, KEPT_SETTING_COUNT>;

Result<NameListTexts> write_name_lists(const DatabaseProfile& p) {
    NameListTexts texts;
    try {
        std::size_t at = 0;
        for_each_kept_setting([&](const auto& setting) {
            if constexpr (IS_NAME_LIST<std::remove_cvref_t<decltype(p.*setting.record)>>) {
                texts[at] = nlohmann::json(p.*setting.record).dump();
            }
            // Counts settings of other types too, so that editable_values finds each text at its
            // setting's own place.
            ++at;
        });
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
    return texts;
}

// The type of the record's field picks the column form at compile time. A setting of a fourth type
// stops the build at the static_assert until it gets a branch here and in setting_column_value.
template <typename T> T read_setting_column(RowReader& row, int column) {
    if constexpr (std::is_same_v<T, std::string>) {
        return row.text(column);
    } else if constexpr (IS_NAME_LIST<T>) {
        return parse_name_list(row.text(column));
    } else {
        static_assert(std::is_same_v<T, bool>, "no column form for this setting's type");
        return row.boolean(column);
    }
}

// The result for a text or a list is a view, so the record and the list texts must outlive the
// binding. For a list the field itself is ignored and its encoded text is used.
template <typename T> SqlValue setting_column_value(const T& value, const std::string& list_text) {
    if constexpr (std::is_same_v<T, std::string>) {
        return std::string_view(value);
    } else if constexpr (IS_NAME_LIST<T>) {
        return std::string_view(list_text);
    } else {
        static_assert(std::is_same_v<T, bool>, "no column form for this setting's type");
        return sql_bool(value);
    }
}

// The kept settings that are name lists (or all the others), each from its own column.
void read_settings(RowReader& row, DatabaseProfile& p, bool name_lists) {
    int column = FIRST_SETTING_COLUMN;
    for_each_kept_setting([&](const auto& setting) {
        using T = std::remove_cvref_t<decltype(p.*setting.record)>;
        if (IS_NAME_LIST<T> == name_lists) {
            p.*setting.record = read_setting_column<T>(row, column);
        }
        // Both passes move the column on even when they skip a setting, so each one keeps its
        // position whichever pass reads it.
        ++column;
    });
}

Result<DatabaseProfile> read_profile(const Statement& statement) {
    RowReader row(statement);
    DatabaseProfile p;
    // The lists first, so that a damaged list is the failure reported.
    read_settings(row, p, true);
    p.id = row.text(0);
    p.owner_account = row.text(1);
    read_settings(row, p, false);
    p.plan = read_profile_plan(row, FIRST_PLAN_COLUMN);
    p.created_at = row.text(CREATED_AT_COLUMN);
    // The reads above report nothing themselves; a failure shows up only here, so the record must
    // not be used before this check.
    if (auto st = row.status(); !st) {
        return fail(st.error());
    }
    // Not a column: every profile read from the table is marked so, whatever the row holds.
    p.has_credentials = true;
    return p;
}

// The editable columns, name to schedule_state, with the values `p` gives them; texts point into `p` and `lists`.
std::vector<ColumnValue> editable_values(const DatabaseProfile& p, const NameListTexts& lists) {
    std::vector<ColumnValue> values;
    std::size_t at = 0;
    for_each_kept_setting([&](const auto& setting) {
        values.emplace_back(setting.column, setting_column_value(p.*setting.record, lists[at++]));
    });
    append_profile_plan_columns(values, p.plan);
    return values;
}

// Writes the editable columns of the profile's row but those `kept` names, which keep what the row holds.
Status update_editable_columns(Connection& db, const DatabaseProfile& p, std::initializer_list<std::string_view> kept) {
    auto lists = write_name_lists(p);
    if (!lists) {
        return fail(lists.error());
    }
    std::vector<ColumnValue> written;
    for (auto& column : editable_values(p, *lists)) {
        // A kept column is left out of the SET list altogether, so a value written to it since the
        // record was read survives.
        if (std::ranges::find(kept, column.first) == kept.end()) {
            written.push_back(column);
        }
    }
    // The WHERE parameters follow the written columns: with 21 editable columns and two kept, ?1
    // to ?19 are values, ?20 is the id and ?21 the owner.
    const int id_parameter = static_cast<int>(written.size()) + 1;
    auto changed = run_bound(db,
                             fmt::format("UPDATE database_profiles\nSET {}\nWHERE id = ?{} AND owner_account = ?{}",
                                         numbered_assignments(written), id_parameter, id_parameter + 1),
                             [&](Statement& st) -> Status {
                                 if (Status bound = bind_column_values(st, written, 1); !bound) {
                                     return bound;
                                 }
                                 return st.bind_from(id_parameter, {p.id, p.owner_account});
                             });
    // No matching row, from an unknown id or another owner, gives the not-available text. SQLite
    // counts a matched row even if the values equal the old ones, so saving an unchanged profile
    // succeeds.
    return expect_one_row(std::move(changed), {}, DATABASE_PROFILE_NOT_AVAILABLE);
}

} // namespace

Result<std::vector<DatabaseProfile>> list_database_profiles(Connection& db, std::string_view owner_key) {
    return list_rows<DatabaseProfile>(
        db,
        fmt::format("SELECT {} FROM database_profiles\nWHERE owner_account = ?1 ORDER BY created_at DESC",
                    profile_column_list()),
        {owner_key}, read_profile, {.read = "Failed to read database profiles"});
}

Result<DatabaseProfile> load_database_profile(Connection& db, std::string_view id, std::string_view owner_key) {
    return load_row<DatabaseProfile>(
        db,
        fmt::format("SELECT {} FROM database_profiles\nWHERE id = ?1 AND owner_account = ?2", profile_column_list()),
        {id, owner_key}, read_profile, DATABASE_PROFILE_NOT_AVAILABLE);
}

// Binds in three stretches: ?1 and ?2 for id and owner, the editable columns from ?3, and
// created_at last. Parameters count from 1 and columns from 0, hence each + 1.
Status insert_database_profile(Connection& db, const DatabaseProfile& p) {
    auto lists = write_name_lists(p);
    if (!lists) {
        return fail(lists.error());
    }
    auto inserted = run_bound(
        db,
        fmt::format("INSERT INTO database_profiles\n({})\nVALUES ({})", profile_column_list(),
                    numbered_parameters(CREATED_AT_COLUMN + 1)),
        [&](Statement& st) -> Status {
            if (auto bound = st.bind_all({p.id, p.owner_account}); !bound) {
                return bound;
            }
            if (auto bound = bind_column_values(st, editable_values(p, *lists), FIRST_SETTING_COLUMN + 1); !bound) {
                return bound;
            }
            return st.bind(CREATED_AT_COLUMN + 1, p.created_at);
        });
    if (!inserted) {
        return fail(inserted.error().context("Failed to create database profile"));
    }
    return {};
}

// Writes last_run and the retry fields from the record as well, so a record read before another
// run finished would put its old values back.
Status update_database_profile(Connection& db, const DatabaseProfile& p) {
    return update_editable_columns(db, p, {});
}

Status update_database_profile_settings(Connection& db, const DatabaseProfile& p) {
    // A run recorded while the edit waited on the network keeps its time; retention is not the form's to change.
    return update_editable_columns(db, p, {"retention", "last_run"});
}

Status update_database_profile_folder(Connection& db, std::string_view id, std::string_view owner_key,
                                      std::string_view folder) {
    return update_plan_folder(db, DATABASE_PLAN_TABLE, id, owner_key, folder);
}

Status begin_database_profile_attempt(Connection& db, std::string_view id, std::string_view owner_key) {
    return begin_plan_attempt(db, DATABASE_PLAN_TABLE, id, owner_key);
}

Status record_database_profile_run(Connection& db, std::string_view id, std::string_view owner_key,
                                   std::string_view last_run, std::optional<std::string_view> next_run) {
    return record_plan_run(db, DATABASE_PLAN_TABLE, id, owner_key, last_run, next_run);
}

Status record_database_profile_retry(Connection& db, std::string_view id, std::string_view owner_key,
                                     std::uint32_t retry_count, std::string_view retry_at, std::string_view error_code,
                                     std::string_view error_text) {
    // The count and the time are passed on as the caller worked them out; nothing is added up
    // here.
    return record_plan_retry(db, DATABASE_PLAN_TABLE, id, owner_key, retry_count, retry_at, error_code, error_text);
}

Status mark_database_profile_needs_attention(Connection& db, std::string_view id, std::string_view owner_key,
                                             std::optional<std::string_view> next_run, std::uint32_t retry_count,
                                             std::string_view error_code, std::string_view error_text) {
    return mark_plan_needs_attention(db, DATABASE_PLAN_TABLE, id, owner_key, next_run, retry_count, error_code,
                                     error_text);
}

// Takes only the next time, with no last_run or error to store, unlike the other outcomes of an
// attempt.
Status advance_cancelled_database_schedule(Connection& db, std::string_view id, std::string_view owner_key,
                                           std::optional<std::string_view> next_run) {
    return advance_cancelled_plan(db, DATABASE_PLAN_TABLE, id, owner_key, next_run);
}

} // namespace hoardline
