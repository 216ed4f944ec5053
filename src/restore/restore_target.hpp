#pragma once

#include "common/error.hpp"
#include "db/restore_folders.hpp"
#include "state/app_state.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view RESTORE_TEMP_PREFIX = ".hoardline-restore-";
// The folder a restore from a customer-owned vault writes into, and leaves as the result once it is complete.
inline constexpr std::string_view VAULT_RESTORE_PREFIX = "Hoardline-Restore-";
inline constexpr std::string_view DEFAULT_RESTORED_NAME = "restored-backup";

// Where a restore into a destination folder goes: the final item and the temporary folder Kopia
// writes into first, both directly inside the destination.
struct RestoreTarget {
    std::string item_name;
    std::filesystem::path target;
    std::filesystem::path temporary;
};

// The item is the backup's last name component (invalid UTF-8 replaced), else "restored-backup"; the
// temporary folder is ".hoardline-restore-{uuid}".
Result<RestoreTarget> restore_target(const std::filesystem::path& destination, std::string_view filename);

// rename(2) that never replaces its target (renameat2 with RENAME_NOREPLACE): 0, or -1 with errno set.
using NoReplaceRename = int (*)(const char* from, const char* to);
int rename_no_replace(const char* from, const char* to);

// Moves the finished temporary folder onto the target without ever replacing what is there (also
// something that appeared while the restore ran). Where the file system refuses `rename` (NFS, FUSE), the
// folder is moved by a claim of the target's name and a plain rename onto it, which never replaces either.
// On failure the temporary folder is removed and the error is "Failed to finalize restore: {system text}".
Status finalize_restore(const std::filesystem::path& destination, const RestoreTarget& paths,
                        NoReplaceRename rename = rename_no_replace);

// Removes the temporary folder with everything in it, only when it is a direct child of `destination`
// named ".hoardline-restore-…" or "Hoardline-Restore-…"; read-only folders inside are made writable first.
// Symbolic links inside are removed, never followed. True when nothing of it is left (also when it is no folder of
// ours to remove); errors are otherwise ignored.
bool remove_restore_temporary(const std::filesystem::path& destination, const std::filesystem::path& temporary);

// A restore's temporary folder is noted in the store while Kopia writes into it and dropped once it is moved into
// place or removed; a store failure is only logged, as the restore itself does not depend on it.
void note_unfinished_restore(AppStateWrapper& state, const UnfinishedRestore& restore);
void drop_unfinished_restore(AppStateWrapper& state, const UnfinishedRestore& restore);

// At start-up: removes the temporary folders of restores an earlier run did not live to finish.
void remove_unfinished_restores(AppStateWrapper& state);

} // namespace hoardline
