#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace hoardline {

// The JSON values Kopia prints one after another (one object per snapshot source), each read with the
// strict parser. Only JSON white space may stand between and around them; anything else fails.
Result<std::vector<JsonValue>> parse_json_sequence(std::string_view text);

// What can be read of such a sequence when it may be cut short: the values up to the first one that does not
// read, and that one's error (none when the whole text read).
struct JsonSequenceRead {
    std::vector<JsonValue> values;
    std::optional<Error> error;
};
JsonSequenceRead read_json_sequence(std::string_view text);

} // namespace hoardline
