/*
 * Turns the JSON that Kopia prints for a snapshot into a record, and tells whether that snapshot
 * was left incomplete. The small readers chain through null pointers: member gives null for an
 * absent key or a value that is no object, and text_at and count_at turn null or a wrong type into
 * nothing or 0. No step fails on odd input, so a partly filled record is a normal result.
 */
#include "kopia/snapshot_json.hpp"

#include <fmt/format.h>

namespace hoardline {
namespace {

// The pointer leads into the given value, so it is good only while that document lives and stays
// unchanged.
const JsonValue* member(const JsonValue& value, std::string_view key) {
    if (!value.is_object()) {
        return nullptr;
    }
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

std::optional<std::string> text_at(const JsonValue* value) {
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// Only integral tokens count; a negative one is as good as missing.
std::uint64_t count_at(const JsonValue* value) {
    if (value == nullptr || !value->is_number_unsigned()) {
        return 0;
    }
    return value->get<std::uint64_t>();
}

std::optional<std::string> tag(const JsonValue* tags, std::string_view name) {
    if (tags == nullptr) {
        return std::nullopt;
    }
    return text_at(member(*tags, fmt::format("tag:{}", name)));
}

} // namespace

std::string kopia_tag_arg(std::string_view name, std::string_view value) {
    return fmt::format("--tags={}:{}", name, value);
}

KopiaSnapshot snapshot_from_kopia_json(const JsonValue& value) {
    KopiaSnapshot snapshot;
    snapshot.id = text_at(member(value, "id")).value_or("");
    const JsonValue* source = member(value, "source");
    // member takes a reference, so each enclosing object is checked for null before the next step
    // down; only the last step may pass null on.
    snapshot.source_path = source ? text_at(member(*source, "path")).value_or("") : "";
    snapshot.start_time = text_at(member(value, "startTime")).value_or("");
    if (const JsonValue* root = member(value, "rootEntry")) {
        if (const JsonValue* summary = member(*root, "summ")) {
            snapshot.size = count_at(member(*summary, "size"));
            snapshot.file_count = count_at(member(*summary, "files"));
        }
        snapshot.root_object_id = text_at(member(*root, "obj"));
    }
    snapshot.folder = "/";
    const JsonValue* tags = member(value, "tags");
    snapshot.backup_kind = tag(tags, TAG_BACKUP_KIND).value_or(default_backup_kind());
    snapshot.database_profile_id = tag(tags, TAG_DATABASE_PROFILE);
    snapshot.profile_id = tag(tags, TAG_PROFILE);
    // A snapshot tagged only with a database profile is filed under that id, so selection by
    // profile_id finds it too. When both tags exist, the profile tag wins.
    if (!snapshot.profile_id) {
        snapshot.profile_id = snapshot.database_profile_id;
    }
    snapshot.trigger = tag(tags, TAG_TRIGGER);
    return snapshot;
}

std::optional<std::string> kopia_incomplete_reason(const JsonValue& value) {
    auto reason = text_at(member(value, "incomplete"));
    // An empty text counts as complete, the same as a missing member.
    if (reason && reason->empty()) {
        return std::nullopt;
    }
    return reason;
}

std::optional<Error> incomplete_snapshot_error(const JsonValue& value) {
    auto reason = kopia_incomplete_reason(value);
    if (!reason) {
        return std::nullopt;
    }
    // The record is built only for its source path, which is empty in the message when the JSON
    // names none.
    return Error::format("Kopia snapshot create failed: the snapshot of {} was left incomplete ({})",
                         snapshot_from_kopia_json(value).source_path, *reason);
}

} // namespace hoardline
