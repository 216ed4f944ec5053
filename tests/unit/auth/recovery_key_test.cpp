/*
 * Checks the written form of the vault recovery key, which is the 32 key bytes in base64url
 * without padding. One test goes from key to text and back; the table then feeds the parser
 * retyped, regrouped and damaged texts. White space is ignored, while the alphabet, the unused
 * final bits and the length are strict.
 */
#include "auth/recovery_key.hpp"
#include "unit/auth/vault_test_keys.hpp"

#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

using test_support::counting_key;

// The bytes 0 to 31 in order. 43 characters carry 258 bits, two more than the key's 256, and those
// last two must be zero.
const std::string COUNTING_KEY_TEXT = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(RecoveryKeyText, IsTheUnpaddedBase64urlOfTheKey) {
    SecretText text = recovery_key_text(counting_key(0));
    EXPECT_EQ(text.view(), COUNTING_KEY_TEXT);
    auto parsed = parse_recovery_key(text.view());
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, counting_key(0));
}

struct ParseCase {
    const char* name;
    std::string text;
    std::string expected; // empty: reads as counting_key(0)

    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }
};

class RecoveryKeyParsing : public ::testing::TestWithParam<ParseCase> {};

// A refused text is checked by its exact message, which separates text that is not base64url from
// text that decodes to the wrong number of bytes.
TEST_P(RecoveryKeyParsing, IgnoresWhiteSpaceAndInsistsOn256Bits) {
    auto parsed = parse_recovery_key(GetParam().text);
    if (GetParam().expected.empty()) {
        ASSERT_TRUE(parsed.has_value()) << parsed.error().full_text();
        EXPECT_EQ(*parsed, counting_key(0));
    } else {
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error().message(), GetParam().expected);
    }
}

const std::string NOT_BASE64URL = "Vault recovery key is not valid base64url";

// The final 8 stands for 111100, and replacing it with 9 gives 111101, which sets an unused bit.
// 41 characters plus Q make 252 bits: 31 bytes and four zero bits, so only the length is wrong. 42
// characters plus gg make 264 bits, exactly 33 bytes. U+200B does not have the Unicode white space
// property and therefore stays in the text as a foreign character. Blank input decodes to zero
// bytes, so it gets the length message.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecoveryKeyParsing,
    ::testing::Values(
        ParseCase{"GroupsOfSpaces", "AAECA wQFBg cICQo LDA0O DxARE hMUFR YXGBk aGxwd Hh8", ""},
        ParseCase{"TabsAndLineBreaks", "\tAAECAwQFBgcICQoL\r\nDA0ODxAREhMUFRYX\nGBkaGxwdHh8\n", ""},
        ParseCase{"UnicodeSpaces", "AAECAwQFBgcI\u00a0CQoLDA0ODxAR\u2003EhMUFRYXGBka\u3000GxwdHh8\u2028", ""},
        ParseCase{"Padding", COUNTING_KEY_TEXT + "=", NOT_BASE64URL},
        ParseCase{"StandardAlphabet", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh+", NOT_BASE64URL},
        ParseCase{"NonZeroUnusedBits", COUNTING_KEY_TEXT.substr(0, 42) + "9", NOT_BASE64URL},
        ParseCase{"ZeroWidthSpaceIsNotWhiteSpace", "AAECAwQFBgcI\u200bCQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", NOT_BASE64URL},
        ParseCase{"ThirtyOneBytes", COUNTING_KEY_TEXT.substr(0, 41) + "Q",
                  "Vault recovery key must contain 256 bits (received 31 bytes)"},
        ParseCase{"ThirtyThreeBytes", COUNTING_KEY_TEXT.substr(0, 42) + "gg",
                  "Vault recovery key must contain 256 bits (received 33 bytes)"},
        ParseCase{"Empty", "  ", "Vault recovery key must contain 256 bits (received 0 bytes)"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline
