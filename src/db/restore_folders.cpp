/*
 * Stores, removes and lists the rows of unfinished_restores, passing database errors on without
 * added context. A row is identified by its temporary folder when it is forgotten.
 */
#include "db/restore_folders.hpp"

namespace hoardline {

Status record_unfinished_restore(Connection& db, const UnfinishedRestore& restore) {
    // OR REPLACE lets a row that collides on a unique key take the old one's place instead of
    // failing.
    auto changed = db.run("INSERT OR REPLACE INTO unfinished_restores (temporary, destination) VALUES (?1, ?2)",
                          {restore.temporary, restore.destination});
    if (!changed) {
        return fail(changed.error());
    }
    return {};
}

Status forget_unfinished_restore(Connection& db, std::string_view temporary) {
    // The changed-row count is not checked, so forgetting a folder that has no row succeeds.
    auto changed = db.run("DELETE FROM unfinished_restores WHERE temporary = ?1", {temporary});
    if (!changed) {
        return fail(changed.error());
    }
    return {};
}

Result<std::vector<UnfinishedRestore>> list_unfinished_restores(Connection& db) {
    // Destination is selected first to match the field order of UnfinishedRestore, which is filled
    // by position below.
    auto statement = db.prepare("SELECT destination, temporary FROM unfinished_restores ORDER BY temporary");
    if (!statement) {
        return fail(statement.error());
    }
    std::vector<UnfinishedRestore> rows;
    for (;;) {
        auto step = statement->step();
        if (!step) {
            return fail(step.error());
        }
        if (*step == Step::Done) {
            return rows;
        }
        auto destination = statement->text(0);
        auto temporary = statement->text(1);
        if (!destination || !temporary) {
            return fail(destination ? temporary.error() : destination.error());
        }
        rows.push_back(UnfinishedRestore{std::move(*destination), std::move(*temporary)});
    }
}

} // namespace hoardline
