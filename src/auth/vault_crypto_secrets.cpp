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
    if (bytes.size() != SIZE) {
        return std::nullopt;
    }
    return VaultKey(bytes.first<SIZE>());
}

bool operator==(const VaultKey& a, const VaultKey& b) {
    return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), VaultKey::SIZE) == 0;
}

SecretBytes SecretBytes::adopt(std::vector<std::uint8_t>&& bytes) {
    SecretBytes out;
    out.bytes_ = std::move(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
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

// Wiping the whole capacity also clears what a short string left in its inline buffer.
SecretText::SecretText(std::string&& text) : text_(std::move(text)) {
    OPENSSL_cleanse(text.data(), text.capacity());
}

SecretText& SecretText::operator=(SecretText other) noexcept {
    text_.swap(other.text_);
    return *this;
}

SecretText::~SecretText() {
    OPENSSL_cleanse(text_.data(), text_.capacity());
}

} // namespace hoardline
