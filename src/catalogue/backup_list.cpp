/*
 * Converts Kopia snapshots into the rows of the stored-backups page and those rows into JSON. The
 * snapshots are consumed: their strings are moved into the entries, which the JSON writers then
 * only read. No step filters or sorts, so the order of the snapshots is the order on the page.
 */
#include "catalogue/backup_list.hpp"

#include "catalogue/backup_size.hpp"
#include "catalogue/source_name.hpp"
#include "common/json_writer.hpp"

#include <utility>

namespace hoardline {

std::string backup_display_name(const KopiaSnapshot& snapshot) {
    // The comparison is exact, so a kind of "Database" takes the path branch below. A profile
    // named "shop" reads "shop (Database)"; without a name it reads "Database backup (Database)".
    if (snapshot.backup_kind == "database") {
        return snapshot.database_profile_name.value_or("Database backup") + " (Database)";
    }
    return source_display_name(snapshot.source_path).value_or(snapshot.id);
}

std::vector<BackupListEntry> build_backup_list_entries(std::vector<KopiaSnapshot> snapshots) {
    std::vector<BackupListEntry> entries;
    entries.reserve(snapshots.size());
    for (KopiaSnapshot& s : snapshots) {
        // Has to run before the entry is built: the name may be read from the kind, the source
        // path or the id, and the initialisers below move the kind and the id out of the snapshot.
        std::string filename = backup_display_name(s);
        entries.push_back(BackupListEntry{.backup_kind = std::move(s.backup_kind),
                                          .database_profile_id = std::move(s.database_profile_id),
                                          .filename = std::move(filename),
                                          .folder = std::move(s.folder),
                                          .key = std::move(s.id),
                                          .last_modified = std::move(s.start_time),
                                          .profile_id = std::move(s.profile_id),
                                          .profile_name = std::move(s.profile_name),
                                          .size = s.size,
                                          .size_formatted = format_backup_size(s.size),
                                          .trigger = std::move(s.trigger),
                                          .version_number = s.version_number});
    }
    return entries;
}

JsonValue backup_list_entry_to_value(const BackupListEntry& e) {
    RecordWriter out;
    out.field("backupKind", e.backup_kind).field("databaseProfileId", e.database_profile_id);
    out.field("filename", e.filename).field("folder", e.folder).field("key", e.key);
    out.field("lastModified", e.last_modified).field("profileId", e.profile_id);
    out.field("profileName", e.profile_name).field("size", e.size).field("sizeFormatted", e.size_formatted);
    out.field("trigger", e.trigger).field("versionNumber", e.version_number);
    return std::move(out).value();
}

// `count` is taken from the same vector as the rows, so the two agree; an empty list gives an
// empty array and 0. The current folder is "/" and the folder list empty whatever folders the
// entries carry.
JsonValue backup_listing_to_value(const std::vector<BackupListEntry>& entries) {
    RecordWriter out;
    out.field("backups", entries, backup_list_entry_to_value).field("count", entries.size());
    out.field("currentFolder", "/").field("folders", JsonValue::array());
    return std::move(out).value();
}

} // namespace hoardline
