/*
 * Checks the older text form of an encrypted master key: salt, nonce and ciphertext in hex, joined
 * by colons. Decryption derives a key from the password and salt with Argon2id and opens the
 * ciphertext with AES-GCM. A fixed sample guards texts already stored, a round trip checks new
 * ones, and damaged texts show which error is reported first.
 */
#include "auth/legacy_master_key.hpp"
#include "auth/vault_crypto_primitives.hpp"
#include "unit/auth/vault_test_keys.hpp"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

using test_support::ascii_upper;
using test_support::counting_key;
using test_support::error_of;
using test_support::GOLDEN_PASSWORD;

// Written once by this program for counting_key(0) under GOLDEN_PASSWORD.
const std::string GOLDEN_SALT = "04fd26886a42cb20eba3d0e42bf9f8ce";
const std::string GOLDEN_NONCE = "7a9215b5dd265993827903c7";
// 96 digits are 48 bytes: the 32-byte key followed by the 16-byte GCM tag.
const std::string GOLDEN_CIPHERTEXT =
    "9956e1142d5dfaf7885bec2653de92bbc8b0c1749e962e20ddc1e726b8d44203013e542f31d44c3be071a4ca20236224";
// Built from the three constants above, which must stay defined before it because they are
// initialised in order. A change to key derivation or cipher settings that stored texts cannot
// survive shows up as a failure to open this one.
const std::string GOLDEN_TEXT = GOLDEN_SALT + ":" + GOLDEN_NONCE + ":" + GOLDEN_CIPHERTEXT;

TEST(LegacyMasterKey, GoldenTextOpensInEitherCase) {
    for (const std::string& text : {GOLDEN_TEXT, ascii_upper(GOLDEN_TEXT)}) {
        auto key = decrypt_legacy_master_key(text, GOLDEN_PASSWORD);
        ASSERT_TRUE(key.has_value()) << key.error().full_text();
        EXPECT_EQ(*key, counting_key(0));
    }
    // A wrong password derives another key, so the GCM tag does not match; the user is told about
    // the password, not about the cipher.
    EXPECT_EQ(error_of(decrypt_legacy_master_key(GOLDEN_TEXT, "correct horse battery stapl")),
              "The vault password did not unlock this legacy vault");
}

// The length is 32 salt digits, a colon, 24 nonce digits, a colon and 96 ciphertext digits: 154 in
// all, with the colons at offsets 32 and 57. Two encryptions of the same key under the same
// password must differ, yet both must open.
TEST(LegacyMasterKey, EncryptsInLowerCaseWithFreshSaltAndNonce) {
    auto first = encrypt_legacy_master_key(counting_key(3), "pw");
    auto second = encrypt_legacy_master_key(counting_key(3), "pw");
    ASSERT_TRUE(first.has_value() && second.has_value());
    EXPECT_EQ(first->size(), 154u);
    EXPECT_EQ(first->find_first_not_of("0123456789abcdef:"), std::string::npos);
    EXPECT_EQ((*first)[32], ':');
    EXPECT_EQ((*first)[57], ':');
    EXPECT_NE(*first, *second);
    EXPECT_EQ(*decrypt_legacy_master_key(*first, "pw"), counting_key(3));
    EXPECT_EQ(*decrypt_legacy_master_key(*second, "pw"), counting_key(3));
}

struct FormatCase {
    const char* name;
    std::string text;
    std::string expected;

    friend void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }
};

class LegacyMasterKeyFormat : public ::testing::TestWithParam<FormatCase> {};

TEST_P(LegacyMasterKeyFormat, RefusesDamagedTexts) {
    EXPECT_EQ(error_of(decrypt_legacy_master_key(GetParam().text, GOLDEN_PASSWORD)), GetParam().expected);
}

const std::string FORMAT = "Invalid legacy encrypted master key format";

// The order of the checks is fixed here: three fields first, then the salt's hex before the
// nonce's. Empty salt and nonce fields are valid hex, so the nonce length is what gets reported.
// Dropping two digits leaves an 11-byte nonce, and one extra digit makes the ciphertext's count
// odd. The four-byte salt is good hex but below Argon2's minimum of eight bytes, and is reported
// as a bad salt.
INSTANTIATE_TEST_SUITE_P(
    Cases, LegacyMasterKeyFormat,
    ::testing::Values(
        FormatCase{"FourFields", GOLDEN_TEXT + ":00", FORMAT},
        FormatCase{"TwoFields", GOLDEN_SALT + ":" + GOLDEN_NONCE, FORMAT}, FormatCase{"NoColon", GOLDEN_SALT, FORMAT},
        FormatCase{"Empty", "", FORMAT},
        FormatCase{"EmptySaltAndNonce", "::" + GOLDEN_CIPHERTEXT, "Invalid legacy nonce length"},
        FormatCase{"OddSaltBeforeBadNonce", "abc:zz:" + GOLDEN_CIPHERTEXT, "Bad legacy salt"},
        FormatCase{"SaltWithG", "0g" + GOLDEN_SALT.substr(2) + ":zz:" + GOLDEN_CIPHERTEXT, "Bad legacy salt"},
        FormatCase{"BadNonce", GOLDEN_SALT + ":7a92x5:" + GOLDEN_CIPHERTEXT, "Bad legacy nonce"},
        FormatCase{"ElevenByteNonce", GOLDEN_SALT + ":" + GOLDEN_NONCE.substr(2) + ":" + GOLDEN_CIPHERTEXT,
                   "Invalid legacy nonce length"},
        FormatCase{"BadCiphertext", GOLDEN_SALT + ":" + GOLDEN_NONCE + ":" + GOLDEN_CIPHERTEXT + "0",
                   "Bad legacy ciphertext"},
        FormatCase{"SaltTooShortForArgon2", "00112233:" + GOLDEN_NONCE + ":" + GOLDEN_CIPHERTEXT, "Bad legacy salt"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text is sealed by hand under the right password with a 16-byte salt and a 12-byte nonce, so
// it passes the format checks and opens. Only then can the 16-byte plaintext be refused for its
// length.
TEST(LegacyMasterKey, PlaintextOfAnotherLengthIsRefused) {
    std::vector<std::uint8_t> salt(16, 0x11);
    std::vector<std::uint8_t> nonce(12, 0x22);
    auto key = argon2id_vault_key(GOLDEN_PASSWORD, salt);
    ASSERT_TRUE(key.has_value());
    auto sealed = aes_gcm_seal(*key, nonce, counting_key(0).bytes().first(16), {});
    ASSERT_TRUE(sealed.has_value());
    std::string text = lower_hex(salt) + ":" + lower_hex(nonce) + ":" + lower_hex(*sealed);
    EXPECT_EQ(error_of(decrypt_legacy_master_key(text, GOLDEN_PASSWORD)), "Decrypted master key has wrong length: 16");
}

} // namespace
} // namespace hoardline
