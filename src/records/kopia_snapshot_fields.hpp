#pragma once

#include "common/account_keys.hpp"
#include "records/kopia_snapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

namespace hoardline {
namespace snapshot_fields {

// What an entry without the key holds: it fails, takes the field's default, or is none.
enum class Need { Required, Defaulted, Optional };

// One own key of a catalogue entry. Its kind follows from the member's type: a text, a whole number, or
// either of them optional.
template <typename T, Need N> struct Field {
    static constexpr Need NEED = N;
    std::string_view key;
    T KopiaSnapshot::*member;
    std::string (*fallback)() = nullptr; // what a Defaulted field takes
};

template <typename T> constexpr Field<T, Need::Required> required(std::string_view key, T KopiaSnapshot::*member) {
    return {key, member};
}

template <typename T>
constexpr Field<T, Need::Defaulted> defaulted(std::string_view key, T KopiaSnapshot::*member,
                                              std::string (*fallback)()) {
    return {key, member, fallback};
}

template <typename T>
constexpr Field<std::optional<T>, Need::Optional> optional(std::string_view key,
                                                           std::optional<T> KopiaSnapshot::*member) {
    return {key, member};
}

} // namespace snapshot_fields

// The one list of a catalogue entry's own keys, in field order. The strict reader, the catalogue text's fast
// reader and both writers follow it.
inline constexpr std::tuple KOPIA_SNAPSHOT_FIELDS{
    snapshot_fields::required("id", &KopiaSnapshot::id),
    snapshot_fields::required("sourcePath", &KopiaSnapshot::source_path),
    snapshot_fields::required("startTime", &KopiaSnapshot::start_time),
    snapshot_fields::required("size", &KopiaSnapshot::size),
    snapshot_fields::required("fileCount", &KopiaSnapshot::file_count),
    snapshot_fields::defaulted("folder", &KopiaSnapshot::folder, default_snapshot_folder),
    snapshot_fields::defaulted("backupKind", &KopiaSnapshot::backup_kind, default_backup_kind),
    snapshot_fields::optional("databaseProfileId", &KopiaSnapshot::database_profile_id),
    snapshot_fields::optional("databaseProfileName", &KopiaSnapshot::database_profile_name),
    snapshot_fields::optional("rootObjectId", &KopiaSnapshot::root_object_id),
    snapshot_fields::optional("profileId", &KopiaSnapshot::profile_id),
    snapshot_fields::optional("profileName", &KopiaSnapshot::profile_name),
    snapshot_fields::optional("trigger", &KopiaSnapshot::trigger),
    snapshot_fields::optional("versionNumber", &KopiaSnapshot::version_number)};

inline constexpr std::size_t KOPIA_SNAPSHOT_FIELD_COUNT = std::tuple_size_v<decltype(KOPIA_SNAPSHOT_FIELDS)>;

// Calls visit(index, field) for each own key in order; the index is a std::integral_constant.
template <typename Visit> constexpr void for_each_snapshot_field(Visit&& visit) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(std::integral_constant<std::size_t, I>{}, std::get<I>(KOPIA_SNAPSHOT_FIELDS)), ...);
    }
    (std::make_index_sequence<KOPIA_SNAPSHOT_FIELD_COUNT>{});
}

// The need of a field entry's type, for `if constexpr`.
template <typename F> constexpr snapshot_fields::Need NEED_OF = std::remove_cvref_t<F>::NEED;

} // namespace hoardline
