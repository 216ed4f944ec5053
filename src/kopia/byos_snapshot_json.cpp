/*
 * Fills a KopiaSnapshot from one parsed JSON object. The helpers look up a single member each and
 * replace a missing or wrongly typed one with null, an empty optional, 0 or an empty object.
 * Nested lookups can therefore be chained without a check between them.
 */
#include "kopia/byos_snapshot_json.hpp"

namespace hoardline {
namespace {

// Null stands for both a non-object and a missing key. Otherwise the pointer refers into `value`
// and is valid only as long as that is.
const JsonValue* member(const JsonValue& value, const char* key) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_member(const JsonValue& value, const char* key) {
    const JsonValue* found = member(value, key);
    if (found == nullptr || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// Only a whole, non-negative number counts; anything else reads as 0.
std::uint64_t count_member(const JsonValue& value, const char* key) {
    const JsonValue* found = member(value, key);
    return found != nullptr && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

// The object is static because object_member returns a reference to it, which must stay valid
// after the call.
const JsonValue& empty_object() {
    static const JsonValue empty = JsonValue::object();
    return empty;
}

const JsonValue& object_member(const JsonValue& value, const char* key) {
    const JsonValue* found = member(value, key);
    return found != nullptr && found->is_object() ? *found : empty_object();
}

} // namespace

KopiaSnapshot snapshot_from_cli_json(const JsonValue& value) {
    KopiaSnapshot snapshot;
    snapshot.id = text_member(value, "id").value_or("");
    snapshot.source_path = text_member(object_member(value, "source"), "path").value_or("");
    snapshot.start_time = text_member(value, "startTime").value_or("");
    const JsonValue& root = object_member(value, "rootEntry");
    // Without "rootEntry", root is the empty object and so is the summary, which gives size 0,
    // file count 0 and no root object id.
    const JsonValue& summary = object_member(root, "summ");
    snapshot.size = count_member(summary, "size");
    snapshot.file_count = count_member(summary, "files");
    snapshot.folder = "/";
    snapshot.root_object_id = text_member(root, "obj");
    const JsonValue& tags = object_member(value, "tags");
    snapshot.backup_kind = text_member(tags, "tag:backup-kind").value_or(default_backup_kind());
    snapshot.database_profile_id = text_member(tags, "tag:database-profile");
    snapshot.profile_id = text_member(tags, "tag:hoardline-profile");
    // A snapshot that carries only the database profile tag still gets a profile id from it.
    if (!snapshot.profile_id) {
        snapshot.profile_id = snapshot.database_profile_id;
    }
    snapshot.trigger = text_member(tags, "tag:hoardline-trigger");
    return snapshot;
}

} // namespace hoardline
