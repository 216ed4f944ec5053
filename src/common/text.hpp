#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace hoardline {

// True for the code points Unicode calls White_Space.
bool is_unicode_white_space(char32_t cp);

// Removes leading and trailing Unicode White_Space from UTF-8 text. Bytes that are not valid
// UTF-8 are never white space and are kept.
std::string_view trim_unicode(std::string_view text);

// ASCII A-Z to a-z; every other byte (non-ASCII letters included) unchanged.
std::string ascii_lowercase(std::string_view text);

// Trimmed, ASCII lower-cased e-mail: the base of every owner key.
std::string normalize_email(std::string_view email);

// Length in UTF-16 code units of UTF-8 text (an invalid byte counts as one unit, as its replacement would).
std::size_t utf16_length(std::string_view text);

// Decodes one UTF-8 code point at text[pos]; on invalid input returns U+FFFD and consumes one byte.
char32_t decode_utf8(std::string_view text, std::size_t& pos);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// How much of an outside text (a service's reply, a tool's output, a file name) is logged or carried in an error.
inline constexpr std::size_t OUTSIDE_TEXT_LIMIT = 4096;

// Outside text as it may be logged or carried in an error: whole when it fits in `limit` bytes, else its first
// bytes up to a character boundary and a note of how much was cut.
std::string bounded_text(std::string_view text, std::size_t limit = OUTSIDE_TEXT_LIMIT);

// Two lower-case hexadecimal digits per byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);

} // namespace hoardline
