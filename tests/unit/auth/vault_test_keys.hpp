#pragma once

#include "auth/vault_crypto_secrets.hpp"

#include <array>
#include <cstdint>

namespace hoardline::testing_support {

// A key whose bytes are start, start + 1, ... so that tests can tell keys apart at a glance.
inline VaultKey counting_key(std::uint8_t start) {
    std::array<std::uint8_t, VaultKey::SIZE> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(start + i);
    }
    return VaultKey(bytes);
}

} // namespace hoardline::testing_support
