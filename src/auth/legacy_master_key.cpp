/*
 * Seals a vault key under a password into one colon-separated text, and opens such a text again.
 * Both directions derive the wrapping key from the password and the salt, and salt and nonce
 * travel in the text, so a reader has to supply only the password. Reading checks the field count,
 * the hexadecimal and the lengths of salt and nonce before the costly Argon2id step, so a
 * malformed text fails early.
 */
#include "auth/legacy_master_key.hpp"

#include "auth/vault_crypto_primitives.hpp"

#include <array>
#include <fmt/format.h>
#include <vector>

namespace hoardline {
namespace {

// Empty fields are kept: "a::b" gives "a", "" and "b", and an empty text gives one empty field. A
// surplus colon therefore shows up in the caller's count. The views point into the text, which
// must outlive them.
std::vector<std::string_view> split_fields(std::string_view text) {
    std::vector<std::string_view> fields;
    for (std::size_t start = 0;;) {
        std::size_t colon = text.find(':', start);
        fields.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
        if (colon == std::string_view::npos) {
            return fields;
        }
        start = colon + 1;
    }
}

} // namespace

Result<std::string> encrypt_legacy_master_key(const VaultKey& master_key, std::string_view password) {
    // Salt and nonce are drawn anew on each call, so the same key and password give a different
    // text every time. AES-GCM must not see a nonce twice under one key.
    std::array<std::uint8_t, ARGON2_SALT_BYTES> salt{};
    if (auto st = random_bytes(salt); !st) {
        return fail(st.error());
    }
    auto key = argon2id_vault_key(password, salt);
    if (!key) {
        return fail(key.error());
    }
    std::array<std::uint8_t, AES_GCM_NONCE_BYTES> nonce{};
    if (auto st = random_bytes(nonce); !st) {
        return fail(st.error());
    }
    auto sealed = aes_gcm_seal(*key, nonce, master_key.bytes(), {});
    if (!sealed) {
        return fail(sealed.error());
    }
    return fmt::format("{}:{}:{}", lower_hex(salt), lower_hex(nonce), lower_hex(*sealed));
}

Result<VaultKey> decrypt_legacy_master_key(std::string_view text, std::string_view password) {
    std::vector<std::string_view> fields = split_fields(text);
    if (fields.size() != 3) {
        return fail("Invalid legacy encrypted master key format");
    }
    auto salt = decode_hex(fields[0]);
    if (!salt) {
        return fail(std::move(salt.error()).context("Bad legacy salt"));
    }
    auto nonce = decode_hex(fields[1]);
    if (!nonce) {
        return fail(std::move(nonce.error()).context("Bad legacy nonce"));
    }
    // The nonce must have its exact length, while the salt further down only has to reach a
    // minimum.
    if (nonce->size() != AES_GCM_NONCE_BYTES) {
        return fail("Invalid legacy nonce length");
    }
    auto ciphertext = decode_hex(fields[2]);
    if (!ciphertext) {
        return fail(std::move(ciphertext.error()).context("Bad legacy ciphertext"));
    }
    // A salt too short for Argon2id can only come from a damaged text; it reads as a bad salt.
    if (salt->size() < ARGON2_MIN_SALT_BYTES) {
        return fail(Error::format("The salt holds {} bytes, fewer than {}", salt->size(), ARGON2_MIN_SALT_BYTES)
                        .context("Bad legacy salt"));
    }
    auto key = argon2id_vault_key(password, salt->bytes());
    if (!key) {
        return fail(key.error());
    }
    // A wrong password is noticed only here: it derives another key, under which the GCM tag does
    // not match.
    return aes_gcm_open_key(*key, nonce->bytes(), ciphertext->bytes(), {},
                            "The vault password did not unlock this legacy vault",
                            "Decrypted master key has wrong length");
}

} // namespace hoardline
