#pragma once

#include "common/error.hpp"
#include "records/kopia_snapshot.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// Why a catalogue text did not read: it is not one JSON value the strict parser takes (`not_json`), or it is
// one but not an array of snapshot records.
struct KopiaCatalogueReadFailure {
    bool not_json = false;
    Error error;
};

// A whole catalogue text read straight into records, with the same records and the same failures as
// parse_json followed by kopia_snapshot_list_from_value. Every entry of the usual shape is read in one pass
// over a validated document; anything else (a failure, the positional form, "-0", nesting near the depth
// limit) is handed to the strict reader, which decides.
std::expected<std::vector<KopiaSnapshot>, KopiaCatalogueReadFailure> kopia_catalogue_from_text(std::string_view text);

// The same; when the string's spare capacity holds the fast reader's padding (64 bytes), its buffer is read
// where it lies rather than copied first.
std::expected<std::vector<KopiaSnapshot>, KopiaCatalogueReadFailure>
kopia_catalogue_from_text_in_place(const std::string& text);

} // namespace hoardline
