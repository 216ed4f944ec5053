/*
 * Turns a vault recovery key into the text shown to the user and back. Parsing drops white space,
 * decodes base64url and lets VaultKey check the length, keeping the intermediate text and bytes in
 * secret holders.
 */
#include "auth/recovery_key.hpp"

#include "common/base64url.hpp"
#include "common/text.hpp"

namespace hoardline {

SecretText recovery_key_text(const VaultKey& recovery_key) {
    return SecretText(base64url_encode(recovery_key.bytes()));
}

Result<VaultKey> parse_recovery_key(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    // decode_utf8 moves pos past one character, so start to pos spans all its bytes. In "AB CD"
    // the space at 2 to 3 is skipped, which leaves "ABCD". The reserve above covers the longest
    // result, so appending never reallocates and leaves no stray copy of the key.
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        if (!is_unicode_white_space(decode_utf8(text, pos))) {
            compact.append(text.substr(start, pos - start));
        }
    }
    SecretText wiped(std::move(compact));
    auto decoded = base64url_decode(wiped.view());
    if (!decoded) {
        return fail(std::move(decoded.error()).context("Vault recovery key is not valid base64url"));
    }
    SecretBytes bytes = SecretBytes::adopt(std::move(*decoded));
    auto key = VaultKey::from_bytes(bytes.bytes());
    if (!key) {
        return failf("Vault recovery key must contain 256 bits (received {} bytes)", bytes.size());
    }
    return *key;
}

} // namespace hoardline
