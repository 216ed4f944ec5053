/*
 * Turns a reply body into valid UTF-8 text, whatever charset it came in. decode_body_text asks
 * content_type_charset for the name, converts through iconv when that names something other than
 * UTF-8, and passes the result through valid_utf8. A charset iconv cannot open skips the
 * conversion, so the caller gets text rather than an error in every case.
 */
#include "api/reply_text.hpp"

#include "common/text.hpp"

#include <cerrno>
#include <iconv.h>

namespace hoardline {
namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

std::string valid_utf8(std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        return std::string(bytes);
    }
    std::string out;
    out.reserve(bytes.size());
    // Progress depends on decode_utf8 moving `pos` past what it read. Each malformed piece becomes
    // one U+FFFD, while well-formed pieces are copied byte for byte.
    for (std::size_t pos = 0; pos < bytes.size();) {
        const std::size_t start = pos;
        const char32_t cp = decode_utf8(bytes, pos);
        const std::string_view piece = bytes.substr(start, pos - start);
        out += (cp == U'\uFFFD' && piece != REPLACEMENT) ? REPLACEMENT : piece;
    }
    return out;
}

// Expects a lower-cased name, as content_type_charset returns it. Empty means that no charset was
// given and counts as UTF-8.
bool names_utf8(std::string_view charset) {
    return charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "unicode-1-1-utf-8";
}

// Owns one iconv handle and closes it once, which is why copying is deleted. Check usable() before
// convert(), which passes the handle on unchecked.
class Converter {
public:
    explicit Converter(const std::string& charset) : handle_(iconv_open("UTF-8", charset.c_str())) {}
    ~Converter() {
        if (usable()) {
            iconv_close(handle_);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // iconv_open's failure value is the address -1.
    bool usable() const { return handle_ != reinterpret_cast<iconv_t>(-1); } // NOLINT(performance-no-int-to-ptr)

    std::string convert(std::string_view bytes) {
        std::string out;
        char buffer[4096];
        // iconv's interface takes a non-const input pointer but never writes through it.
        char* in = const_cast<char*>(bytes.data());
        std::size_t in_left = bytes.size();
        while (in_left > 0) {
            char* to = buffer;
            std::size_t to_left = sizeof(buffer);
            const std::size_t done = iconv(handle_, &in, &in_left, &to, &to_left);
            out.append(buffer, static_cast<std::size_t>(to - buffer));
            // E2BIG only means that the 4096-byte buffer is full. iconv has already moved `in` and
            // `in_left` past what it converted, so the next turn resumes there with an empty
            // buffer.
            if (done != static_cast<std::size_t>(-1) || errno == E2BIG) {
                continue;
            }
            out += REPLACEMENT;
            if (errno == EINVAL) {
                break; // an incomplete sequence at the end
            }
            // Steps over one byte that does not decode; without this the next turn would stop at
            // the same byte forever.
            ++in;
            --in_left;
        }
        return out;
    }

private:
    iconv_t handle_;
};

} // namespace

std::string content_type_charset(std::string_view content_type) {
    std::size_t at = content_type.find(';');
    while (at != std::string_view::npos) {
        std::string_view parameter = content_type.substr(at + 1);
        const std::size_t next = parameter.find(';');
        parameter = parameter.substr(0, next);
        // `next` counts from the character after the current semicolon, so it is shifted back to
        // an index in the whole value. In "a/b;x=1;charset=y", `at` is 3 and `next` is 3, giving
        // 7, the second semicolon. This must be done before the `continue` below.
        at = next == std::string_view::npos ? next : at + 1 + next;
        while (!parameter.empty() && (parameter.front() == ' ' || parameter.front() == '\t')) {
            parameter.remove_prefix(1);
        }
        const std::size_t equals = parameter.find('=');
        if (equals == std::string_view::npos || ascii_lowercase(parameter.substr(0, equals)) != "charset") {
            continue;
        }
        std::string_view value = parameter.substr(equals + 1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
            value.remove_suffix(1);
        }
        // The size check keeps a lone quote from counting as a pair, where size minus 2 would wrap
        // around.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            value = value.substr(1, value.size() - 2);
        }
        return ascii_lowercase(value);
    }
    return {};
}

std::string decode_body_text(std::string_view body, std::string_view content_type) {
    const std::string charset = content_type_charset(content_type);
    if (!names_utf8(charset)) {
        Converter converter(charset);
        if (converter.usable()) {
            return valid_utf8(converter.convert(body));
        }
    }
    return valid_utf8(body);
}

} // namespace hoardline
