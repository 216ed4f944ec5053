#include "records/kopia_snapshot.hpp"

#include "common/account_keys.hpp"
#include "common/json_reader.hpp"
#include "common/json_writer.hpp"

namespace hoardline {
namespace {

RecordWriter own_keys(const KopiaSnapshot& s) {
    RecordWriter out;
    out.field("id", s.id).field("sourcePath", s.source_path).field("startTime", s.start_time);
    out.field("size", s.size).field("fileCount", s.file_count).field("folder", s.folder);
    out.field("backupKind", s.backup_kind).field("databaseProfileId", s.database_profile_id);
    out.field("databaseProfileName", s.database_profile_name).field("rootObjectId", s.root_object_id);
    out.field("profileId", s.profile_id).field("profileName", s.profile_name).field("trigger", s.trigger);
    out.field("versionNumber", s.version_number);
    return out;
}

} // namespace

std::string default_backup_kind() {
    return "files";
}

Result<KopiaSnapshot> kopia_snapshot_from_value(const JsonValue& value) {
    KopiaSnapshot s;
    RecordReader in(value, "KopiaSnapshot");
    in.required("id", s.id).required("sourcePath", s.source_path).required("startTime", s.start_time);
    in.required("size", s.size).required("fileCount", s.file_count);
    in.defaulted("folder", s.folder, default_snapshot_folder())
        .defaulted("backupKind", s.backup_kind, default_backup_kind());
    in.optional("databaseProfileId", s.database_profile_id).optional("databaseProfileName", s.database_profile_name);
    in.optional("rootObjectId", s.root_object_id).optional("profileId", s.profile_id);
    in.optional("profileName", s.profile_name).optional("trigger", s.trigger);
    in.optional("versionNumber", s.version_number);
    in.extras(s.extra);
    // None kept is null, as in a record made in code, whichever reader made it.
    if (s.extra.empty()) {
        s.extra = nullptr;
    }
    return in.finish(std::move(s));
}

Result<std::vector<KopiaSnapshot>> kopia_snapshot_list_from_value(const JsonValue& value) {
    std::vector<KopiaSnapshot> list;
    if (Status read = read_json(value, list, kopia_snapshot_from_value); !read) {
        return fail(std::move(read.error()));
    }
    return list;
}

JsonValue kopia_snapshot_to_value(const KopiaSnapshot& snapshot) {
    return std::move(own_keys(snapshot)).value();
}

std::string serialize_kopia_snapshot(const KopiaSnapshot& snapshot) {
    return own_keys(snapshot).text();
}

JsonValue kopia_snapshot_to_manifest_value(const KopiaSnapshot& snapshot) {
    return std::move(own_keys(snapshot).extras(snapshot.extra)).value();
}

} // namespace hoardline
