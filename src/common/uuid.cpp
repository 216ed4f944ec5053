/*
 * Makes random version 4 UUIDs from the kernel's random source and checks the text form of UUIDs.
 * new_uuid_v4 fills 16 bytes through os_random_bytes, sets the fixed bits and writes them as 36
 * lower-case characters, a form is_lowercase_uuid accepts. A failed read is passed on, so no UUID
 * is made from a partly filled buffer.
 */
#include "common/uuid.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/random.h>

namespace hoardline {

Status os_random_bytes(void* buffer, std::size_t size) {
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t filled = 0;
    while (filled < size) {
        // One call may deliver fewer bytes than asked for, so the loop continues after those
        // already filled.
        ssize_t n = getrandom(out + filled, size - filled, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return failf("Failed to read random bytes: {}", std::strerror(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::string> new_uuid_v4() {
    std::array<unsigned char, 16> b{};
    if (auto st = os_random_bytes(b.data(), b.size()); !st) {
        return fail(st.error());
    }
    // The version goes into the high half of byte 6 and the variant into the top two bits of byte
    // 8: FF becomes 4F and BF.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out += '-';
        }
        out += HEX[b[i] >> 4];
        out += HEX[b[i] & 0x0F];
    }
    return out;
}

bool is_lowercase_uuid(std::string_view text) {
    if (text.size() != 36) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // Only the shape is checked, not the version or variant bits.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') {
                return false;
            }
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace hoardline
