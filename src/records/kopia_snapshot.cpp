/*
 * Reads a snapshot record from a parsed JSON value and writes it back, with KOPIA_SNAPSHOT_FIELDS
 * as the one source of keys, order and need. The reader walks that table once and then gathers
 * unknown members into `extra`; the writers walk the same table, so a new entry there reaches both
 * sides without a change here.
 */
#include "records/kopia_snapshot.hpp"

#include "common/json_reader.hpp"
#include "common/json_writer.hpp"
#include "records/kopia_snapshot_fields.hpp"

namespace hoardline {
namespace {

// Leaves `extra` out, so the page's forms stay free of unknown members; the manifest writer adds
// them itself.
RecordWriter own_keys(const KopiaSnapshot& s) {
    RecordWriter out;
    for_each_snapshot_field([&](auto, const auto& field) { out.field(field.key, s.*field.member); });
    return out;
}

} // namespace

std::string default_backup_kind() {
    return "files";
}

Result<KopiaSnapshot> kopia_snapshot_from_value(const JsonValue& value) {
    KopiaSnapshot s;
    RecordReader in(value, "KopiaSnapshot");
    for_each_snapshot_field([&](auto, const auto& field) {
        using snapshot_fields::Need;
        // Decided at compile time for each field, since `fallback` is null in every entry but the
        // Defaulted ones and must not be called there.
        constexpr Need NEED = NEED_OF<decltype(field)>;
        if constexpr (NEED == Need::Required) {
            in.required(field.key, s.*field.member);
        } else if constexpr (NEED == Need::Defaulted) {
            in.defaulted(field.key, s.*field.member, field.fallback());
        } else {
            in.optional(field.key, s.*field.member);
        }
    });
    in.extras(s.extra);
    // None kept is null, as in a record made in code, whichever reader made it.
    if (s.extra.empty()) {
        // The defaulted operator== compares `extra` too, so a single form for "none" lets equal
        // records compare equal.
        s.extra = nullptr;
    }
    return in.finish(std::move(s));
}

Result<std::vector<KopiaSnapshot>> kopia_snapshot_list_from_value(const JsonValue& value) {
    std::vector<KopiaSnapshot> list;
    if (Status read = read_json(value, list, kopia_snapshot_from_value); !read) {
        // Records read before the failing one are dropped with the local list; the caller gets the
        // error alone.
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
