/*
 * Reads minisign key and signature files and checks data against them with OpenSSL. Both parsers
 * split the text into lines, decode the base64 ones and insist on exact blob sizes before reading
 * at fixed offsets. Verification makes two Ed25519 checks with the same key, one over the data or
 * its digest and one over the signature joined to the trusted comment, and hands that comment back
 * only when both pass. The comment can then be parsed for its time and file name, which mean
 * something only after that verification.
 */
#include "updates/minisign.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <openssl/evp.h>
#include <string>
#include <vector>

namespace hoardline {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
// Both blobs open with a 2-byte algorithm and an 8-byte key id, so the key or the signature starts
// at offset 10 and the totals are 42 and 74 bytes.
constexpr std::size_t KEY_BLOB_SIZE = 2 + 8 + 32;
constexpr std::size_t SIGNATURE_BLOB_SIZE = 2 + 8 + 64;
constexpr std::size_t SIGNATURE_SIZE = 64;

// Answers -1 for anything outside the alphabet, '=' included, which is how the decoder refuses
// padding anywhere but at the end.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

// The file's lines without their line ends; minisign itself reads them the same way.
std::vector<std::string_view> file_lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final line end adds no empty line:
    // "a\r\nb\n" gives "a" and "b", and empty text gives no lines at all.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (end == std::string_view::npos) {
            break;
        }
        text.remove_prefix(end + 1);
    }
    return lines;
}

// `signature` must point to at least 64 readable bytes; callers check the blob size first. A
// failed allocation, an unusable key and a wrong signature all answer false.
bool ed25519_verify(const MinisignPublicKey& key, std::string_view message, const std::uint8_t* signature) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // The digest argument stays null because Ed25519 does its own hashing, and OpenSSL offers it
    // only through the one-shot EVP_DigestVerify, not through update calls.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) {
        return false;
    }
    return EVP_DigestVerify(ctx.get(), signature, SIGNATURE_SIZE,
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> blake2b_512(std::string_view data) {
    // Sized for the largest digest OpenSSL can write, then cut to the length it reports, 64 bytes
    // here.
    std::string digest(EVP_MAX_MD_SIZE, '\0');
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), reinterpret_cast<unsigned char*>(digest.data()), &length, EVP_blake2b512(),
                   nullptr) != 1) {
        return fail("BLAKE2b-512 is not available");
    }
    digest.resize(length);
    return digest;
}

} // namespace

Result<std::string> decode_base64_standard(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) {
        return fail("not base64 text");
    }
    // Counts at most two '='. A third one stays in the part decoded below and fails there as a
    // character outside the alphabet.
    std::size_t padding = 0;
    while (padding < 2 && text.size() > padding && text[text.size() - 1 - padding] == '=') {
        ++padding;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size() - padding; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) {
            return fail("not base64 text");
        }
        // Each character adds 6 bits, so four of them fill 24 bits, written out as three bytes
        // from the top down.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        if (++count == 4) {
            out.push_back(static_cast<char>((bits >> 16) & 0xff));
            out.push_back(static_cast<char>((bits >> 8) & 0xff));
            out.push_back(static_cast<char>(bits & 0xff));
            bits = 0;
            count = 0;
        }
    }
    // Two characters left over hold 12 bits, of which the top 8 are a byte: "TQ==" gives 19 and
    // 16, 1232 >> 4 = 77, 'M'. Three hold 18 bits and give two bytes: "TWE=" ends as 'M' and 'a'.
    // One left over cannot happen, since the length is a multiple of 4 and the padding at most 2.
    if (count == 2) {
        out.push_back(static_cast<char>((bits >> 4) & 0xff));
    } else if (count == 3) {
        out.push_back(static_cast<char>((bits >> 10) & 0xff));
        out.push_back(static_cast<char>((bits >> 2) & 0xff));
    }
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
    const auto lines = file_lines(file_text);
    if (lines.size() < 2 || !lines[0].starts_with(UNTRUSTED_PREFIX)) {
        return fail("The public key is not a minisign public key file");
    }
    auto blob = decode_base64_standard(lines[1]);
    // The exact size is what makes the fixed-offset copies below stay inside the blob.
    if (!blob || blob->size() != KEY_BLOB_SIZE) {
        return fail("The public key is not a minisign public key file");
    }
    if (blob->compare(0, 2, "Ed") != 0) {
        return fail("The public key uses an unsupported signature algorithm");
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), blob->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), blob->data() + 10, key.key.size());
    return key;
}

Result<MinisignPublicKey> decode_minisign_public_key(std::string_view base64_of_file) {
    auto file = decode_base64_standard(base64_of_file);
    if (!file) {
        return fail("The public key is not base64 text");
    }
    return parse_minisign_public_key(*file);
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                    std::string_view signature_file) {
    // These views point into `signature_file`, while `algorithm` and `signature` further down
    // point into `blob`, so both must stay alive until the end. Lines after the fourth are
    // ignored.
    const auto lines = file_lines(signature_file);
    if (lines.size() < 4 || !lines[0].starts_with(UNTRUSTED_PREFIX)) {
        return fail("The signature is not a minisign signature file");
    }
    if (!lines[2].starts_with(TRUSTED_PREFIX)) {
        return fail("The signature has no trusted comment");
    }
    auto blob = decode_base64_standard(lines[1]);
    auto global = decode_base64_standard(lines[3]);
    if (!blob || blob->size() != SIGNATURE_BLOB_SIZE || !global || global->size() != SIGNATURE_SIZE) {
        return fail("The signature is not a minisign signature file");
    }
    const std::string_view algorithm = std::string_view(*blob).substr(0, 2);
    if (algorithm != "Ed" && algorithm != "ED") {
        return fail("The signature uses an unsupported signature algorithm");
    }
    // The key id is only a label and proves nothing; comparing it first gives a clearer message
    // than a failed signature would.
    if (!std::equal(key.key_id.begin(), key.key_id.end(), reinterpret_cast<const std::uint8_t*>(blob->data() + 2))) {
        return fail("The release is signed with another key");
    }
    const auto* signature = reinterpret_cast<const std::uint8_t*>(blob->data() + 10);
    std::string digest;
    // For "ED" the signature covers the 64-byte digest, so the data is hashed first; for "Ed" it
    // covers the data itself.
    if (algorithm == "ED") {
        auto hashed = blake2b_512(data);
        if (!hashed) {
            return fail(std::move(hashed.error()));
        }
        digest = std::move(*hashed);
    }
    if (!ed25519_verify(key, algorithm == "ED" ? std::string_view(digest) : data, signature)) {
        return fail("Signature verification failed");
    }
    // The second signature covers the 64 raw signature bytes followed by the comment without its
    // prefix. This ties the comment to this one signature, so a comment taken from another file
    // fails. It is checked directly, with no prehash, even for "ED".
    std::string signed_comment(blob->data() + 10, SIGNATURE_SIZE);
    signed_comment.append(lines[2].substr(TRUSTED_PREFIX.size()));
    if (!ed25519_verify(key, signed_comment, reinterpret_cast<const std::uint8_t*>(global->data()))) {
        return fail("Comment signature verification failed");
    }
    return std::string(lines[2].substr(TRUSTED_PREFIX.size()));
}

// Accepts exactly one shape and refuses the rest: "timestamp:1700000000\tfile:app\thashed" gives
// 1700000000 and "app".
Result<SignedFileComment> parse_signed_file_comment(std::string_view trusted_comment) {
    constexpr std::string_view TIMESTAMP = "timestamp:";
    constexpr std::string_view FILE_PART = "\tfile:";
    constexpr std::string_view HASHED = "\thashed";
    const auto refused = [] {
        return fail("The release's signature does not say when and for which file it was made");
    };
    std::string_view rest = trusted_comment;
    if (!rest.starts_with(TIMESTAMP)) {
        return refused();
    }
    rest.remove_prefix(TIMESTAMP.size());
    SignedFileComment out;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), out.signed_at);
    // from_chars takes a leading minus, so negative times need their own test; a number too large
    // for 64 bits arrives as an error in `ec`.
    if (ec != std::errc() || end == rest.data() || out.signed_at < 0) {
        return refused();
    }
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()));
    if (!rest.starts_with(FILE_PART)) {
        return refused();
    }
    rest.remove_prefix(FILE_PART.size());
    if (rest.ends_with(HASHED)) {
        rest.remove_suffix(HASHED.size());
    }
    // A tab still present means an extra field, which is refused rather than taken as part of the
    // file name.
    if (rest.empty() || rest.find('\t') != std::string_view::npos) {
        return refused();
    }
    out.file = std::string(rest);
    return out;
}

} // namespace hoardline
