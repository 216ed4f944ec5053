#include "db/backup_profiles.hpp"

#include "db/profile_plan_columns.hpp"
#include "db/query_helpers.hpp"
#include "db/row_reader.hpp"
#include "db/transaction.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

// The select list: the table's column order, which puts created_at before vault_id.
constexpr std::string_view SELECT_LIST = "SELECT id, owner_account, name, source_path, schedule, retention, folder, "
                                         "enabled,\n"
                                         "last_run, next_run, retry_count, retry_at, last_error, last_error_code,\n"
                                         "schedule_state, created_at, vault_id\n";

Result<BackupProfile> read_backup_profile(const Statement& statement) {
    RowReader row(statement);
    BackupProfile p;
    p.id = row.text(0);
    p.owner_account = row.optional_text(1);
    p.name = row.text(2);
    p.source_path = row.text(3);
    p.plan = read_profile_plan(row, 4);
    p.created_at = row.text(15);
    p.vault_id = row.optional_text(16);
    if (auto st = row.status(); !st) {
        return fail(st.error());
    }
    return p;
}

// The thirteen columns from name to schedule_state, which an insert and an update both write, bound to ?first onwards.
Status bind_backup_profile_columns(Statement& st, const BackupProfile& p, int first) {
    if (auto bound = st.bind_from(first, {p.name, p.source_path}); !bound) {
        return bound;
    }
    return bind_profile_plan(st, p.plan, first + 2);
}

} // namespace

Result<std::vector<BackupProfile>> list_all_backup_profiles(Connection& db) {
    return list_rows<BackupProfile>(db, fmt::format("{}FROM backup_profiles\nORDER BY created_at DESC", SELECT_LIST),
                                    {}, read_backup_profile,
                                    {.prepare = "Failed to prepare profiles query",
                                     .bind = "Failed to execute profiles query",
                                     .read = "Failed to read profile row"});
}

Result<std::vector<BackupProfile>> list_backup_profiles(Connection& db, std::string_view owner_key) {
    return list_rows<BackupProfile>(
        db, fmt::format("{}FROM backup_profiles\nWHERE owner_account = ?1\nORDER BY created_at DESC", SELECT_LIST),
        {owner_key}, read_backup_profile,
        {.prepare = "Failed to prepare account profiles query",
         .bind = "Failed to execute account profiles query",
         .read = "Failed to read account profile rows"});
}

Result<BackupProfile> load_backup_profile(Connection& db, std::string_view id, std::string_view owner_key) {
    return load_row<BackupProfile>(
        db, fmt::format("{}FROM backup_profiles WHERE id = ?1 AND owner_account = ?2", SELECT_LIST), {id, owner_key},
        read_backup_profile, PROFILE_NOT_AVAILABLE);
}

Status insert_backup_profile(Connection& db, const BackupProfile& p) {
    // The column list puts created_at (?16) before vault_id (?17).
    auto inserted = run_bound(
        db,
        "INSERT INTO backup_profiles\n"
        "(id, owner_account, name, source_path, schedule, retention, folder, enabled, last_run,\n"
        "next_run, retry_count, retry_at, last_error, last_error_code, schedule_state, created_at, vault_id)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17)",
        [&](Statement& st) -> Status {
            if (auto bound = st.bind_all({p.id, nullable(p.owner_account)}); !bound) {
                return bound;
            }
            if (auto bound = bind_backup_profile_columns(st, p, 3); !bound) {
                return bound;
            }
            return st.bind_from(16, {p.created_at, nullable(p.vault_id)});
        });
    if (!inserted) {
        return fail(inserted.error().context("Failed to create backup profile"));
    }
    return {};
}

Status update_backup_profile(Connection& db, const BackupProfile& p) {
    auto changed = run_bound(db,
                             "UPDATE backup_profiles\n"
                             "SET name = ?1, source_path = ?2, schedule = ?3, retention = ?4, folder = ?5,\n"
                             "enabled = ?6, last_run = ?7, next_run = ?8, retry_count = ?9,\n"
                             "retry_at = ?10, last_error = ?11, last_error_code = ?12, schedule_state = ?13,\n"
                             "vault_id = ?16\n"
                             "WHERE id = ?14 AND owner_account IS ?15",
                             [&](Statement& st) -> Status {
                                 if (auto bound = bind_backup_profile_columns(st, p, 1); !bound) {
                                     return bound;
                                 }
                                 return st.bind_from(14, {p.id, nullable(p.owner_account), nullable(p.vault_id)});
                             });
    return expect_one_row(std::move(changed), "Failed to update backup profile", PROFILE_NOT_AVAILABLE);
}

Status delete_backup_profile(Connection& db, std::string_view id, std::string_view owner_key) {
    // The guard rolls back on every early return: the profile and its snapshots stay together.
    auto tx = Transaction::begin(db);
    if (!tx) {
        return fail(tx.error());
    }
    if (auto st = change_one_row(db, "DELETE FROM backup_profiles WHERE id = ?1 AND owner_account = ?2",
                                 {id, owner_key}, "Failed to delete backup profile", PROFILE_NOT_AVAILABLE);
        !st) {
        return st;
    }
    auto snapshots = db.run("DELETE FROM file_snapshots WHERE profile_id = ?1", {id});
    if (!snapshots) {
        return fail(snapshots.error().context("Failed to delete file snapshots for profile"));
    }
    return tx->commit();
}

Status begin_profile_attempt(Connection& db, std::string_view id, std::string_view owner_key) {
    return change_one_row(db,
                          "UPDATE backup_profiles\n"
                          "SET retry_count = 0, retry_at = NULL, schedule_state = 'scheduled'\n"
                          "WHERE id = ?1 AND owner_account = ?2",
                          {id, owner_key}, "Failed to begin profile attempt", PROFILE_NOT_AVAILABLE);
}

Status update_profile_folder(Connection& db, std::string_view id, std::string_view owner_key, std::string_view folder) {
    return change_one_row(db, "UPDATE backup_profiles SET folder = ?1 WHERE id = ?2 AND owner_account = ?3",
                          {folder, id, owner_key}, "Failed to update backup profile", PROFILE_NOT_AVAILABLE);
}

Status record_profile_run(Connection& db, std::string_view id, std::string_view owner_key, std::string_view last_run,
                          std::optional<std::string_view> next_run) {
    return change_one_row(db,
                          "UPDATE backup_profiles\n"
                          "SET last_run = ?1, next_run = ?2, retry_count = 0, retry_at = NULL,\n"
                          "last_error = NULL, last_error_code = NULL, schedule_state = 'scheduled'\n"
                          "WHERE id = ?3 AND owner_account = ?4",
                          {last_run, nullable(next_run), id, owner_key}, "Failed to update profile run times",
                          PROFILE_NOT_AVAILABLE);
}

Status record_profile_retry(Connection& db, std::string_view id, std::string_view owner_key, std::uint32_t retry_count,
                            std::string_view retry_at, std::string_view error_code, std::string_view error_text) {
    return change_one_row(db,
                          "UPDATE backup_profiles\n"
                          "SET retry_count = ?1, retry_at = ?2, last_error_code = ?3,\n"
                          "last_error = ?4, schedule_state = 'retrying'\n"
                          "WHERE id = ?5 AND owner_account = ?6",
                          {std::int64_t{retry_count}, retry_at, error_code, error_text, id, owner_key},
                          "Failed to persist profile retry", PROFILE_NOT_AVAILABLE);
}

Status mark_profile_needs_attention(Connection& db, std::string_view id, std::string_view owner_key,
                                    std::optional<std::string_view> next_run, std::uint32_t retry_count,
                                    std::string_view error_code, std::string_view error_text) {
    return change_one_row(db,
                          "UPDATE backup_profiles\n"
                          "SET next_run = ?1, retry_count = ?2, retry_at = NULL,\n"
                          "last_error_code = ?3, last_error = ?4,\n"
                          "schedule_state = 'needs_attention'\n"
                          "WHERE id = ?5 AND owner_account = ?6",
                          {nullable(next_run), std::int64_t{retry_count}, error_code, error_text, id, owner_key},
                          "Failed to mark profile as needing attention", PROFILE_NOT_AVAILABLE);
}

Status advance_cancelled_profile_schedule(Connection& db, std::string_view id, std::string_view owner_key,
                                          std::optional<std::string_view> next_run) {
    return change_one_row(db,
                          "UPDATE backup_profiles\n"
                          "SET next_run = ?1, retry_count = 0, retry_at = NULL,\n"
                          "last_error = NULL, last_error_code = NULL, schedule_state = 'scheduled'\n"
                          "WHERE id = ?2 AND owner_account = ?3",
                          {nullable(next_run), id, owner_key}, "Failed to advance cancelled profile schedule",
                          PROFILE_NOT_AVAILABLE);
}

Result<std::uint64_t> count_legacy_profiles(Connection& db) {
    auto count = load_row<std::int64_t>(
        db, "SELECT COUNT(*) FROM backup_profiles WHERE owner_account IS NULL", {},
        [](const Statement& st) { return st.int64(0); }, "no row");
    if (!count) {
        return fail(count.error().context("Failed to count legacy profiles"));
    }
    if (*count < 0) {
        return fail("Legacy profile count was negative");
    }
    return static_cast<std::uint64_t>(*count);
}

Result<std::uint64_t> claim_legacy_profiles(Connection& db, std::string_view owner_key) {
    auto changed = db.run("UPDATE backup_profiles SET owner_account = ?1 WHERE owner_account IS NULL", {owner_key});
    if (!changed) {
        return fail(changed.error().context("Failed to claim legacy profiles"));
    }
    return static_cast<std::uint64_t>(*changed);
}

Result<std::uint64_t> migrate_owner_account(Connection& db, std::string_view old_key, std::string_view new_key) {
    auto tx = Transaction::begin(db);
    if (!tx) {
        return fail(tx.error());
    }
    std::uint64_t moved = 0;
    for (auto sql : {"UPDATE backup_profiles SET owner_account = ?1 WHERE lower(owner_account) = lower(?2)",
                     "UPDATE database_profiles SET owner_account = ?1 WHERE lower(owner_account) = lower(?2)"}) {
        auto changed = db.run(sql, {new_key, old_key});
        if (!changed) {
            return fail(changed.error());
        }
        moved += static_cast<std::uint64_t>(*changed);
    }
    if (auto st = tx->commit(); !st) {
        return fail(st.error());
    }
    return moved;
}

} // namespace hoardline
