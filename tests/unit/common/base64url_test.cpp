#include "common/base64url.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace hoardline {
namespace {

struct Vector {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string text;
};

void PrintTo(const Vector& c, std::ostream* os) {
    *os << c.name;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

class Base64urlVectors : public testing::TestWithParam<Vector> {};

TEST_P(Base64urlVectors, EncodeAndDecode) {
    EXPECT_EQ(base64url_encode(GetParam().bytes), GetParam().text);
    Result<std::vector<std::uint8_t>> decoded = base64url_decode(GetParam().text);
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, GetParam().bytes);
}

// RFC 4648 section 10, without the padding, and bytes that use the two url characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64urlVectors,
    testing::Values(Vector{"Empty", {}, ""}, Vector{"F", bytes_of("f"), "Zg"}, Vector{"Fo", bytes_of("fo"), "Zm8"},
                    Vector{"Foo", bytes_of("foo"), "Zm9v"}, Vector{"Foob", bytes_of("foob"), "Zm9vYg"},
                    Vector{"Fooba", bytes_of("fooba"), "Zm9vYmE"}, Vector{"Foobar", bytes_of("foobar"), "Zm9vYmFy"},
                    Vector{"Hyphens", {0xFB, 0xEF, 0xBE}, "----"}, Vector{"Underscores", {0xFF, 0xFF, 0xFF}, "____"},
                    Vector{"Mixed", {0xFB, 0xFF}, "-_8"}),
    [](const auto& info) { return std::string(info.param.name); });

struct Reject {
    const char* name;
    std::string text;
    std::string error;
};

void PrintTo(const Reject& c, std::ostream* os) {
    *os << c.name;
}

class Base64urlRejects : public testing::TestWithParam<Reject> {};

TEST_P(Base64urlRejects, FailsWithItsReason) {
    Result<std::vector<std::uint8_t>> decoded = base64url_decode(GetParam().text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().message(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64urlRejects,
    testing::Values(Reject{"Padding", "Zg==", "invalid base64url character at offset 2"},
                    Reject{"Plus", "Zm9v+A", "invalid base64url character at offset 4"},
                    Reject{"Slash", "Zm9/", "invalid base64url character at offset 3"},
                    Reject{"LeadingSpace", " Zm8", "invalid base64url character at offset 0"},
                    Reject{"TrailingNewLine", "Zm8\n", "invalid base64url character at offset 3"},
                    Reject{"LengthOneMoreThanFour", "Zm9vY", "invalid base64url length"},
                    Reject{"SingleCharacter", "Z", "invalid base64url length"},
                    Reject{"FourSpareBitsSet", "Zh", "invalid base64url: trailing bits are not zero"},
                    Reject{"TwoSpareBitsSet", "Zm9", "invalid base64url: trailing bits are not zero"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64url, TextOverloadMatchesBytes) {
    EXPECT_EQ(base64url_encode(std::string_view("\xFB\xFF", 2)), "-_8");
}

} // namespace
} // namespace hoardline
