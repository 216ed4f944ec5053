#include "db/backup_runs.hpp"

namespace hoardline {

namespace {

Status changed_status(const Result<std::int64_t>& changed) {
    if (!changed) {
        return fail(changed.error());
    }
    return {};
}

} // namespace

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
    auto statement = db.prepare("SELECT run_id, owner_account, sources, started_at FROM unfinished_backups "
                                "WHERE abandoned = 1 AND owner_account = ?1 ORDER BY started_at, run_id");
    if (!statement) {
        return fail(statement.error());
    }
    if (Status bound = statement->bind(1, owner_account); !bound) {
        return fail(bound.error());
    }
    std::vector<UnfinishedBackup> rows;
    for (;;) {
        auto step = statement->step();
        if (!step) {
            return fail(step.error());
        }
        if (*step == Step::Done) {
            return rows;
        }
        UnfinishedBackup row{.abandoned = true};
        for (auto [column, text] : {std::pair{0, &row.run_id}, std::pair{1, &row.owner_account},
                                    std::pair{2, &row.sources}, std::pair{3, &row.started_at}}) {
            auto value = statement->text(column);
            if (!value) {
                return fail(value.error());
            }
            *text = std::move(*value);
        }
        rows.push_back(std::move(row));
    }
}

} // namespace hoardline
