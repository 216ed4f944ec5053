#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hoardline {

// One restore point as the catalogue, the commands and the flows describe it.
struct KopiaSnapshot {
    std::string id;
    std::string source_path;
    std::string start_time; // RFC 3339, as Kopia prints it
    std::uint64_t size = 0;
    std::uint64_t file_count = 0;
    std::string folder;      // "/" is the root backup folder
    std::string backup_kind; // "files" or "database"
    std::optional<std::string> database_profile_id;
    std::optional<std::string> database_profile_name;
    std::optional<std::string> root_object_id;
    std::optional<std::string> profile_id;
    std::optional<std::string> profile_name;
    std::optional<std::string> trigger;
    std::optional<std::uint64_t> version_number;
    // Members of a catalogue entry that this version does not know, kept so that uploading an edited
    // catalogue never strips what the service or another installation stored. Null while none is kept: a long
    // catalogue then allocates nothing for it.
    GenericJson extra;

    friend bool operator==(const KopiaSnapshot&, const KopiaSnapshot&) = default;
};

// The backup kind of a record that names none: "files".
std::string default_backup_kind();

// Reads one record from its object or positional form; unknown members of the object go to `extra`.
Result<KopiaSnapshot> kopia_snapshot_from_value(const JsonValue& value);

// Reads every element of a JSON array in order; the first failing element fails the whole list.
Result<std::vector<KopiaSnapshot>> kopia_snapshot_list_from_value(const JsonValue& value);

// The record's own fourteen keys in field order, none written as null: the form the page receives.
JsonValue kopia_snapshot_to_value(const KopiaSnapshot& snapshot);
std::string serialize_kopia_snapshot(const KopiaSnapshot& snapshot);
// Both lists are written into one buffer (records/kopia_catalogue_text.cpp), the same bytes as writing the values.
std::string serialize_kopia_snapshot_list(const std::vector<KopiaSnapshot>& snapshots);

// The catalogue entry uploaded to the service: the own keys, then the kept members in ascending byte order.
JsonValue kopia_snapshot_to_manifest_value(const KopiaSnapshot& snapshot);
std::string serialize_kopia_manifest(const std::vector<KopiaSnapshot>& entries);

} // namespace hoardline
