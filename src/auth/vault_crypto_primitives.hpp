#pragma once

#include "auth/vault_crypto_secrets.hpp"
#include "common/error.hpp"
#include "common/text.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

inline constexpr std::size_t AES_GCM_NONCE_BYTES = 12;
inline constexpr std::size_t AES_GCM_TAG_BYTES = 16;
inline constexpr std::size_t ARGON2_SALT_BYTES = 16;
inline constexpr std::size_t ARGON2_MIN_SALT_BYTES = 8; // the reference library's lower bound

// Bytes of a text, for the calls below.
inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Fills the buffer from OpenSSL's cryptographically secure generator.
Status random_bytes(std::span<std::uint8_t> out);
Result<VaultKey> random_vault_key();

// SHA-256 over the parts, one after the other.
std::array<std::uint8_t, 32> sha256(std::initializer_list<std::span<const std::uint8_t>> parts);
VaultKey hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// AES-256-GCM: the ciphertext followed by the 16-byte tag.
Result<std::vector<std::uint8_t>> aes_gcm_seal(const VaultKey& key, std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> plaintext,
                                               std::span<const std::uint8_t> associated_data);
// None when the ciphertext, tag, nonce or associated data does not authenticate under the key.
Result<std::optional<SecretBytes>> aes_gcm_open(const VaultKey& key, std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> ciphertext_and_tag,
                                                std::span<const std::uint8_t> associated_data);

// Opens a sealed 32-byte key. A ciphertext that does not authenticate fails with `not_accepted`; a
// plaintext of another length with "`wrong_length`: {byte count}".
Result<VaultKey> aes_gcm_open_key(const VaultKey& key, std::span<const std::uint8_t> nonce,
                                  std::span<const std::uint8_t> ciphertext_and_tag,
                                  std::span<const std::uint8_t> associated_data, std::string_view not_accepted,
                                  std::string_view wrong_length);

// Argon2id version 0x13, 19456 KiB, 2 passes, 1 lane, 32-byte output, no secret and no associated data:
// the one derivation every password slot and legacy text uses. Salts under 8 bytes are refused.
Result<VaultKey> argon2id_vault_key(std::string_view password, std::span<const std::uint8_t> salt);

// An even number of hexadecimal digits in either case.
Result<SecretBytes> decode_hex(std::string_view text);

} // namespace hoardline
