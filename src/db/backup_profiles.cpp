/*
 * Stores file backup profiles in the backup_profiles table and changes them under their owner's
 * key. FILE_PROFILE_COLUMNS drives the full-record statements: column_values turns a profile into
 * name and value pairs for inserts and updates, select_list takes its names from the same walk,
 * and read_backup_profile follows the same order back into a record. Changes to the schedule go to
 * the shared plan functions, which get FILE_PLAN_TABLE to know the table and the error texts.
 * Deleting a profile and moving an owner key touch two tables each and run in a transaction.
 */
#include "db/backup_profiles.hpp"

#include "db/profile_plan_columns.hpp"
#include "db/query_helpers.hpp"
#include "db/row_reader.hpp"
#include "db/transaction.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

namespace hoardline {
namespace {

// A column of backup_profiles and the record's member it holds. An update rewrites the `updated` ones and
// finds the row by id and owner; created_at is written once, by the insert.
template <typename T> struct FileColumn {
    std::string_view name;
    // One member pointer serves both directions: column_values reads through it, and
    // read_backup_profile assigns through it.
    T BackupProfile::*member;
    bool updated;
};
// The plan's eleven columns in their own list's order (PROFILE_PLAN_COLUMNS), all rewritten by an update.
struct PlanColumns {};

// The one list of the file profile's columns, in the table's order, which puts created_at before vault_id. Every
// statement here names them in this order and reads go by the positions it gives: a new column is one entry
// at the end plus the schema step that adds it.
constexpr std::tuple FILE_PROFILE_COLUMNS{
    FileColumn<std::string>{"id", &BackupProfile::id, false},
    FileColumn<std::optional<std::string>>{"owner_account", &BackupProfile::owner_account, false},
    FileColumn<std::string>{"name", &BackupProfile::name, true},
    FileColumn<std::string>{"source_path", &BackupProfile::source_path, true},
    PlanColumns{},
    FileColumn<std::string>{"created_at", &BackupProfile::created_at, false},
    FileColumn<std::optional<std::string>>{"vault_id", &BackupProfile::vault_id, true},
};

// The comma fold runs from left to right, so columns are visited in the list's order, on which the
// read positions depend. The visitor is called with PlanColumns as well as with each FileColumn
// type and must compile for all of them.
template <typename Visit> void for_each_file_column(Visit&& visit) {
    std::apply([&](const auto&... column) { (visit(column), ...); }, FILE_PROFILE_COLUMNS);
}

// The table name and messages that the shared plan functions need for file profiles; each schedule
// wrapper below passes this same value.
constexpr ProfilePlanTable FILE_PLAN_TABLE{.table = "backup_profiles",
                                           .not_available = PROFILE_NOT_AVAILABLE,
                                           .folder_context = "Failed to update backup profile",
                                           .begin_attempt_context = "Failed to begin profile attempt",
                                           .run_context = "Failed to update profile run times",
                                           .retry_context = "Failed to persist profile retry",
                                           .needs_attention_context = "Failed to mark profile as needing attention",
                                           .advance_cancelled_context = "Failed to advance cancelled profile schedule"};

// The result is a view and copies no text, so the string must outlive the value. The two overloads
// let column_values treat required and optional columns alike.
SqlValue column_value(const std::string& value) {
    return std::string_view(value);
}
SqlValue column_value(const std::optional<std::string>& value) {
    return nullable(value);
}

// Every column with the value `p` gives it, in the list's order (all of them, or the ones an update
// rewrites); texts point into `p`.
std::vector<ColumnValue> column_values(const BackupProfile& p, bool updated_only) {
    std::vector<ColumnValue> values;
    for_each_file_column([&]<typename Column>(const Column& column) {
        // Has to be a compile-time choice, as PlanColumns has no name or member for the other
        // branch to use. The plan's columns are appended whatever updated_only says.
        if constexpr (std::is_same_v<Column, PlanColumns>) {
            append_profile_plan_columns(values, p.plan);
        } else if (column.updated || !updated_only) {
            values.emplace_back(column.name, column_value(p.*column.member));
        }
    });
    return values;
}

const std::string& select_list() {
    // Built once, on the first call, and shared from then on; the initialization of a local static
    // is thread-safe.
    static const std::string list = [] {
        std::vector<std::string_view> names;
        // An empty profile is enough, as only the names matter. Read nothing but column.first
        // here: the values point into a temporary profile.
        for (const ColumnValue& column : column_values(BackupProfile{}, false)) {
            names.push_back(column.first);
        }
        // Ends with a line break so that callers can append their FROM clause directly.
        return fmt::format("SELECT {}\n", fmt::join(names, ", "));
    }();
    return list;
}

void read_column(RowReader& row, int column, std::string& value) {
    value = row.text(column);
}
void read_column(RowReader& row, int column, std::optional<std::string>& value) {
    value = row.optional_text(column);
}

Result<BackupProfile> read_backup_profile(const Statement& statement) {
    RowReader row(statement);
    BackupProfile p;
    // Position of the next column to read. id, owner_account, name and source_path take 0 to 3,
    // the plan's eleven columns 4 to 14, created_at 15 and vault_id 16.
    int at = 0;
    for_each_file_column([&]<typename Column>(const Column& column) {
        if constexpr (std::is_same_v<Column, PlanColumns>) {
            p.plan = read_profile_plan(row, at);
            // The plan is read as a block starting at `at`; without this step created_at would be
            // read from the plan's second column.
            at += static_cast<int>(PROFILE_PLAN_COLUMNS.size());
        } else {
            read_column(row, at++, p.*column.member);
        }
    });
    // Failed reads are gathered in the reader, so one check after the last column covers the whole
    // row.
    if (auto st = row.status(); !st) {
        return fail(st.error());
    }
    return p;
}

} // namespace

// Has no owner condition, so it returns the profiles of every account and also those without an
// owner.
Result<std::vector<BackupProfile>> list_all_backup_profiles(Connection& db) {
    return list_rows<BackupProfile>(db, fmt::format("{}FROM backup_profiles\nORDER BY created_at DESC", select_list()),
                                    {}, read_backup_profile,
                                    {.prepare = "Failed to prepare profiles query",
                                     .bind = "Failed to execute profiles query",
                                     .read = "Failed to read profile row"});
}

// In SQL a comparison with NULL is not true, so profiles without an owner do not show up here for
// any key.
Result<std::vector<BackupProfile>> list_backup_profiles(Connection& db, std::string_view owner_key) {
    return list_rows<BackupProfile>(
        db, fmt::format("{}FROM backup_profiles\nWHERE owner_account = ?1\nORDER BY created_at DESC", select_list()),
        {owner_key}, read_backup_profile,
        {.prepare = "Failed to prepare account profiles query",
         .bind = "Failed to execute account profiles query",
         .read = "Failed to read account profile rows"});
}

// The owner is part of the condition, so another account's profile gives no row, just like an
// unknown id, and the caller cannot tell the two apart.
Result<BackupProfile> load_backup_profile(Connection& db, std::string_view id, std::string_view owner_key) {
    return load_row<BackupProfile>(
        db, fmt::format("{}FROM backup_profiles WHERE id = ?1 AND owner_account = ?2", select_list()), {id, owner_key},
        read_backup_profile, PROFILE_NOT_AVAILABLE);
}

Status insert_backup_profile(Connection& db, const BackupProfile& p) {
    // These values point into `p`, which stays alive until the statement below has run.
    const std::vector<ColumnValue> values = column_values(p, false);
    std::vector<std::string_view> names;
    names.reserve(values.size());
    for (const ColumnValue& column : values) {
        names.push_back(column.first);
    }
    // Names, parameters and bindings all come from `values`, so they cannot drift apart: 17
    // columns are bound as parameters 1 to 17.
    auto inserted = run_bound(db,
                              fmt::format("INSERT INTO backup_profiles\n({})\nVALUES ({})", fmt::join(names, ", "),
                                          numbered_parameters(static_cast<int>(values.size()))),
                              [&](Statement& st) { return bind_column_values(st, values, 1); });
    if (!inserted) {
        return fail(inserted.error().context("Failed to create backup profile"));
    }
    return {};
}

Status update_backup_profile(Connection& db, const BackupProfile& p) {
    const std::vector<ColumnValue> values = column_values(p, true);
    // The WHERE parameters follow the SET ones. An update rewrites 14 columns (name, source_path,
    // the plan's eleven and vault_id), so the id is parameter 15 and the owner 16.
    const int id_parameter = static_cast<int>(values.size()) + 1;
    // IS, unlike =, also matches NULL with NULL, so a profile without an owner can still be found
    // when its owner is bound as NULL.
    auto changed = run_bound(db,
                             fmt::format("UPDATE backup_profiles\nSET {}\nWHERE id = ?{} AND owner_account IS ?{}",
                                         numbered_assignments(values), id_parameter, id_parameter + 1),
                             [&](Statement& st) -> Status {
                                 // Fills the SET parameters from 1 upwards; a failure here ends
                                 // the call before the id and owner are bound.
                                 if (Status bound = bind_column_values(st, values, 1); !bound) {
                                     return bound;
                                 }
                                 return st.bind_from(id_parameter, {p.id, nullable(p.owner_account)});
                             });
    return expect_one_row(std::move(changed), "Failed to update backup profile", PROFILE_NOT_AVAILABLE);
}

Status delete_backup_profile(Connection& db, std::string_view id, std::string_view owner_key) {
    // The guard rolls back on every early return: the profile and its snapshots stay together.
    auto tx = Transaction::begin(db);
    if (!tx) {
        return fail(tx.error());
    }
    // Goes first because it is the delete that checks the owner: a wrong id or owner ends the call
    // here, before any snapshot row is touched.
    if (auto st = change_one_row(db, "DELETE FROM backup_profiles WHERE id = ?1 AND owner_account = ?2",
                                 {id, owner_key}, "Failed to delete backup profile", PROFILE_NOT_AVAILABLE);
        !st) {
        return st;
    }
    // Filters by profile id alone and so relies on the owner check above. The count is not looked
    // at, as a profile may have no snapshots.
    auto snapshots = db.run("DELETE FROM file_snapshots WHERE profile_id = ?1", {id});
    if (!snapshots) {
        return fail(snapshots.error().context("Failed to delete file snapshots for profile"));
    }
    return tx->commit();
}

Status begin_profile_attempt(Connection& db, std::string_view id, std::string_view owner_key) {
    return begin_plan_attempt(db, FILE_PLAN_TABLE, id, owner_key);
}

Status update_profile_folder(Connection& db, std::string_view id, std::string_view owner_key, std::string_view folder) {
    return update_plan_folder(db, FILE_PLAN_TABLE, id, owner_key, folder);
}

// A next_run of none is passed on as none, not as an empty text.
Status record_profile_run(Connection& db, std::string_view id, std::string_view owner_key, std::string_view last_run,
                          std::optional<std::string_view> next_run) {
    return record_plan_run(db, FILE_PLAN_TABLE, id, owner_key, last_run, next_run);
}

Status record_profile_retry(Connection& db, std::string_view id, std::string_view owner_key, std::uint32_t retry_count,
                            std::string_view retry_at, std::string_view error_code, std::string_view error_text) {
    return record_plan_retry(db, FILE_PLAN_TABLE, id, owner_key, retry_count, retry_at, error_code, error_text);
}

Status mark_profile_needs_attention(Connection& db, std::string_view id, std::string_view owner_key,
                                    std::optional<std::string_view> next_run, std::uint32_t retry_count,
                                    std::string_view error_code, std::string_view error_text) {
    return mark_plan_needs_attention(db, FILE_PLAN_TABLE, id, owner_key, next_run, retry_count, error_code, error_text);
}

Status advance_cancelled_profile_schedule(Connection& db, std::string_view id, std::string_view owner_key,
                                          std::optional<std::string_view> next_run) {
    return advance_cancelled_plan(db, FILE_PLAN_TABLE, id, owner_key, next_run);
}

Result<std::uint64_t> count_legacy_profiles(Connection& db) {
    // COUNT(*) yields one row even for an empty table, so having no legacy profiles is a count of
    // 0, not an error.
    auto count = load_row<std::int64_t>(
        db, "SELECT COUNT(*) FROM backup_profiles WHERE owner_account IS NULL", {},
        [](const Statement& st) { return st.int64(0); }, "no row");
    if (!count) {
        return fail(count.error().context("Failed to count legacy profiles"));
    }
    // Checked before the cast, which would turn -1 into 18446744073709551615.
    if (*count < 0) {
        return fail("Legacy profile count was negative");
    }
    return static_cast<std::uint64_t>(*count);
}

// Gives every profile without an owner to this account, in one statement. Claimed rows no longer
// match, so a repeated call returns 0 unless new ownerless rows have appeared.
Result<std::uint64_t> claim_legacy_profiles(Connection& db, std::string_view owner_key) {
    auto changed = db.run("UPDATE backup_profiles SET owner_account = ?1 WHERE owner_account IS NULL", {owner_key});
    if (!changed) {
        return fail(changed.error().context("Failed to claim legacy profiles"));
    }
    return static_cast<std::uint64_t>(*changed);
}

Result<std::uint64_t> migrate_owner_account(Connection& db, std::string_view old_key, std::string_view new_key) {
    // Both tables move together: a failure in the second update also undoes the first, so an
    // account's file and database profiles do not end up under different keys.
    auto tx = Transaction::begin(db);
    if (!tx) {
        return fail(tx.error());
    }
    std::uint64_t moved = 0;
    // lower() on both sides makes the match ignore case, so an old key "Ab" also finds rows stored
    // as "aB". Parameter 1 is the new key and 2 the old one, the reverse of the function's own
    // order.
    for (auto sql : {"UPDATE backup_profiles SET owner_account = ?1 WHERE lower(owner_account) = lower(?2)",
                     "UPDATE database_profiles SET owner_account = ?1 WHERE lower(owner_account) = lower(?2)"}) {
        auto changed = db.run(sql, {new_key, old_key});
        if (!changed) {
            return fail(changed.error());
        }
        // Adds up both tables: 2 file profiles and 3 database profiles give 5. Rows that already
        // hold the new key are counted too if they match the old one apart from case.
        moved += static_cast<std::uint64_t>(*changed);
    }
    // The total is returned only once the commit has succeeded, so a caller never gets a count for
    // changes that were rolled back.
    if (auto st = tx->commit(); !st) {
        return fail(st.error());
    }
    return moved;
}

} // namespace hoardline
