#include "common/json_writer.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace hoardline {
namespace {

// Shortest round-trip digits (std::to_chars; nlohmann's Grisu2 is not always shortest) laid out as
// JavaScript does, with ".0" added to integral values so the token stays a float.
void append_double(double number, std::string& out) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    char buffer[64];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view scientific(buffer, static_cast<std::size_t>(written.ptr - buffer));
    if (scientific.starts_with('-')) {
        out += '-';
        scientific.remove_prefix(1);
    }
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e)) {
        if (c != '.') {
            digits += c;
        }
    }
    std::string_view exponent_text = scientific.substr(e + 1);
    if (exponent_text.starts_with('+')) {
        exponent_text.remove_prefix(1);
    }
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int count = static_cast<int>(digits.size());
    const int point = exponent + 1; // digits before the decimal point
    if (exponent < -6 || exponent > 20) {
        out += digits[0];
        if (count > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += exponent < 0 ? "e-" : "e+";
        out += std::to_string(std::abs(exponent));
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    } else if (point > 0) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point));
    } else {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    }
}

void append_string(std::string_view text, std::string& out) {
    if (json_string_is_plain(text)) {
        out += '"';
        out += text;
        out += '"';
        return;
    }
    // nlohmann's escaping; bytes that are not UTF-8 become U+FFFD instead of an exception.
    out += JsonValue(std::string(text)).dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

template <typename Json> void append_value(const Json& value, std::string& out) {
    if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) {
                out += ',';
            }
            first = false;
            append_string(key, out);
            out += ':';
            append_value(member, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) {
                out += ',';
            }
            first = false;
            append_value(element, out);
        }
        out += ']';
    } else if (value.is_number_float()) {
        append_double(value.template get<double>(), out);
    } else {
        out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
    }
}

} // namespace

bool json_string_is_plain(std::string_view text) {
    // Eight bytes at a time: the texts are short and almost always plain. Each test below is nonzero exactly
    // when some byte of the word matches it (a borrow only spreads upwards from a byte that already matched).
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGHS = 0x8080808080808080ULL;
    const auto has_zero = [](std::uint64_t word) { return (word - ONES) & ~word & HIGHS; };
    const auto escaped = [&](std::uint64_t word) {
        return ((word - 0x20 * ONES) & ~word & HIGHS) | (word & HIGHS) | has_zero(word ^ (0x7F * ONES)) |
               has_zero(word ^ ('"' * ONES)) | has_zero(word ^ ('\\' * ONES));
    };
    std::uint64_t found = 0;
    std::size_t at = 0;
    for (; at + sizeof(std::uint64_t) <= text.size(); at += sizeof(std::uint64_t)) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        found |= escaped(word);
    }
    // The last few bytes, with a plain letter in the rest of the word.
    if (at < text.size()) {
        std::uint64_t tail = 'a' * ONES;
        std::memcpy(&tail, text.data() + at, text.size() - at);
        found |= escaped(tail);
    }
    return found == 0;
}

std::string write_json(const JsonValue& value) {
    std::string out;
    append_value(value, out);
    return out;
}

std::string write_json(const GenericJson& value) {
    std::string out;
    append_value(value, out);
    return out;
}

void append_json(const GenericJson& value, std::string& out) {
    append_value(value, out);
}

void append_json_string(std::string_view text, std::string& out) {
    append_string(text, out);
}

RecordWriter& RecordWriter::extras(const GenericJson& extras) {
    if (!extras.is_object()) {
        return *this;
    }
    for (const auto& [key, member] : extras.items()) {
        object_.emplace(key, JsonValue(member));
    }
    return *this;
}

} // namespace hoardline
