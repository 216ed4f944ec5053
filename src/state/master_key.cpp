/*
 * Stores a fixed-size key inline in an array, so copying and moving both copy the bytes, and a
 * move differs only in clearing its source afterwards.
 */
#include "state/master_key.hpp"

#include <algorithm>
#include <openssl/crypto.h>

namespace hoardline {

MasterKey::MasterKey(std::span<const std::uint8_t, SIZE> bytes) noexcept {
    std::ranges::copy(bytes, bytes_.begin());
}

MasterKey::MasterKey(const MasterKey& other) noexcept : bytes_(other.bytes_) {}

MasterKey::MasterKey(MasterKey&& other) noexcept : bytes_(other.bytes_) {
    other.wipe();
}

MasterKey& MasterKey::operator=(const MasterKey& other) noexcept {
    bytes_ = other.bytes_;
    return *this;
}

MasterKey& MasterKey::operator=(MasterKey&& other) noexcept {
    // Without this check a self-move would wipe the only copy of the key.
    if (this != &other) {
        bytes_ = other.bytes_;
        other.wipe();
    }
    return *this;
}

MasterKey::~MasterKey() {
    wipe();
}

bool operator==(const MasterKey& a, const MasterKey& b) noexcept {
    // Constant time, so a comparison never tells how many leading bytes matched.
    return CRYPTO_memcmp(a.bytes_.data(), b.bytes_.data(), MasterKey::SIZE) == 0;
}

void MasterKey::wipe() noexcept {
    // Unlike a plain memset, this call is not optimized away when the bytes are about to die.
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

} // namespace hoardline
