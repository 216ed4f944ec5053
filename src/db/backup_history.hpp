#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"
#include "records/backup_history_entry.hpp"

#include <vector>

namespace hoardline {

// Every entry of the legacy history, latest started_at first; one unreadable row fails the listing.
Result<std::vector<BackupHistoryEntry>> list_backup_history(Connection& db);

} // namespace hoardline
