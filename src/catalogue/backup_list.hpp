#pragma once

#include "common/json_parser.hpp"
#include "records/kopia_snapshot.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {

// One snapshot as the stored-backups page shows it. Fields stand in the ascending byte order of their keys,
// which is the order they are written in.
struct BackupListEntry {
    std::string backup_kind;
    std::optional<std::string> database_profile_id;
    std::string filename;
    std::string folder;
    std::string key; // the snapshot's id, passed back to the restore, move and delete commands
    std::string last_modified;
    std::optional<std::string> profile_id;
    std::optional<std::string> profile_name;
    std::uint64_t size = 0;
    std::string size_formatted;
    std::optional<std::string> trigger;
    std::optional<std::uint64_t> version_number;

    friend bool operator==(const BackupListEntry&, const BackupListEntry&) = default;
};

// The display name: "{name} (Database)" for a backup kind of exactly "database" ("Database backup" when the
// snapshot names no database profile), else the source path's last component, else the snapshot's id.
std::string backup_display_name(const KopiaSnapshot& snapshot);

// One entry per snapshot, in the same order.
std::vector<BackupListEntry> build_backup_list_entries(std::vector<KopiaSnapshot> snapshots);

// Every key present; an absent value is null.
JsonValue backup_list_entry_to_value(const BackupListEntry& entry);

// {"backups":[…],"count":N,"currentFolder":"/","folders":[]}.
JsonValue backup_listing_to_value(const std::vector<BackupListEntry>& entries);

} // namespace hoardline
