#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"
#include "common/json_traits.hpp"

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

// Strict reading of JSON values into typed fields. Failure texts name the kind of value met and the
// kind expected ("invalid type: string, expected u32") and never repeat what the input held.
namespace hoardline {

// "null", "boolean", "integer", "floating point", "string", "sequence" or "map".
std::string_view json_type_name(const JsonValue& value);

// "invalid type: {type of value}, expected {expected}".
Error json_invalid_type(const JsonValue& value, std::string_view expected);

namespace json_detail {

Status read_text(const JsonValue& value, std::string& out);
Status read_bool(const JsonValue& value, bool& out);
Status read_unsigned(const JsonValue& value, std::uint64_t max, std::string_view name, std::uint64_t& out);
Status read_signed(const JsonValue& value, std::int64_t min, std::int64_t max, std::string_view name,
                   std::int64_t& out);
Status read_float(const JsonValue& value, double& out);
Status expect_array(const JsonValue& value);
GenericJson to_generic(const JsonValue& value);

// An optional (null gives none) or a list (a JSON array) around a reader of the inner type.
template <typename T, typename ReadInner> Status read_shaped(const JsonValue& value, T& out, ReadInner&& read_inner) {
    if constexpr (IsOptional<T>::value) {
        if (value.is_null()) {
            out.reset();
            return {};
        }
        typename T::value_type inner{};
        if (Status read = read_inner(value, inner); !read) {
            return read;
        }
        out = std::move(inner);
        return {};
    } else {
        if (Status read = expect_array(value); !read) {
            return read;
        }
        T items;
        items.reserve(value.size());
        for (const JsonValue& element : value) {
            typename T::value_type item{};
            if (Status read = read_inner(element, item); !read) {
                return read;
            }
            items.push_back(std::move(item));
        }
        out = std::move(items);
        return {};
    }
}

template <typename T> constexpr std::string_view integer_name() {
    constexpr bool SIGNED = std::is_signed_v<T>;
    switch (sizeof(T)) {
    case 1:
        return SIGNED ? "i8" : "u8";
    case 2:
        return SIGNED ? "i16" : "u16";
    case 4:
        return SIGNED ? "i32" : "u32";
    default:
        return SIGNED ? "i64" : "u64";
    }
}

} // namespace json_detail

// Reads one value strictly by the type of `out`:
//   std::string   a JSON string only
//   bool          true or false only
//   integers      an integral token inside the type's range (never 1.0, 1e3 or "7"; no negative for unsigned)
//   double        any JSON number
//   std::optional null gives none, anything else is read as the inner type
//   std::vector   a JSON array, each element read as the element type
//   GenericJson   any value (objects sorted by key); JsonValue any value as given
template <typename T> Status read_json(const JsonValue& value, T& out) {
    using namespace json_detail;
    if constexpr (std::is_same_v<T, std::string>) {
        return read_text(value, out);
    } else if constexpr (std::is_same_v<T, bool>) {
        return read_bool(value, out);
    } else if constexpr (std::is_integral_v<T>) {
        if constexpr (std::is_signed_v<T>) {
            std::int64_t wide = 0;
            Status read = read_signed(value, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(),
                                      integer_name<T>(), wide);
            if (read) {
                out = static_cast<T>(wide);
            }
            return read;
        } else {
            std::uint64_t wide = 0;
            Status read = read_unsigned(value, std::numeric_limits<T>::max(), integer_name<T>(), wide);
            if (read) {
                out = static_cast<T>(wide);
            }
            return read;
        }
    } else if constexpr (std::is_same_v<T, double>) {
        return read_float(value, out);
    } else if constexpr (std::is_same_v<T, GenericJson>) {
        out = to_generic(value);
        return {};
    } else if constexpr (std::is_same_v<T, JsonValue>) {
        out = value;
        return {};
    } else if constexpr (IsOptional<T>::value || IsVector<T>::value) {
        return read_shaped(value, out,
                           [](const JsonValue& inner, auto& inner_out) { return read_json(inner, inner_out); });
    } else {
        static_assert(ALWAYS_FALSE<T>, "no built-in JSON reading for this type; pass a reader function");
    }
}

// Reads with a reader function `Result<U>(const JsonValue&)`, typically a record's own reader. `out` is a
// U, a std::optional<U> (null gives none) or a std::vector<U> (a JSON array, each element read by it).
template <typename T, typename Fn> Status read_json(const JsonValue& value, T& out, Fn&& read_one) {
    using Produced = typename std::invoke_result_t<Fn&, const JsonValue&>::value_type;
    if constexpr (std::is_same_v<Produced, T>) {
        auto read = std::invoke(read_one, value);
        if (!read) {
            return fail(std::move(read.error()));
        }
        out = std::move(*read);
        return {};
    } else if constexpr (json_detail::IsOptional<T>::value || json_detail::IsVector<T>::value) {
        return json_detail::read_shaped(value, out, [&read_one](const JsonValue& inner, auto& inner_out) {
            return read_json(inner, inner_out, read_one);
        });
    } else {
        static_assert(json_detail::ALWAYS_FALSE<T>, "the reader function does not produce this type");
    }
}

template <typename T> Result<T> read_json_as(const JsonValue& value) {
    T out{};
    if (Status read = read_json(value, out); !read) {
        return fail(std::move(read.error()));
    }
    return out;
}

// Parses a whole text strictly and hands the value to a reader, e.g.
// `return read_json_text(body, login_response_from_value);`.
template <typename Fn>
auto read_json_text(std::string_view text, Fn&& from_value) -> std::invoke_result_t<Fn&, const JsonValue&> {
    Result<JsonValue> value = parse_json(text);
    if (!value) {
        return fail(std::move(value.error()));
    }
    return std::invoke(from_value, std::as_const(*value));
}

// Whether a record also reads the positional form (a JSON array of its fields in field order).
enum class RecordForms { ObjectOrArray, ObjectOnly };

// Whether the positional form may end before an optional field (it then reads as none), or must hold
// the element (null for none).
enum class InArray { MayBeMissing, Required };

// Reads one record written once for both forms. Call the field methods in field order, then finish():
//
//     LoginResponse r;
//     RecordReader in(value, "LoginResponse");
//     in.required("token", r.token);
//     in.optional("refreshToken", r.refresh_token, InArray::Required);
//     in.defaulted("masterKeyRequiresOriginalPassword", r.requires_original_password, false);
//     return in.finish(std::move(r));
//
// Object form: keys match exactly; a default only when the key is absent (null is a wrong type); an
// optional key null or absent is none; unknown keys are skipped or taken by extras(). The first failure in
// field order wins over a missing key; the first absent required key in field order is the one named.
// Positional form: the elements are the fields in order; too few fails with
// "invalid length N, expected struct X with M elements", too many with "... expected fewer elements in array".
// The reader refers to `value`, which must outlive it.
class RecordReader {
public:
    RecordReader(const JsonValue& value, std::string_view record_name, RecordForms forms = RecordForms::ObjectOrArray);

    template <typename T> RecordReader& required(std::string_view key, T& out) {
        static_assert(!json_detail::IsOptional<T>::value, "an optional field is read with optional()");
        if (const JsonValue* found = next(key, Presence::Required)) {
            note(read_json(*found, out));
        }
        return *this;
    }
    template <typename T, typename Fn> RecordReader& required(std::string_view key, T& out, Fn&& read_one) {
        static_assert(!json_detail::IsOptional<T>::value, "an optional field is read with optional()");
        if (const JsonValue* found = next(key, Presence::Required)) {
            note(read_json(*found, out, read_one));
        }
        return *this;
    }

    template <typename T>
    RecordReader& optional(std::string_view key, std::optional<T>& out, InArray in_array = InArray::MayBeMissing) {
        out.reset();
        if (const JsonValue* found = next(key, presence_of(in_array))) {
            note(read_json(*found, out));
        }
        return *this;
    }
    template <typename T, typename Fn>
    RecordReader& optional(std::string_view key, std::optional<T>& out, Fn&& read_one,
                           InArray in_array = InArray::MayBeMissing) {
        out.reset();
        if (const JsonValue* found = next(key, presence_of(in_array))) {
            note(read_json(*found, out, read_one));
        }
        return *this;
    }

    // Absent key (or element past the end of the positional form) takes the fallback; null is read as
    // the field's type, so it fails unless the type is optional or generic.
    template <typename T, typename D> RecordReader& defaulted(std::string_view key, T& out, D&& fallback) {
        if (const JsonValue* found = next(key, Presence::Optional)) {
            note(read_json(*found, out));
        } else {
            out = std::forward<D>(fallback);
        }
        return *this;
    }
    template <typename T, typename D, typename Fn>
    RecordReader& defaulted(std::string_view key, T& out, D&& fallback, Fn&& read_one) {
        if (const JsonValue* found = next(key, Presence::Optional)) {
            note(read_json(*found, out, read_one));
        } else {
            out = std::forward<D>(fallback);
        }
        return *this;
    }

    // The members of the object form whose keys no field method named, in ascending byte order of their
    // keys. Call it after the last field; the positional form has none.
    RecordReader& extras(GenericJson& out);

    // The first failure, if any.
    Status status() const;

    template <typename T> Result<std::remove_cvref_t<T>> finish(T&& record) const {
        if (Status done = status(); !done) {
            return fail(done.error());
        }
        return std::forward<T>(record);
    }

private:
    enum class Presence { Required, Optional, Positioned };

    static Presence presence_of(InArray in_array) {
        return in_array == InArray::Required ? Presence::Positioned : Presence::Optional;
    }
    // The value of the next field, or null when it is absent or reading has already failed.
    const JsonValue* next(std::string_view key, Presence presence);
    void note(Status read);

    const JsonValue& value_;
    std::string record_name_;
    bool positional_ = false;
    std::size_t fields_ = 0;
    bool too_short_ = false;
    std::optional<Error> error_;
    std::optional<std::string> missing_;
    std::vector<std::string> known_keys_;
};

} // namespace hoardline
