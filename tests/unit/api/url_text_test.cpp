/*
 * Checks the text helpers for requests and replies: form encoding, path segment encoding and the
 * wording of an HTTP status. The two encoders are tested side by side because they differ on the
 * same characters: a space becomes + in a form but %20 in a path.
 */
#include "api/status_text.hpp"
#include "api/url_text.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

// Letters, digits, and the characters * - . _ pass through, while ~ is escaped, unlike in ordinary
// URL encoding. Non-ASCII text is escaped byte by byte, so the two UTF-8 bytes of the accented
// letter give %C3%A9.
TEST(FormUrlencode, FollowsTheFormSerialiser) {
    EXPECT_EQ(form_urlencode("Photos 2024/Family & Friends"), "Photos+2024%2FFamily+%26+Friends");
    EXPECT_EQ(form_urlencode("Caf\xC3\xA9~*"), "Caf%C3%A9%7E*");
    EXPECT_EQ(form_urlencode("a-b.c_d+e=f?g#h%"), "a-b.c_d%2Be%3Df%3Fg%23h%25");
}

TEST(EncodePathSegment, NothingCanLeaveTheSegment) {
    EXPECT_EQ(encode_path_segment("7f3c1d2e-0a4b-4c5d-8e9f-0123456789ab"), "7f3c1d2e-0a4b-4c5d-8e9f-0123456789ab");
    EXPECT_EQ(encode_path_segment("../../account?x=1#y"), "..%2F..%2Faccount%3Fx%3D1%23y");
    // Dots inside longer text stay as they are, but a segment that is nothing except one or two
    // dots has a special meaning in a path and is expected escaped.
    EXPECT_EQ(encode_path_segment(".."), "%2E%2E");
    EXPECT_EQ(encode_path_segment("."), "%2E");
    // The percent sign is escaped too, so input that already looks encoded is encoded again and
    // decodes back to the same text.
    EXPECT_EQ(encode_path_segment("a b%2F"), "a%20b%252F");
}

struct StatusCase {
    long code;
    std::string text;

    friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.code; }
};

class StatusText : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusText, CodeAndReasonPhrase) {
    EXPECT_EQ(status_text(GetParam().code), GetParam().text);
}

// 599 and 299 have no reason phrase and must still show their number. The generated test names
// come from the codes, so a code may appear just once in this list.
INSTANTIATE_TEST_SUITE_P(Codes, StatusText,
                         testing::Values(StatusCase{200, "200 OK"}, StatusCase{401, "401 Unauthorized"},
                                         StatusCase{404, "404 Not Found"}, StatusCase{409, "409 Conflict"},
                                         StatusCase{500, "500 Internal Server Error"},
                                         StatusCase{502, "502 Bad Gateway"}, StatusCase{503, "503 Service Unavailable"},
                                         StatusCase{599, "599 <unknown status code>"},
                                         StatusCase{299, "299 <unknown status code>"}),
                         [](const auto& info) { return "Status" + std::to_string(info.param.code); });

} // namespace
} // namespace hoardline
