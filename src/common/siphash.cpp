/*
 * Hashes a byte span to 64 bits by mixing it into four words of state. Full 8-byte blocks are
 * assembled low byte first, whatever the host's byte order, and cost one round each. A closing
 * block is mixed in even for empty input, then three final rounds run before the words are folded
 * together.
 */
#include "common/siphash.hpp"

#include <bit>

namespace hoardline {
namespace {

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ULL;
    std::uint64_t v1 = 0x646f72616e646f6dULL;
    std::uint64_t v2 = 0x6c7967656e657261ULL;
    std::uint64_t v3 = 0x7465646279746573ULL;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void compress(std::uint64_t block) {
        v3 ^= block;
        round();
        v0 ^= block;
    }
};

} // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) {
    SipState state;
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t block = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            block |= std::uint64_t{bytes[at + i]} << (8 * i);
        }
        state.compress(block);
    }
    // The top byte is the length modulo 256, with up to 7 leftover bytes below it: for 10 bytes,
    // bytes 8 and 9 fill the low 16 bits under a top byte of 10.
    std::uint64_t last = std::uint64_t{bytes.size() & 0xff} << 56;
    for (std::size_t i = whole; i < bytes.size(); ++i) {
        last |= std::uint64_t{bytes[i]} << (8 * (i - whole));
    }
    state.compress(last);
    state.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i) {
        state.round();
    }
    return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

} // namespace hoardline
