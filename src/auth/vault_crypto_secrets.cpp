/*
 * Copies, compares and wipes key material, using OPENSSL_cleanse because a plain memset before
 * destruction may be optimised away.
 */
#include "auth/vault_crypto_secrets.hpp"

#include <algorithm>
#include <openssl/crypto.h>

namespace hoardline {

VaultKey::VaultKey(std::span<const std::uint8_t, SIZE> bytes) {
    std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

VaultKey::~VaultKey() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

std::optional<VaultKey> VaultKey::from_bytes(std::span<const std::uint8_t> bytes) {
    // Taking a fixed-size span from a shorter one is undefined behaviour, so the length is checked
    // first.
    if (bytes.size() != SIZE) {
        return std::nullopt;
    }
    return VaultKey(bytes.first<SIZE>());
}

bool operator==(const VaultKey& a, const VaultKey& b) {
    return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), VaultKey::SIZE) == 0;
}

SecretBytes SecretBytes::adopt(std::vector<std::uint8_t>&& bytes) {
    SecretBytes out{std::span<const std::uint8_t>(bytes)};
    // Covers the whole capacity, because bytes from an earlier, longer content may remain past the
    // current size.
    OPENSSL_cleanse(bytes.data(), bytes.capacity());
    bytes.clear();
    return out;
}

SecretBytes& SecretBytes::operator=(SecretBytes other) noexcept {
    // The old buffer leaves with `other` and is wiped there.
    bytes_.swap(other.bytes_);
    return *this;
}

SecretBytes::~SecretBytes() {
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

} // namespace hoardline
