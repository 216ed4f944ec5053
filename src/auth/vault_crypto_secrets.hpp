#pragma once

#include "common/secret_memory.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

// A 32-byte key (master key, recovery key, wrapping key), wiped when destroyed.
class VaultKey {
public:
    static constexpr std::size_t SIZE = 32;

    VaultKey() = default;
    // The caller guarantees SIZE bytes; see from_bytes for unchecked input.
    explicit VaultKey(std::span<const std::uint8_t, SIZE> bytes);
    VaultKey(const VaultKey&) = default;
    VaultKey& operator=(const VaultKey&) = default;
    ~VaultKey();

    // None when the input is not exactly SIZE bytes.
    static std::optional<VaultKey> from_bytes(std::span<const std::uint8_t> bytes);

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return SIZE; }
    std::span<const std::uint8_t, SIZE> bytes() const { return bytes_; }

    // Constant-time comparison.
    friend bool operator==(const VaultKey& a, const VaultKey& b);

private:
    std::array<std::uint8_t, SIZE> bytes_{};
};

// Secret bytes of a size fixed at construction (decrypted plaintext, decoded key text), wiped when
// destroyed. The buffer never grows, so no unwiped copy is left behind by a reallocation; it lives in pages
// kept out of core dumps.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : bytes_(size) {}
    explicit SecretBytes(std::span<const std::uint8_t> bytes) : bytes_(bytes.begin(), bytes.end()) {}
    // Takes the vector's buffer over and wipes whatever the vector kept.
    static SecretBytes adopt(std::vector<std::uint8_t>&& bytes);
    SecretBytes(const SecretBytes& other) : bytes_(other.bytes_) {}
    SecretBytes(SecretBytes&&) noexcept = default;
    SecretBytes& operator=(SecretBytes other) noexcept;
    ~SecretBytes();

    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t, SecretAllocator<std::uint8_t>> bytes_;
};

} // namespace hoardline
