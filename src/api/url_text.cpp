/*
 * Percent-encodes text byte by byte for two places in a URL, a form value and a path segment. Both
 * encoders share the ASCII test and the %XX writer, and differ in the bytes they keep and in how
 * they write a blank.
 */
#include "api/url_text.hpp"

namespace hoardline {
namespace {

constexpr std::string_view HEX = "0123456789ABCDEF";

bool is_ascii_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The high four bits pick the first digit and the low four the second: 0x2F gives %2F. The
// unsigned type keeps the index within 0 to 15 for bytes above 0x7F.
void append_percent(std::string& out, unsigned char c) {
    out += '%';
    out += HEX[c >> 4];
    out += HEX[c & 0x0F];
}

} // namespace

std::string form_urlencode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

std::string encode_path_segment(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const bool dots_only = text == "." || text == "..";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!dots_only && (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')) {
            out += ch;
        } else {
            append_percent(out, c);
        }
    }
    return out;
}

} // namespace hoardline
