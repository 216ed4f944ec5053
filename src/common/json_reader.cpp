/*
 * Turns parsed JSON values into typed fields, reporting failures as returned values rather than
 * exceptions. The scalar readers check the kind and range of a value and write their output only
 * on success. RecordReader applies them to a whole record: next() finds the value for each field,
 * note() keeps the first read failure, and status() gives the verdict once the fields have been
 * visited. The field calls share a running count and the list of requested keys, so their order
 * decides array positions, error texts and what extras() collects.
 */
#include "common/json_reader.hpp"

#include <algorithm>

namespace hoardline {

std::string_view json_type_name(const JsonValue& value) {
    switch (value.type()) {
    case JsonValue::value_t::null:
        return "null";
    case JsonValue::value_t::boolean:
        return "boolean";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
        return "integer";
    case JsonValue::value_t::number_float:
        return "floating point";
    case JsonValue::value_t::string:
        return "string";
    case JsonValue::value_t::array:
        return "sequence";
    case JsonValue::value_t::object:
        return "map";
    case JsonValue::value_t::binary:
        return "bytes";
    case JsonValue::value_t::discarded:
        return "discarded value";
    }
    return "unknown value";
}

Error json_invalid_type(const JsonValue& value, std::string_view expected) {
    return Error::format("invalid type: {}, expected {}", json_type_name(value), expected);
}

namespace json_detail {

Status read_text(const JsonValue& value, std::string& out) {
    if (!value.is_string()) {
        return fail(json_invalid_type(value, "a string"));
    }
    out = value.get_ref<const std::string&>();
    return {};
}

Status read_bool(const JsonValue& value, bool& out) {
    if (!value.is_boolean()) {
        return fail(json_invalid_type(value, "a boolean"));
    }
    out = value.get<bool>();
    return {};
}

// The unsigned test comes first because is_number_integer() is also true for unsigned values. With
// max 255, 256 fails as out of range and -1 as negative, while 1.0 is an invalid type.
Status read_unsigned(const JsonValue& value, std::uint64_t max, std::string_view name, std::uint64_t& out) {
    std::uint64_t number = 0;
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
    } else if (value.is_number_integer()) {
        const auto signed_number = value.get<std::int64_t>();
        if (signed_number < 0) {
            return failf("invalid value: negative integer, expected {}", name);
        }
        number = static_cast<std::uint64_t>(signed_number);
    } else {
        return fail(json_invalid_type(value, name));
    }
    if (number > max) {
        return failf("invalid value: integer out of range, expected {}", name);
    }
    out = number;
    return {};
}

Status read_signed(const JsonValue& value, std::int64_t min, std::int64_t max, std::string_view name,
                   std::int64_t& out) {
    std::int64_t number = 0;
    if (value.is_number_unsigned()) {
        const auto unsigned_number = value.get<std::uint64_t>();
        // Compared while still unsigned: 2^63 cast first would turn negative and could pass the
        // upper bound. This needs max to be non-negative.
        if (unsigned_number > static_cast<std::uint64_t>(max)) {
            return failf("invalid value: integer out of range, expected {}", name);
        }
        number = static_cast<std::int64_t>(unsigned_number);
    } else if (value.is_number_integer()) {
        number = value.get<std::int64_t>();
    } else {
        return fail(json_invalid_type(value, name));
    }
    if (number < min || number > max) {
        return failf("invalid value: integer out of range, expected {}", name);
    }
    out = number;
    return {};
}

Status read_float(const JsonValue& value, double& out) {
    if (!value.is_number()) {
        return fail(json_invalid_type(value, "f64"));
    }
    out = value.get<double>();
    return {};
}

Status expect_array(const JsonValue& value) {
    if (!value.is_array()) {
        return fail(json_invalid_type(value, "a sequence"));
    }
    return {};
}

GenericJson to_generic(const JsonValue& value) {
    return GenericJson(value);
}

} // namespace json_detail

// A value of the wrong kind is remembered, not reported here, so the chained field calls can still
// run; they find nothing, and status() returns this error.
RecordReader::RecordReader(const JsonValue& value, std::string_view record_name, RecordForms forms)
    : value_(value), record_name_(record_name) {
    if (value.is_object()) {
        return;
    }
    if (value.is_array() && forms == RecordForms::ObjectOrArray) {
        positional_ = true;
        return;
    }
    error_ = json_invalid_type(value, fmt::format("struct {}", record_name_));
}

const JsonValue* RecordReader::next(std::string_view key, Presence presence) {
    // Counted before any early return, since status() reports the full number of fields even when
    // reading stopped sooner.
    const std::size_t index = fields_++;
    if (!positional_) {
        known_keys_.emplace_back(key);
    }
    if (error_) {
        return nullptr;
    }
    if (positional_) {
        if (too_short_) {
            return nullptr;
        }
        if (index < value_.size()) {
            return &value_[index];
        }
        // A field that may be missing does not make the array short, but a later one that must be
        // there does. With one element and the fields required, optional, required, the third call
        // sets this and the text says length 1, expected 3 elements.
        too_short_ = presence != Presence::Optional;
        return nullptr;
    }
    if (const auto found = value_.find(key); found != value_.end()) {
        return &*found;
    }
    // Reading goes on after a missing key, so a later field of the wrong type can still set
    // error_, which status() reports first. Presence::Positioned counts as absent here without
    // failing.
    if (presence == Presence::Required && !missing_) {
        missing_ = std::string(key);
    }
    return nullptr;
}

void RecordReader::note(Status read) {
    if (!read && !error_) {
        error_ = std::move(read.error());
    }
}

RecordReader& RecordReader::extras(GenericJson& out) {
    // Cleared first, so the array form or a value of the wrong kind leaves an empty object rather
    // than old contents.
    out = GenericJson::object();
    if (positional_ || !value_.is_object()) {
        return *this;
    }
    for (const auto& [key, member] : value_.items()) {
        if (std::find(known_keys_.begin(), known_keys_.end(), key) == known_keys_.end()) {
            out[key] = json_detail::to_generic(member);
        }
    }
    return *this;
}

Status RecordReader::status() const {
    if (error_) {
        return fail(*error_);
    }
    if (positional_) {
        if (too_short_) {
            return failf("invalid length {}, expected struct {} with {} elements", value_.size(), record_name_,
                         fields_);
        }
        // Checked against the fields requested so far, so status() must follow the last field
        // call: three elements after two calls fail with length 3.
        if (value_.size() > fields_) {
            return failf("invalid length {}, expected fewer elements in array", value_.size());
        }
        return {};
    }
    if (missing_) {
        return failf("missing field `{}`", *missing_);
    }
    return {};
}

} // namespace hoardline
