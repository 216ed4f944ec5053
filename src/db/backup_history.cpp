/*
 * Lists the backup_history table as BackupHistoryEntry records. The query goes to list_rows
 * together with read_entry, which fills a record by column position, so the SELECT's order and the
 * indexes 0 to 7 must change together.
 */
#include "db/backup_history.hpp"

#include "db/query_helpers.hpp"
#include "db/row_reader.hpp"

namespace hoardline {
namespace {

Result<BackupHistoryEntry> read_entry(const Statement& statement) {
    RowReader row(statement);
    BackupHistoryEntry entry;
    entry.id = row.text(0);
    entry.filename = row.text(1);
    entry.remote_key = row.text(2);
    entry.size = row.int64(3);
    entry.encrypted_size = row.int64(4);
    entry.started_at = row.text(5);
    entry.completed_at = row.optional_text(6);
    entry.status = row.text(7);
    // The reads above hand back plain values, so a failure shows only in the reader's status;
    // checking it once here keeps a half-filled entry from being returned.
    if (auto st = row.status(); !st) {
        return fail(st.error());
    }
    return entry;
}

} // namespace

Result<std::vector<BackupHistoryEntry>> list_backup_history(Connection& db) {
    return list_rows<BackupHistoryEntry>(db,
                                         "SELECT id, filename, remote_key, size, encrypted_size, started_at, "
                                         "completed_at, status\n"
                                         "FROM backup_history\n"
                                         "ORDER BY started_at DESC",
                                         {}, read_entry,
                                         {.prepare = "Failed to prepare history query",
                                          .bind = "Failed to execute history query",
                                          .read = "Failed to read row"});
}

} // namespace hoardline
