/*
 * Wraps OpenSSL and Argon2 in calls that take spans and return results. Sealing and opening share
 * one context set-up, and both pass the associated data before the message. Keys and decrypted
 * bytes are written straight into types that wipe themselves, so early returns leave no plain copy
 * in those buffers. Failures of the random generator, AES-GCM and Argon2 come back as errors,
 * while the two hash functions throw instead.
 */
#include "auth/vault_crypto_primitives.hpp"

#include <algorithm>
#include <argon2.h>
#include <memory>
#include <new>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace hoardline {
namespace {

// These costs must agree with fixed_password_kdf_params, which is what gets stored in a password
// slot and compared on opening. Changing them here alone would derive a different key, and
// existing password slots would no longer open.
constexpr std::uint32_t ARGON2_MEMORY_KIB = 19456;
constexpr std::uint32_t ARGON2_PASSES = 2;
constexpr std::uint32_t ARGON2_LANES = 1;
// Stops the build if the header's lower bound and the Argon2 library's ever differ.
static_assert(ARGON2_MIN_SALT_BYTES == ARGON2_MIN_SALT_LENGTH);

// Frees the context on every path, including a set-up that fails halfway.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// One GCM context with key and nonce set; the caller has checked the nonce length.
CipherCtx gcm_context(const VaultKey& key, std::span<const std::uint8_t> nonce, int encrypt) {
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    // The order matters: the cipher is chosen first without a key, then the nonce length is set,
    // and only then are key and nonce loaded, since the nonce is read with the length known at
    // that moment.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) != 1 ||
        EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt) != 1) {
        return nullptr;
    }
    return ctx;
}

// A null output pointer tells OpenSSL that the input is associated data, not message. It has to
// run before the message is processed; empty data is skipped and counts as success.
bool add_associated_data(EVP_CIPHER_CTX* ctx, std::span<const std::uint8_t> associated_data) {
    int ignored = 0;
    return associated_data.empty() || EVP_CipherUpdate(ctx, nullptr, &ignored, associated_data.data(),
                                                       static_cast<int>(associated_data.size())) == 1;
}

// Gives 0 to 15 for a digit in either case, as 'c' - 'a' + 10 = 12 for 'c', and -1 for any other
// character.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

Status random_bytes(std::span<std::uint8_t> out) {
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        return fail("The secure random generator failed");
    }
    return {};
}

Result<VaultKey> random_vault_key() {
    VaultKey key;
    if (auto st = random_bytes({key.data(), key.size()}); !st) {
        return fail(st.error());
    }
    return key;
}

// No lengths or separators go between the parts, so "ab", "c" and "a", "bc" give the same digest.
// Callers that need to tell such inputs apart must use parts of fixed length, as vault_key_id does
// with its label and 32-byte key.
std::array<std::uint8_t, 32> sha256(std::initializer_list<std::span<const std::uint8_t>> parts) {
    std::array<std::uint8_t, 32> digest{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Digesting memory only fails when OpenSSL cannot allocate, which is fatal anyway.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    // After a first failure `ok` stays false and the remaining parts are skipped.
    for (auto part : parts) {
        ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
    }
    if (!ok || EVP_DigestFinal_ex(ctx.get(), digest.data(), nullptr) != 1) {
        throw std::bad_alloc();
    }
    return digest;
}

// The result is a VaultKey because it may serve as a wrapping key, as in offline_slot_key, and so
// is wiped when destroyed.
VaultKey hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message) {
    VaultKey out;
    unsigned int length = 0;
    if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(), out.data(),
             &length) == nullptr ||
        length != VaultKey::SIZE) {
        throw std::bad_alloc();
    }
    return out;
}

// A nonce must not be used twice with the same key, because GCM then loses both secrecy and
// authenticity. This function cannot notice a repeat; seal_vault_slot draws a new random nonce for
// each call.
Result<std::vector<std::uint8_t>> aes_gcm_seal(const VaultKey& key, std::span<const std::uint8_t> nonce,
                                               std::span<const std::uint8_t> plaintext,
                                               std::span<const std::uint8_t> associated_data) {
    if (nonce.size() != AES_GCM_NONCE_BYTES) {
        return fail("AES-GCM nonce must be 12 bytes");
    }
    CipherCtx ctx = gcm_context(key, nonce, 1);
    // GCM does not pad, so the ciphertext is as long as the plaintext and the tag starts right
    // after it: a 32-byte key gives 32 + 16 = 48 bytes.
    std::vector<std::uint8_t> out(plaintext.size() + AES_GCM_TAG_BYTES);
    int written = 0;
    int final_written = 0;
    // The tag can be read only after the final call, even though that call adds no bytes in GCM.
    if (!ctx || !add_associated_data(ctx.get(), associated_data) ||
        EVP_CipherUpdate(ctx.get(), out.data(), &written, plaintext.data(), static_cast<int>(plaintext.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final_written) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(AES_GCM_TAG_BYTES),
                            out.data() + plaintext.size()) != 1) {
        return fail("AES-GCM encryption failed");
    }
    return out;
}

// Three outcomes must be kept apart: an error for a wrong nonce length or a failing OpenSSL call,
// an empty optional for input that does not authenticate, and the plaintext.
Result<std::optional<SecretBytes>> aes_gcm_open(const VaultKey& key, std::span<const std::uint8_t> nonce,
                                                std::span<const std::uint8_t> ciphertext_and_tag,
                                                std::span<const std::uint8_t> associated_data) {
    if (nonce.size() != AES_GCM_NONCE_BYTES) {
        return fail("AES-GCM nonce must be 12 bytes");
    }
    // Input too short to hold a tag cannot authenticate, so it is reported like a wrong key. It
    // also keeps the subtraction below from wrapping around.
    if (ciphertext_and_tag.size() < AES_GCM_TAG_BYTES) {
        return std::optional<SecretBytes>();
    }
    const std::size_t length = ciphertext_and_tag.size() - AES_GCM_TAG_BYTES;
    CipherCtx ctx = gcm_context(key, nonce, 0);
    if (!ctx) {
        return fail("AES-GCM decryption failed");
    }
    SecretBytes plain(length);
    std::array<std::uint8_t, AES_GCM_TAG_BYTES> tag{};
    std::copy(ciphertext_and_tag.begin() + static_cast<std::ptrdiff_t>(length), ciphertext_and_tag.end(), tag.begin());
    int written = 0;
    // The expected tag must be set before the final call, which compares it.
    if (!add_associated_data(ctx.get(), associated_data) ||
        EVP_CipherUpdate(ctx.get(), plain.data(), &written, ciphertext_and_tag.data(), static_cast<int>(length)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag.size()), tag.data()) != 1) {
        return fail("AES-GCM decryption failed");
    }
    int final_written = 0;
    // Until this call succeeds, `plain` holds unverified bytes. On a mismatch it is dropped and
    // wiped without reaching the caller.
    if (EVP_CipherFinal_ex(ctx.get(), plain.data() + written, &final_written) != 1) {
        return std::optional<SecretBytes>();
    }
    return std::optional<SecretBytes>(std::move(plain));
}

Result<VaultKey> aes_gcm_open_key(const VaultKey& key, std::span<const std::uint8_t> nonce,
                                  std::span<const std::uint8_t> ciphertext_and_tag,
                                  std::span<const std::uint8_t> associated_data, std::string_view not_accepted,
                                  std::string_view wrong_length) {
    auto opened = aes_gcm_open(key, nonce, ciphertext_and_tag, associated_data);
    if (!opened) {
        return fail(opened.error());
    }
    // The outer result held no error, so an empty optional here means a wrong key or altered data.
    if (!*opened) {
        return fail(std::string(not_accepted));
    }
    auto opened_key = VaultKey::from_bytes((*opened)->bytes());
    if (!opened_key) {
        return failf("{}: {}", wrong_length, (*opened)->size());
    }
    return *opened_key;
}

Result<VaultKey> argon2id_vault_key(std::string_view password, std::span<const std::uint8_t> salt) {
    if (salt.size() < ARGON2_MIN_SALT_BYTES) {
        return failf("Argon2 salt must be at least {} bytes (received {})", ARGON2_MIN_SALT_BYTES, salt.size());
    }
    VaultKey key;
    // Zeroed fields mean no secret, no associated data and Argon2's own memory allocation.
    argon2_context ctx{};
    ctx.out = key.data();
    ctx.outlen = static_cast<std::uint32_t>(key.size());
    // Argon2 reads the password and salt only; it writes to them only with flags we do not set.
    ctx.pwd = const_cast<std::uint8_t*>(text_bytes(password).data());
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = const_cast<std::uint8_t*>(salt.data());
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = ARGON2_PASSES;
    ctx.m_cost = ARGON2_MEMORY_KIB;
    ctx.lanes = ARGON2_LANES;
    ctx.threads = ARGON2_LANES;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (int rc = argon2_ctx(&ctx, Argon2_id); rc != ARGON2_OK) {
        return fail(Error(argon2_error_message(rc)).context("Failed to derive the vault key"));
    }
    return key;
}

// Each pair of digits makes one byte, the first digit being the high half: "2f" gives 2 * 16 + 15
// = 47. Empty text gives an empty buffer.
Result<SecretBytes> decode_hex(std::string_view text) {
    if (text.size() % 2 != 0) {
        return fail("Hexadecimal text has an odd number of digits");
    }
    SecretBytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int high = hex_value(text[2 * i]);
        int low = hex_value(text[2 * i + 1]);
        // Checked before the digits are combined, since -1 would otherwise end up in the byte.
        // Bytes decoded so far are wiped with `out`.
        if (high < 0 || low < 0) {
            return fail("Hexadecimal text holds a character that is not a hexadecimal digit");
        }
        out.data()[i] = static_cast<std::uint8_t>((high << 4) | low);
    }
    return out;
}

} // namespace hoardline
