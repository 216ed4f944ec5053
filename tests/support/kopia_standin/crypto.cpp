/*
 * Wraps OpenSSL for hashing, random identifiers and password verification, with binary results
 * given as lowercase hex. A Sha256 object owns one digest context: update may be called many
 * times, then final_hex once. key_verifier derives a key from the password and returns only a MAC
 * made with it, which callers can compare through equal_in_constant_time.
 */
#include "support/kopia_standin/crypto.hpp"

#include <array>
#include <cstdio>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <vector>

namespace hoardline::kopia_standin {
namespace {

// Writes the high half of each byte first, so 0xaf becomes "af" and the text is twice as long as
// the data.
std::string to_hex(const unsigned char* data, std::size_t size) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(DIGITS[data[i] >> 4]);
        text.push_back(DIGITS[data[i] & 0x0f]);
    }
    return text;
}

} // namespace

// OpenSSL failing here means the process cannot work at all; that is a bug or an exhausted machine.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is unavailable");
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(ctx_, data, size);
}

// Finishes the digest, so neither update nor a second final_hex may follow on the same object. The
// buffer has room for OpenSSL's largest digest; size says how much SHA-256 filled.
std::string Sha256::final_hex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_DigestFinal_ex(ctx_, digest.data(), &size);
    return to_hex(digest.data(), size);
}

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.final_hex();
}

// The argument counts bytes, not characters: 16 gives a text of 32.
std::string random_hex(std::size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(buffer.size())) != 1) {
        throw std::runtime_error("no random bytes");
    }
    return to_hex(buffer.data(), buffer.size());
}

std::string key_verifier(std::string_view password, std::string_view salt_hex, unsigned iterations,
                         std::string_view unique_id) {
    std::array<unsigned char, 32> key{};
    // The salt goes in as its hex characters, not decoded to bytes. Decoding it, or changing the
    // iterations or the message prefix below, would give a different verifier and no longer match
    // stored ones.
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                      reinterpret_cast<const unsigned char*>(salt_hex.data()), static_cast<int>(salt_hex.size()),
                      static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()), key.data());
    std::string message = "repository-key-verifier:" + std::string(unique_id);
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_size = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac.data(), &mac_size);
    // Wipes the derived key in a way the compiler may not drop, unlike a plain memset on a dying
    // array.
    OPENSSL_cleanse(key.data(), key.size());
    return to_hex(mac.data(), mac_size);
}

bool equal_in_constant_time(std::string_view a, std::string_view b) {
    // Sizes are compared first because CRYPTO_memcmp reads the same length from both. A length
    // mismatch returns early; for equal lengths the time does not show where the texts differ.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// Wants exactly the given length and refuses uppercase digits, matching what to_hex produces.
bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) {
        return false;
    }
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace hoardline::kopia_standin
