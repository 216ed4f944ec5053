#pragma once

#include "support/kopia_standin/files.hpp"
#include "support/kopia_standin/invocation_log.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline::kopia_standin {

// The rule keys that strike after part of the work is done, as the tool's own failures do (README.md).
struct LateFault {
    // snapshot create: entries with this name read as "permission denied".
    std::optional<std::string> unreadable;
    // snapshot create: every snapshot is saved and printed, then the run waits until it is killed.
    bool hang_after_save = false;
    // restore: this many files are written whole, then part of the next one, then the disk is full.
    std::optional<std::uint64_t> fail_after_files;
    // restore: this many files are written, then the run waits until it is killed.
    std::optional<std::uint64_t> hang_after_files;
    // snapshot delete: the snapshot's manifest is deleted, then the run waits until it is killed.
    bool hang_after_delete = false;
    // maintenance run: the collection pass is done and saved, then the run waits until it is killed.
    bool hang_after_collection = false;
};

bool is_late_fault_key(std::string_view key);
// Reads one of those keys into `fault`; a wrong type is a malformed setting.
Outcome<void> read_late_fault_key(std::string_view key, const nlohmann::json& value, LateFault& fault);

// Makes the rule of this run the one the commands below consult; `log` records where a late hang begins.
void arm_late_fault(const LateFault& fault, const InvocationLog& log);

// True when the rule makes this entry unreadable (its name is the rule's).
bool reads_as_unreadable(const fs::path& path);

// Called once the snapshots of every source are saved and printed.
void after_snapshots_saved();

// Called once a snapshot delete has removed the snapshot's manifest.
void after_snapshot_deleted();

// Called once full maintenance has saved its collection pass.
void after_maintenance_collected();

// Called before each file a restore writes: hangs when the rule says this file is where to stop, and says
// whether the disk fills part way through it.
bool disk_fills_at_next_file();
// The tool's text for that full disk, below the restore's own prefix.
std::string disk_full_text(const fs::path& path);

} // namespace hoardline::kopia_standin
