/*
 * Keeps the unfinished_backups table, one row per run id: a row is written for a run, then
 * deleted, or flagged as abandoned so that a later listing for its account returns it. Every
 * function is a single statement on the caller's connection and opens no transaction of its own.
 */
#include "db/backup_runs.hpp"

#include "db/query_helpers.hpp"
#include "db/row_reader.hpp"

namespace hoardline {

namespace {

// The row count is dropped, so deleting or flagging a run id that has no row succeeds.
Status changed_status(const Result<std::int64_t>& changed) {
    if (!changed) {
        return fail(changed.error());
    }
    return {};
}

Result<UnfinishedBackup> read_abandoned_run(const Statement& statement) {
    RowReader row(statement);
    // The flag is set here because the listing selects only rows with abandoned = 1 and leaves
    // that column out; positions 0 to 3 follow its SELECT list.
    UnfinishedBackup run{.abandoned = true};
    run.run_id = row.text(0);
    run.owner_account = row.text(1);
    run.sources = row.text(2);
    run.started_at = row.text(3);
    if (auto st = row.status(); !st) {
        return fail(st.error());
    }
    return run;
}

} // namespace

// Noting a run id a second time replaces the whole row, its abandoned flag included.
Status record_unfinished_backup(Connection& db, const UnfinishedBackup& run) {
    return changed_status(
        db.run("INSERT OR REPLACE INTO unfinished_backups (run_id, owner_account, sources, "
               "started_at, abandoned) VALUES (?1, ?2, ?3, ?4, ?5)",
               {run.run_id, run.owner_account, run.sources, run.started_at, sql_bool(run.abandoned)}));
}

Status forget_unfinished_backup(Connection& db, std::string_view run_id) {
    return changed_status(db.run("DELETE FROM unfinished_backups WHERE run_id = ?1", {run_id}));
}

Status abandon_unfinished_backup(Connection& db, std::string_view run_id) {
    return changed_status(db.run("UPDATE unfinished_backups SET abandoned = 1 WHERE run_id = ?1", {run_id}));
}

Status abandon_all_unfinished_backups(Connection& db) {
    return changed_status(db.run("UPDATE unfinished_backups SET abandoned = 1"));
}

Result<std::vector<UnfinishedBackup>> list_abandoned_backups(Connection& db, std::string_view owner_account) {
    return list_rows<UnfinishedBackup>(db,
                                       "SELECT run_id, owner_account, sources, started_at FROM unfinished_backups "
                                       "WHERE abandoned = 1 AND owner_account = ?1 ORDER BY started_at, run_id",
                                       {owner_account}, read_abandoned_run, {});
}

} // namespace hoardline
