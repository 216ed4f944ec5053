#pragma once

#include "common/error.hpp"

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace hoardline {

// A parsed or built JSON value; objects keep their keys in the order they were given.
// Numbers keep their token kind: integral tokens are integers, a fraction or exponent makes a float.
using JsonValue = nlohmann::ordered_json;

// A generic JSON value whose objects keep their keys in ascending byte order, as peers receive them.
using GenericJson = nlohmann::json;

// Containers nested deeper than this are refused, so hostile input cannot exhaust memory or time.
inline constexpr std::size_t JSON_MAX_DEPTH = 128;

// The one strict parser for records, command arguments and service replies: exactly one JSON value
// with only white space around it, valid UTF-8, no key twice in any object, at most JSON_MAX_DEPTH
// levels. Failure texts carry the reason and "at line L column C", never a piece of the input.
Result<JsonValue> parse_json(std::string_view text);

} // namespace hoardline
