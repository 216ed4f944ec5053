/*
 * Makes tokens, identifiers and time texts. The random helpers all draw from random_bytes, and
 * jwt_shaped_token joins three base64url pieces with dots, which that alphabet does not contain,
 * so the pieces can be split again.
 */
#include "fake_service/token_text.hpp"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <openssl/rand.h>

namespace hoardline::fake {

std::string base64url(std::string_view bytes) {
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    // The unpadded length rounded up: 16 bytes give (64 + 2) / 3 = 22 characters.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (unsigned char byte : bytes) {
        buffer = (buffer << 8) | byte;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += ALPHABET[(buffer >> bits) & 0x3F];
        }
    }
    // Two or four bits can be left over; they are filled with zeros on the right. The single byte
    // 0xFF gives "_" for its first six bits and "w" for the last two (binary 110000, index 48).
    if (bits > 0) {
        out += ALPHABET[(buffer << (6 - bits)) & 0x3F];
    }
    return out;
}

std::string random_bytes(std::size_t count) {
    std::string bytes(count, '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
        std::fputs("fake_service: random generator failed\n", stderr);
        std::abort();
    }
    return bytes;
}

std::string random_uuid() {
    std::string bytes = random_bytes(16);
    // The version goes into the high half of byte 6 and the variant into the top two bits of byte
    // 8, so the third group starts with 4 and the fourth with 8, 9, a or b.
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);
    static constexpr std::string_view HEX = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        auto byte = static_cast<unsigned char>(bytes[i]);
        text += HEX[byte >> 4];
        text += HEX[byte & 0x0F];
    }
    return text;
}

std::string random_text(std::size_t length, std::string_view alphabet) {
    std::string bytes = random_bytes(length);
    std::string text;
    text.reserve(length);
    for (unsigned char byte : bytes) {
        // The alphabet must not be empty, since its size is the divisor.
        text += alphabet[byte % alphabet.size()];
    }
    return text;
}

std::string jwt_shaped_token(const nlohmann::ordered_json& claims) {
    static const std::string HEADER = base64url(R"({"alg":"none","typ":"JWT"})");
    return HEADER + "." + base64url(claims.dump()) + "." + base64url(random_bytes(16));
}

std::string rfc3339_utc(std::int64_t unix_seconds) {
    std::time_t time = static_cast<std::time_t>(unix_seconds);
    std::tm parts{};
    // The parts are in UTC, which is why the offset can be fixed text: 0 gives
    // 1970-01-01T00:00:00+00:00.
    gmtime_r(&time, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S+00:00", &parts);
    return text;
}

} // namespace hoardline::fake
