#pragma once

#include "common/error.hpp"
#include "databases/database_account_filter.hpp"
#include "databases/database_tool_command.hpp"
#include "kopia/kopia_host.hpp"
#include "kopia/kopia_runner.hpp"
#include "records/repo_session.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// What a database backup stream hands back; the backup flow judges the exit codes and Kopia's JSON.
struct DatabaseSnapshotOutput {
    std::string export_stderr;
    std::string kopia_stdout;
    std::string kopia_stderr;
    std::uint32_t kopia_exit_code = 0;
    std::uint64_t streamed_bytes = 0;
    std::uint32_t export_exit_code = 0;
    // Kopia was killed because the dump had failed first.
    bool kopia_stopped_by_export = false;
};

// Runs the dump tool and Kopia side by side, the dump's output copied into Kopia's input while it is
// produced: nothing is staged on disk. `kopia_args` make Kopia read one file from its input
// ("--stdin-file=…", "-" last). A sign-out (the operation's token) kills both process groups and fails
// with a BACKUP_CANCELLED text, or BACKUP_CANCEL_FAILED when a kill fails.
Result<DatabaseSnapshotOutput> database_snapshot_task(const KopiaHost& host, const std::vector<std::string>& kopia_args,
                                                      std::string_view password, const RepoSession& target,
                                                      const KopiaRunControl& operation,
                                                      const DatabaseToolCommand& dump);

// Finds the SQL file below a database snapshot's root object and streams its bytes from Kopia into the
// database client. Stops with "Restore cancelled" once the restore's stop (`control`'s cancel) is set, its lookup
// included. Answers the number of bytes streamed. `restoring`: the account the client signs in as, which a users
// section leaves as it is (without it, every account of the client's user name).
Result<std::uint64_t> database_restore_task(const KopiaHost& host, std::string_view password,
                                            std::string_view root_object_id, const RepoSession& target,
                                            const KopiaRunControl& control, const DatabaseToolCommand& client,
                                            const std::optional<DatabaseAccount>& restoring = std::nullopt);

} // namespace hoardline
