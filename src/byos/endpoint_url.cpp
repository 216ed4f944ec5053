/*
 * Splits an endpoint text into scheme, login, host, port, path, query and fragment by the rules of
 * the web's URL standard, and joins them again. parse_endpoint_url cleans the text and cuts it
 * from the outside in: scheme, fragment, query, then the authority and the path. The host goes to
 * parse_host, which reads it as a bracketed IPv6 address, an opaque text or a domain that may turn
 * out to be an IPv4 address. Equal endpoints written differently, in letter case, default port or
 * number form, thus come out alike. parse_vault_endpoint adds a stricter second reading for plain
 * web addresses.
 */
#include "byos/endpoint_url.hpp"

#include "common/connect_url.hpp"
#include "common/text.hpp"

#include <array>
#include <cstdint>
#include <fmt/format.h>
#include <vector>

namespace hoardline {
namespace {

// Schemes listed here are read differently from others: a backslash counts as a slash, the host is
// decoded and lowercased, and a port equal to default_port is dropped. "file" has no default port
// and is refused any port at all.
struct SpecialScheme {
    std::string_view name;
    std::optional<std::uint16_t> default_port;
};

constexpr std::array<SpecialScheme, 6> SPECIAL_SCHEMES{
    {{"ftp", 21}, {"file", std::nullopt}, {"http", 80}, {"https", 443}, {"ws", 80}, {"wss", 443}}};

// The comparison is exact, so the scheme must already be lowercase. The pointer leads into the
// constant table and stays valid; null means an ordinary scheme.
const SpecialScheme* special_scheme(std::string_view scheme) {
    for (const SpecialScheme& special : SPECIAL_SCHEMES) {
        if (special.name == scheme) {
            return &special;
        }
    }
    return nullptr;
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Needs a character that is_hex_digit accepts. The 0x20 bit folds capitals into small letters: 'B'
// (0x42) becomes 'b' (0x62), which gives 1 + 10 = 11.
int hex_digit_value(char c) {
    if (is_digit(c)) {
        return c - '0';
    }
    return (c | 0x20) - 'a' + 10;
}

Error invalid(std::string_view why) {
    return Error(std::string(why));
}

// Leading and trailing C0 controls and spaces go, and every tab and line break inside.
std::string cleaned_input(std::string_view input) {
    std::size_t begin = 0;
    std::size_t end = input.size();
    // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
    // be trimmed like control characters.
    while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) {
        ++begin;
    }
    while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) {
        --end;
    }
    std::string out;
    for (char c : input.substr(begin, end - begin)) {
        if (c != '\t' && c != '\n' && c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

// A "%" without two hex digits after it stays as it is. One pass only: "%2541" becomes "%41" and
// not "A".
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
            out.push_back(static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2])));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

bool is_forbidden_host_code_point(char c) {
    // The length is given because the list starts with a zero byte; read as a plain C string it
    // would be empty.
    static constexpr std::string_view FORBIDDEN{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return FORBIDDEN.find(c) != std::string_view::npos;
}

// Runs on the decoded domain, where a "%" that is still there comes from a broken or doubly
// encoded escape.
bool is_forbidden_domain_code_point(char c) {
    auto byte = static_cast<unsigned char>(c);
    return is_forbidden_host_code_point(c) || byte <= 0x1F || c == '%' || byte == 0x7F;
}

// One IPv4 part: decimal, "0x" hexadecimal or "0" octal; none when it is no number.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) {
        return std::nullopt;
    }
    int radix = 10;
    // The radix prefix needs two characters, so "0" alone is decimal zero, "010" is 8 and "08" is
    // no number. A bare "0x" leaves no digits and counts as 0.
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = -1;
        if (radix == 16 && is_hex_digit(c)) {
            digit = hex_digit_value(c);
        } else if (is_digit(c) && c - '0' < radix) {
            digit = c - '0';
        }
        if (digit < 0) {
            return std::nullopt;
        }
        value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
        // The cap lies near 2^40, above the largest limit of 2^32 in parse_ipv4, so a capped value
        // is still refused there, and one more digit at radix 16 fits in 64 bits.
        if (value > 0xFFFFFFFFULL * 256) {
            value = 0xFFFFFFFFULL * 256; // already too large for any part; keep it from wrapping
        }
    }
    return value;
}

// The result has at least one part, so callers may use back() at once; a closing dot adds an empty
// last part. The parts are views into the text, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) {
            return parts;
        }
        start = dot + 1;
    }
}

// Decides whether a domain has to be an IPv4 address, by its last part and ignoring one closing
// dot.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty()) {
        if (parts.size() == 1) {
            return false;
        }
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) {
        return true;
    }
    return ipv4_number(last).has_value();
}

// Takes one to four parts; every part but the last is one byte, and the last fills all the bytes
// that are left.
Result<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) {
        parts.pop_back();
    }
    if (parts.size() > 4) {
        return fail(invalid("IPv4 address with too many parts"));
    }
    std::vector<std::uint64_t> numbers;
    for (std::string_view part : parts) {
        auto number = ipv4_number(part);
        if (!number) {
            return fail(invalid("IPv4 address part is not a number"));
        }
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) {
            return fail(invalid("IPv4 address part out of range"));
        }
    }
    // With n parts the last one covers 5 - n bytes: 2^32 for a single part, 2^24 for two, 256 for
    // four. The 64-bit one is needed for the shift by 32.
    const std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit) {
        return fail(invalid("IPv4 address out of range"));
    }
    // For "127.1" the sum starts at 1 and adds 127 shifted by 24, which is written as 127.0.0.1.
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        address += numbers[i] << (8 * (3 - i));
    }
    return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                       address & 0xFF);
}

// Reads the text between the brackets. `piece` is the next slot to write and `compress` the slot
// right after the "::"; slots never written keep their zero, and the closing step moves the pieces
// behind the "::" to the end.
Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    // Reading past the end gives a zero byte, so looking ahead needs no bounds check; end() tells
    // that apart from a real zero byte in the input.
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
    auto end = [&] { return p >= input.size(); };
    if (at(p) == ':') {
        if (at(p + 1) != ':') {
            return fail(invalid("IPv6 address starts with a single colon"));
        }
        p += 2;
        compress = ++piece;
    }
    while (!end()) {
        if (piece == 8) {
            return fail(invalid("IPv6 address with too many pieces"));
        }
        // The colon after a piece is consumed further down, so one found here is the second of a
        // "::".
        if (at(p) == ':') {
            if (compress) {
                return fail(invalid("IPv6 address compressed twice"));
            }
            ++p;
            compress = ++piece;
            continue;
        }
        // Four hex digits at most; a fifth stops at the invalid character check below.
        std::uint32_t value = 0;
        std::size_t length = 0;
        while (length < 4 && !end() && is_hex_digit(at(p))) {
            value = value * 16 + static_cast<std::uint32_t>(hex_digit_value(at(p)));
            ++p;
            ++length;
        }
        // A dot shows that the digits just read start an IPv4 tail. They are given back and read
        // again as decimal, and since the tail fills two pieces, at most six may come before it.
        if (at(p) == '.' && !end()) {
            if (length == 0 || piece > 6) {
                return fail(invalid("IPv6 address with a misplaced IPv4 part"));
            }
            p -= length;
            int numbers_seen = 0;
            while (!end()) {
                std::optional<std::uint32_t> part;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return fail(invalid("IPv6 address with a broken IPv4 part"));
                    }
                }
                if (end() || !is_digit(at(p))) {
                    return fail(invalid("IPv6 address with a broken IPv4 part"));
                }
                while (!end() && is_digit(at(p))) {
                    auto digit = static_cast<std::uint32_t>(at(p) - '0');
                    if (!part) {
                        // An empty `part` means that no digit was seen yet, which lets "0" pass
                        // while "01" is refused.
                        part = digit;
                    } else if (*part == 0) {
                        return fail(invalid("IPv6 address with a leading zero in its IPv4 part"));
                    } else {
                        part = *part * 10 + digit;
                    }
                    if (*part > 255) {
                        return fail(invalid("IPv6 address with an IPv4 part out of range"));
                    }
                    ++p;
                }
                // Two numbers share a piece: 192 and 168 give 192 * 256 + 168 = 0xC0A8. The slot
                // therefore moves on only after the second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *part);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) {
                    ++piece;
                }
            }
            if (numbers_seen != 4) {
                return fail(invalid("IPv6 address with a short IPv4 part"));
            }
            break;
        }
        if (at(p) == ':' && !end()) {
            ++p;
            // "1:" ends here, while "1::" does not, because its second colon is still ahead and is
            // taken at the top of the loop.
            if (end()) {
                return fail(invalid("IPv6 address ends with a colon"));
            }
        } else if (!end()) {
            return fail(invalid("IPv6 address with an invalid character"));
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // For "1::2" the pieces are 1, 0, 2 with compress 2 and piece 3: one swap moves the 2 from
        // slot 2 to slot 7 and leaves zeros between.
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail(invalid("IPv6 address too short"));
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    // Starting at 1 keeps a single zero from being shortened, and the strict comparison below
    // keeps the first of two equally long runs.
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t run = 0;
        while (i + run < 8 && address[i + run] == 0) {
            ++run;
        }
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run == 0 ? 1 : run;
    }
    std::string out = "[";
    bool ignore_zero = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore_zero && address[i] == 0) {
            continue;
        }
        ignore_zero = false;
        if (compress == i) {
            // A piece before the run has already written its own colon, so one more completes the
            // "::"; at the start both are needed.
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        out += fmt::format("{:x}", address[i]);
        if (i != 7) {
            out += ':';
        }
    }
    return out + "]";
}

Result<std::string> parse_host(std::string_view input, bool special) {
    if (!input.empty() && input.front() == '[') {
        // A lone "[" also fails here, so both brackets exist when they are cut off.
        if (input.back() != ']') {
            return fail(invalid("unclosed IPv6 address"));
        }
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) {
            return fail(std::move(address.error()));
        }
        return serialize_ipv6(*address);
    }
    // For other schemes the host is kept as written: no decoding, no lowercasing and no reading as
    // IPv4.
    if (!special) {
        for (char c : input) {
            if (is_forbidden_host_code_point(c) && c != '%') {
                return fail(invalid("forbidden host code point"));
            }
        }
        return std::string(input);
    }
    // Decoding comes before the checks, so an escape can't carry a forbidden character through:
    // "a%2Fb" becomes "a/b" and is refused.
    std::string domain = percent_decode(input);
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return fail(invalid("international domain names are not supported for endpoints"));
        }
    }
    domain = ascii_lowercase(domain);
    if (domain.empty()) {
        return fail(invalid("empty host"));
    }
    for (char c : domain) {
        if (is_forbidden_domain_code_point(c)) {
            return fail(invalid("forbidden domain code point"));
        }
    }
    if (ends_in_a_number(domain)) {
        return parse_ipv4(domain);
    }
    return domain;
}

bool is_slash(char c, bool special) {
    return c == '/' || (special && c == '\\');
}

bool is_single_dot(std::string_view segment) {
    return segment == "." || ascii_lowercase(segment) == "%2e";
}

// Dots count in their encoded form too, so "%2E%2e" climbs a folder just as ".." does.
bool is_double_dot(std::string_view segment) {
    std::string lower = ascii_lowercase(segment);
    return lower == ".." || lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

// The path from its first character after the authority up to "?", "#" or the end, dot segments resolved.
std::string parse_path(std::string_view rest, bool special) {
    std::vector<std::string> segments;
    std::size_t p = 0;
    // The first slash is skipped because each segment gets its own slash on output. Special
    // schemes go on without one, so an empty rest gives "/".
    if (!rest.empty() && is_slash(rest[0], special)) {
        p = 1;
    } else if (!special) {
        return "";
    }
    std::string buffer;
    for (;; ++p) {
        // The end acts as a last separator, so the final segment takes the same path as the
        // others.
        const bool at_end = p >= rest.size();
        const char c = at_end ? '\0' : rest[p];
        if (at_end || is_slash(c, special)) {
            const bool slash = !at_end;
            if (is_double_dot(buffer)) {
                // With nothing left to remove, ".." is dropped and the path stays at the root.
                if (!segments.empty()) {
                    segments.pop_back();
                }
                // A dot segment at the end leaves a closing slash: "/a/.." gives "/" and "/a/."
                // gives "/a/", while "/a/../b" gives "/b".
                if (!slash) {
                    segments.emplace_back();
                }
            } else if (is_single_dot(buffer)) {
                if (!slash) {
                    segments.emplace_back();
                }
            } else {
                segments.push_back(buffer);
            }
            buffer.clear();
            if (at_end) {
                break;
            }
            continue;
        }
        buffer.push_back(c);
    }
    std::string out;
    for (const std::string& segment : segments) {
        out += "/" + segment;
    }
    return out;
}

} // namespace

std::string EndpointUrl::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (!username.empty() || !password.empty()) {
            out += username;
            if (!password.empty()) {
                out += ":" + password;
            }
            out += "@";
        }
        out += *host;
        if (port) {
            out += ":" + std::to_string(*port);
        }
    }
    out += path;
    if (query) {
        out += "?" + *query;
    }
    if (fragment) {
        out += "#" + *fragment;
    }
    return out;
}

Result<EndpointUrl> parse_endpoint_url(std::string_view raw) {
    // The views below point into this cleaned copy, so it must live until the parts have been
    // copied into the result.
    const std::string input = cleaned_input(raw);
    std::string_view text(input);
    EndpointUrl url;

    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) {
        return fail(invalid("missing scheme"));
    }
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return fail(invalid("invalid scheme"));
        }
    }
    // Lowercased before the lookup in the scheme table, which knows only small letters.
    url.scheme = ascii_lowercase(text.substr(0, colon));
    text.remove_prefix(colon + 1);

    // The fragment and the query end the URL wherever they start.
    if (std::size_t hash = text.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(text.substr(hash + 1));
        text = text.substr(0, hash);
    }
    if (std::size_t question = text.find('?'); question != std::string_view::npos) {
        url.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }

    const SpecialScheme* special = special_scheme(url.scheme);
    const bool has_authority = special != nullptr ? true : text.starts_with("//");
    if (!has_authority) {
        url.path = std::string(text); // an opaque path or a path without host
        return url;
    }
    if (special != nullptr && url.scheme != "file") {
        while (!text.empty() && is_slash(text.front(), true)) {
            text.remove_prefix(1);
        }
    } else if (text.starts_with("//") ||
               (special != nullptr && text.size() >= 2 && is_slash(text[0], true) && is_slash(text[1], true))) {
        text.remove_prefix(2);
    } else {
        // Only "file" without two slashes gets here: "file:/a" has an empty host and the path
        // "/a".
        url.host = "";
        url.path = parse_path(text, special != nullptr);
        return url;
    }

    std::size_t authority_end = 0;
    while (authority_end < text.size() && !is_slash(text[authority_end], special != nullptr)) {
        ++authority_end;
    }
    std::string_view authority = text.substr(0, authority_end);
    std::string_view rest = text.substr(authority_end);

    // The last "@" ends the login, so earlier ones belong to it; inside the login the first colon
    // splits, so a password may contain more colons.
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        if (authority.empty()) {
            return fail(invalid("missing host after the login"));
        }
        std::size_t split = userinfo.find(':');
        url.username = std::string(userinfo.substr(0, split));
        if (split != std::string_view::npos) {
            url.password = std::string(userinfo.substr(split + 1));
        }
    }

    // Colons inside brackets belong to an IPv6 address: in "[::1]:9000" the port starts at the
    // colon after the "]".
    std::size_t port_colon = std::string_view::npos;
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
        if (authority[i] == '[') {
            in_brackets = true;
        } else if (authority[i] == ']') {
            in_brackets = false;
        } else if (authority[i] == ':' && !in_brackets) {
            port_colon = i;
            break;
        }
    }
    std::string_view host_text = authority.substr(0, port_colon);
    // "file" and schemes outside the table may have an empty host; the web, ftp and socket schemes
    // may not.
    if (host_text.empty() && (special != nullptr && url.scheme != "file")) {
        return fail(invalid("missing host"));
    }
    if (port_colon != std::string_view::npos) {
        if (url.scheme == "file") {
            return fail(invalid("a file URL has no port"));
        }
        std::string_view port_text = authority.substr(port_colon + 1);
        if (port_text.find_first_not_of("0123456789") != std::string_view::npos) {
            return fail(invalid("invalid port"));
        }
        // A colon without digits after it counts as no port.
        if (!port_text.empty()) {
            std::uint32_t port = 0;
            for (char c : port_text) {
                port = port * 10 + static_cast<std::uint32_t>(c - '0');
                // Checked after each digit, so a long run of digits is refused before the 32-bit
                // value can wrap.
                if (port > 65535) {
                    return fail(invalid("port out of range"));
                }
            }
            if (special == nullptr || special->default_port != port) {
                url.port = static_cast<std::uint16_t>(port);
            }
        }
    }
    if (host_text.empty()) {
        url.host = "";
    } else {
        auto host = parse_host(host_text, special != nullptr);
        if (!host) {
            return fail(std::move(host.error()));
        }
        // For "file", "localhost" means this machine and is stored as the empty host.
        url.host = url.scheme == "file" && *host == "localhost" ? "" : std::move(*host);
    }
    url.path = parse_path(rest, special != nullptr);
    if (special != nullptr && url.path.empty()) {
        url.path = "/";
    }
    return url;
}

Result<EndpointUrl> parse_vault_endpoint(std::string_view input) {
    Result<EndpointUrl> url = parse_endpoint_url(input);
    // What the standard reads as a web URL of a host alone must read so strictly too; other shapes are the
    // caller's to refuse.
    if (url && (url->scheme == "http" || url->scheme == "https") && url->path == "/" && !url->query && !url->fragment &&
        url->username.empty() && url->password.empty()) {
        // The strict reading gets the input as given, not the cleaned copy, and only its refusal
        // counts: on success the first result is returned. A URL with a login, path, query or
        // other scheme skips this check, so success here does not mean a plain web address.
        if (Result<ConnectUrl> strict = parse_connect_url(input, UrlExtent::HostOnly, "The endpoint"); !strict) {
            return fail(std::move(strict.error()));
        }
    }
    return url;
}

} // namespace hoardline
