/*
 * Helpers for UTF-8 text that may hold invalid bytes: trimming, counting, checking, repairing,
 * shortening and hexadecimal output. Trimming, counting, checking and repairing walk the text
 * through decode_utf8, which moves the position on by at least one byte, so their loops end on
 * malformed input too. Lower-casing and shortening look at single bytes instead. No state is kept
 * between calls.
 */
#include "common/text.hpp"

namespace hoardline {

bool is_unicode_white_space(char32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        // U+2000 to U+200A are all spaces; U+200B, the zero-width space, lies just outside and
        // does not count.
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The caller must pass pos < text.size(), since the first byte is read unchecked. Each error path
// moves on by one byte only, so a valid character right after a broken sequence is still found: E2
// 41 gives U+FFFD, then 'A'.
char32_t decode_utf8(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char c = byte(pos);
    std::size_t len = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (c < 0x80) {
        ++pos;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        len = 2;
        cp = c & 0x1F;
        min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        len = 3;
        cp = c & 0x0F;
        min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        len = 4;
        cp = c & 0x07;
        min = 0x10000;
    } else {
        ++pos;
        return 0xFFFD;
    }
    if (pos + len > text.size()) {
        ++pos;
        return 0xFFFD;
    }
    for (std::size_t i = 1; i < len; ++i) {
        unsigned char cc = byte(pos + i);
        if ((cc & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses overlong forms, values past the last code point and surrogates. C0 80 decodes to 0,
    // below the minimum of 0x80 for two bytes, so it is an error and not a NUL.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return 0xFFFD;
    }
    pos += len;
    return cp;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        char32_t cp = decode_utf8(text, next);
        // A lone invalid byte decodes as U+FFFD, which is not white space, so it stops the trim.
        if (!is_unicode_white_space(cp)) {
            break;
        }
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) {
            --start;
        }
        std::size_t probe = start;
        char32_t cp = decode_utf8(text, probe);
        // The code point must end exactly at end. For a space followed by a stray 0x80, start
        // steps back to the space, but decoding stops one byte short, so the stray byte is kept
        // and the trim ends.
        if (probe != end || !is_unicode_white_space(cp)) {
            break;
        }
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

std::string normalize_email(std::string_view email) {
    return ascii_lowercase(trim_unicode(email));
}

std::size_t utf16_length(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t cp = decode_utf8(text, pos);
        // Code points from U+10000 up take a surrogate pair in UTF-16.
        units += cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t before = pos;
        char32_t cp = decode_utf8(text, pos);
        // A U+FFFD really written in the text takes three bytes, EF BF BD, while a decoding error
        // consumes one; this tells them apart.
        if (cp == 0xFFFD && !(pos - before == 3 && text.substr(before, 3) == "\xEF\xBF\xBD")) {
            return false;
        }
    }
    return true;
}

std::string to_valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t before = pos;
        char32_t cp = decode_utf8(text, pos);
        std::string_view piece = text.substr(before, pos - before);
        // Valid pieces are copied byte for byte. A replacement is three bytes long for one bad
        // byte, so the result can outgrow the reserved size.
        out += (cp == 0xFFFD && piece != "\xEF\xBF\xBD") ? std::string_view("\xEF\xBF\xBD") : piece;
    }
    return out;
}

std::string bounded_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    // The limit applies to the kept text, and the note comes on top of it. With limit 5, four
    // ASCII letters and a three-byte character (7 bytes) are cut at 4, and the note says 3 more
    // bytes.
    std::size_t cut = limit;
    // Never inside a UTF-8 sequence: back to the lead byte of the character the limit falls in.
    while (cut > 0 && limit - cut < 3 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut)) + "\u2026 [" + std::to_string(text.size() - cut) + " more bytes cut]";
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(DIGITS[b >> 4]);
        out.push_back(DIGITS[b & 0x0f]);
    }
    return out;
}

} // namespace hoardline
