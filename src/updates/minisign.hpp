#pragma once

#include "common/error.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// Minisign signatures checked on OpenSSL: a public-key file is an untrusted comment line and the base64 of "Ed",
// an 8-byte key id and the 32-byte Ed25519 key; a signature file is an untrusted comment line, the base64 of the
// algorithm ("Ed" signs the bytes, "ED" their BLAKE2b-512), the key id and the 64-byte signature, a trusted
// comment line, and the base64 of a signature over the first signature followed by the trusted comment.
namespace hoardline {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// The text of a public-key file, as `minisign -G` writes it.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

// The key as the updater is configured with it: the standard base64 of a whole public-key file.
Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_of_file);

// Checks `data` against the text of a signature file, as `minisign -S` writes it: the key id must be the
// key's, the signature must verify, and so must the trusted comment's global signature. Answers the trusted
// comment, which only the key's owner can have written.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                    std::string_view signature_file);

// The trusted comment minisign writes when given none: "timestamp:<unix time>\tfile:<file name>", then
// "\thashed" for a prehashed signature.
struct SignedFileComment {
    std::int64_t signed_at = 0; // seconds since 1970, UTC
    std::string file;           // the signed file's name, without its folder
};

Result<SignedFileComment> parse_signed_file_comment(std::string_view trusted_comment);

// Standard base64 (RFC 4648, section 4) with its padding; nothing but the alphabet and the final '='s.
Result<std::string> decode_base64_standard(std::string_view text);

} // namespace hoardline
