/*
 * Checks the text helpers on raw UTF-8 bytes, and the form and uniqueness of generated UUIDs.
 * Non-ASCII input is spelled as hex escapes so that the exact bytes, including invalid ones, are
 * visible. The tests are independent and share no state.
 */
#include "common/text.hpp"
#include "common/uuid.hpp"

#include <gtest/gtest.h>
#include <regex>
#include <set>

namespace hoardline {
namespace {

struct TrimCase {
    const char* name;
    std::string input;
    std::string expected;
};

class TrimUnicode : public testing::TestWithParam<TrimCase> {};

TEST_P(TrimUnicode, RemovesOnlyWhiteSpaceAtTheEnds) {
    EXPECT_EQ(trim_unicode(GetParam().input), GetParam().expected);
}

// The multi-byte cases cover U+00A0, U+3000, U+202F, U+0085, U+2000, U+200A, U+2028 and U+2029.
// U+200B looks similar but is not Unicode white space, so it stays. An invalid byte is kept as
// content while the spaces around it go.
INSTANTIATE_TEST_SUITE_P(Cases, TrimUnicode,
                         testing::Values(TrimCase{"Ascii", " \t\n\v\f\ra b\r\n ", "a b"},
                                         TrimCase{"NoBreakAndIdeographic", "\xC2\xA0\xE3\x80\x80x\xE2\x80\xAF", "x"},
                                         TrimCase{"NextLineAndEnQuad", "\xC2\x85\xE2\x80\x80y\xE2\x80\x8A", "y"},
                                         TrimCase{"ZeroWidthSpaceIsNotWhiteSpace", "\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},
                                         TrimCase{"OnlyWhiteSpace", " \xE2\x80\xA8\xE2\x80\xA9 ", ""},
                                         TrimCase{"InvalidByteKept", " \xFF ", "\xFF"}, TrimCase{"Empty", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Text, NormalizeEmailLowersAsciiOnly) {
    EXPECT_EQ(normalize_email("  Ann.Example@Mail.COM \t"), "ann.example@mail.com");
    // A capital O with diaeresis stays as it is, so the two keys differ.
    EXPECT_EQ(normalize_email("\xC3\x96ZIL@x.io"), "\xC3\x96zil@x.io");
    EXPECT_NE(normalize_email("\xC3\x96@x.io"), normalize_email("\xC3\xB6@x.io"));
}

TEST(Text, Utf16LengthCountsSurrogatePairs) {
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("abc"), 3u);
    EXPECT_EQ(utf16_length("\xC3\xA9"), 1u);
    // Four bytes of UTF-8 for one character beyond U+FFFF, which UTF-16 stores as two units.
    EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);
    // An invalid byte still counts as one unit, so the length is defined for any input.
    EXPECT_EQ(utf16_length("\xFF"), 1u);
}

TEST(Text, ValidUtf8) {
    EXPECT_TRUE(is_valid_utf8("h\xC3\xA9\xF0\x9F\x98\x80"));
    EXPECT_TRUE(is_valid_utf8("\xEF\xBF\xBD"));
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));     // overlong
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80")); // surrogate
    EXPECT_FALSE(is_valid_utf8("\xE2\x82"));     // truncated
}

TEST(Text, BoundedTextCutsAtACharacterAndSaysHowMuch) {
    // A text exactly at the limit is returned whole, with no marker.
    EXPECT_EQ(bounded_text("short", 5), "short");
    EXPECT_EQ(bounded_text("abcdefgh", 4), "abcd\u2026 [4 more bytes cut]");
    // "é" is two bytes; the limit falling between them cuts before it.
    EXPECT_EQ(bounded_text("abc\xC3\xA9xyz", 4), "abc\u2026 [5 more bytes cut]");
    const std::string megabyte(std::size_t{1024} * 1024, 'w');
    // The limit applies to the kept text and the marker is added on top: 1048576 bytes less the
    // 1044480 reported as cut leaves 4096 kept.
    EXPECT_EQ(bounded_text(megabyte).size(),
              OUTSIDE_TEXT_LIMIT + std::string_view("\u2026 [1044480 more bytes cut]").size());
}

TEST(Uuid, Version4FormAndUniqueness) {
    // The third group must start with the version digit 4, and the fourth with 8, 9, a or b, which
    // carries the variant bits.
    const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_uuid_v4();
        // Generation can fail, so the test stops before dereferencing an empty result.
        ASSERT_TRUE(id);
        EXPECT_TRUE(std::regex_match(*id, form)) << *id;
        EXPECT_TRUE(is_lowercase_uuid(*id));
        seen.insert(*id);
    }
    // The set drops repeats, so a size below 200 would mean that an id came up twice.
    EXPECT_EQ(seen.size(), 200u);
    // A well-formed UUID in capitals is refused, so the check is about case as well as shape.
    EXPECT_FALSE(is_lowercase_uuid("0F8FAD5B-D9CB-469F-A165-70867728950E"));
    EXPECT_FALSE(is_lowercase_uuid("not-a-uuid"));
}

} // namespace
} // namespace hoardline
