#pragma once

#include "common/json_parser.hpp"
#include "common/json_traits.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace hoardline {

// Compact JSON text (no white space). Objects are written in the order the value holds their keys, so a
// JsonValue keeps field order and a GenericJson comes out sorted. Floats are the shortest text that reads
// back to the same double and always carry a fraction or exponent (1.0, 0.3, 1e+21); NaN and infinities
// are written as null. Bytes that are not UTF-8 inside strings are written as U+FFFD, so writing never fails.
std::string write_json(const JsonValue& value);
std::string write_json(const GenericJson& value);

// The same forms appended to `out`, for writers that build one long text in a single buffer.
void append_json(const GenericJson& value, std::string& out);
void append_json_string(std::string_view text, std::string& out);
// Printable ASCII other than the quote and the backslash: a text written between quotes as it is.
bool json_string_is_plain(std::string_view text);

// A JSON value of a plain field value: texts, booleans, integers, doubles, std::optional (none is null),
// std::vector (an array), JsonValue and GenericJson (kept as they are, a GenericJson sorted).
template <typename T> JsonValue to_json_value(const T& value) {
    if constexpr (std::is_same_v<T, JsonValue>) {
        return value;
    } else if constexpr (std::is_same_v<T, GenericJson>) { // NOLINT(bugprone-branch-clone): another T each
        return JsonValue(value);
    } else if constexpr (json_detail::IsOptional<T>::value) {
        return value ? to_json_value(*value) : JsonValue(nullptr);
    } else if constexpr (json_detail::IsVector<T>::value) {
        JsonValue items = JsonValue::array();
        for (const auto& item : value) {
            items.push_back(to_json_value(item));
        }
        return items;
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return JsonValue(std::string(std::string_view(value)));
    } else if constexpr (std::is_arithmetic_v<T>) {
        return JsonValue(value);
    } else {
        static_assert(json_detail::ALWAYS_FALSE<T>, "no built-in JSON form for this type; build a JsonValue");
    }
}

// The same for values written by `to_value` (typically a record's own writer): a U, a std::optional<U>
// (none is null) or a std::vector<U> (an array).
template <typename T, typename Fn> JsonValue to_json_value(const T& value, Fn&& to_value) {
    if constexpr (std::is_invocable_v<Fn&, const T&>) {
        return to_value(value);
    } else if constexpr (json_detail::IsOptional<T>::value) {
        return value ? to_json_value(*value, to_value) : JsonValue(nullptr);
    } else if constexpr (json_detail::IsVector<T>::value) {
        JsonValue items = JsonValue::array();
        for (const auto& item : value) {
            items.push_back(to_json_value(item, to_value));
        }
        return items;
    } else {
        static_assert(json_detail::ALWAYS_FALSE<T>, "the writer function does not take this type");
    }
}

// Builds one record's object with its keys in field order:
//
//     RecordWriter out;
//     out.field("email", s.email).field("refresh_token", s.refresh_token);   // none is written as null
//     out.field_if_set("salt", slot.salt);                                  // none is left out
//     out.field("slots", envelope.slots, master_key_slot_to_value);          // records by their own writer
//     out.extras(slot.extra);
//     return out.text();
class RecordWriter {
public:
    template <typename T> RecordWriter& field(std::string_view key, const T& value) {
        object_[std::string(key)] = to_json_value(value);
        return *this;
    }
    template <typename T> RecordWriter& field_if_set(std::string_view key, const std::optional<T>& value) {
        if (value) {
            field(key, *value);
        }
        return *this;
    }
    template <typename T, typename Fn> RecordWriter& field(std::string_view key, const T& value, Fn&& to_value) {
        object_[std::string(key)] = to_json_value(value, to_value);
        return *this;
    }
    template <typename T, typename Fn>
    RecordWriter& field_if_set(std::string_view key, const std::optional<T>& value, Fn&& to_value) {
        if (value) {
            field(key, *value, to_value);
        }
        return *this;
    }
    // Kept keys after the record's own, in ascending byte order; a key the record already wrote stays as written.
    RecordWriter& extras(const GenericJson& extras);

    const JsonValue& value() const& { return object_; }
    JsonValue value() && { return std::move(object_); }
    std::string text() const { return write_json(object_); }

private:
    JsonValue object_ = JsonValue::object();
};

} // namespace hoardline
