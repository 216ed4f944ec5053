#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// A backup run into an account's managed repository, kept in the store from before Kopia starts until the run
// ends, so that a snapshot Kopia saved for a run the program did not live to finish (it was killed with Kopia,
// the machine lost power) can be found again by the run's tag and removed when the catalogue lacks it.
// `abandoned` marks a run no live program works on any more: one of an earlier start, or one whose rollback failed.
struct UnfinishedBackup {
    std::string run_id;
    std::string owner_account;
    std::string sources; // the backed-up paths, one a line, for the log
    std::string started_at;
    bool abandoned = false;
};

Status record_unfinished_backup(Connection& db, const UnfinishedBackup& run);
Status forget_unfinished_backup(Connection& db, std::string_view run_id);
Status abandon_unfinished_backup(Connection& db, std::string_view run_id);
// At start-up, before any backup runs: every run still noted was one of an earlier start.
Status abandon_all_unfinished_backups(Connection& db);
Result<std::vector<UnfinishedBackup>> list_abandoned_backups(Connection& db, std::string_view owner_account);

} // namespace hoardline
