/*
 * Converts bytes to unpadded base64url text and back, moving bits through an accumulator in which
 * pending counts those not yet used. Decoding is strict, so a text it accepts is exactly what
 * encoding the resulting bytes would give.
 */
#include "common/base64url.hpp"

#include <array>

namespace hoardline {
namespace {

constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr int NOT_IN_ALPHABET = -1;

constexpr std::array<int, 256> make_decoding_table() {
    std::array<int, 256> table{};
    table.fill(NOT_IN_ALPHABET);
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
        // Indexed by the unsigned byte value, since a plain char may be negative.
        table[static_cast<unsigned char>(ALPHABET[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr std::array<int, 256> DECODING = make_decoding_table();

} // namespace

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::uint32_t bits = 0;
    int pending = 0;
    for (std::uint8_t byte : bytes) {
        // Spent bits fall off the top of the 32; at most 12 are still needed.
        bits = (bits << 8) | byte;
        pending += 8;
        while (pending >= 6) {
            pending -= 6;
            out += ALPHABET[(bits >> pending) & 0x3F];
        }
    }
    // Leftover bits are filled with zeros on the right: the byte 255 gives 63, then its last two
    // bits give 48, so the text is _w.
    if (pending > 0) {
        out += ALPHABET[(bits << (6 - pending)) & 0x3F];
    }
    return out;
}

std::string base64url_encode(std::string_view bytes) {
    return base64url_encode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text) {
    // One character past a group of four carries 6 bits, too few for a byte.
    if (text.size() % 4 == 1) {
        return fail("invalid base64url length");
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int pending = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int sextet = DECODING[static_cast<unsigned char>(text[i])];
        if (sextet == NOT_IN_ALPHABET) {
            return failf("invalid base64url character at offset {}", i);
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(sextet);
        pending += 6;
        if (pending >= 8) {
            pending -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> pending) & 0xFF));
        }
    }
    // Only one text may stand for a byte string: the bits past the last byte must be zero.
    if (pending > 0 && (bits & ((1U << pending) - 1)) != 0) {
        // The text _x leaves 0001 over and is refused, where _w leaves 0000 and decodes to 255.
        return fail("invalid base64url: trailing bits are not zero");
    }
    return out;
}

} // namespace hoardline
