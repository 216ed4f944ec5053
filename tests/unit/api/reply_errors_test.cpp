/*
 * Checks how HTTP replies become results or error texts, without any network: replies are built by
 * hand and passed to the readers. Two parameter tables run a service reader and an organization
 * reader over the same case type, since the two word their failures differently. Further tests
 * cover the causes kept behind an error, failures that quote the body as it came, and decoding of
 * body bytes by charset. The last table looks at the error kind rather than the text, calling
 * several failure builders through one function pointer type.
 */
#include "api/reply_errors.hpp"
#include "api/reply_text.hpp"
#include "records/organization_enrollment.hpp"
#include "records/workspace_records.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

// The content type defaults to JSON whatever the body holds, so rows such as a 302 with an empty
// body or a 500 saying "down" are still labelled application/json. Rows where the label should
// differ pass it themselves.
HttpReply reply(long status, std::string body, std::string content_type = "application/json") {
    return HttpReply{.status = status, .body = std::move(body), .content_type = std::move(content_type)};
}

// Shared by the service and organization suites. In the organization suite `want` is always an
// error text, because that test asserts a failure before comparing.
struct ServiceReplyCase {
    std::string name;
    HttpReply reply;
    std::string want; // the error text, or empty for success

    // GoogleTest finds this by argument-dependent lookup and prints the case name when a row
    // fails, instead of a dump of the object's bytes.
    friend void PrintTo(const ServiceReplyCase& c, std::ostream* os) { *os << c.name; }
};

// Folds a read into one string so that a single comparison covers both outcomes. An error whose
// message is empty gives the same string as success, so the EmptyMessageKept row pins the text
// alone.
std::string outcome_of_workspaces(const HttpReply& r) {
    auto read = read_service_reply(r, "Get account workspaces", deserialize_account_workspaces_response);
    return read ? std::string() : read.error().message();
}

class ServiceReply : public testing::TestWithParam<ServiceReplyCase> {};

TEST_P(ServiceReply, JudgesStatusThenBody) {
    EXPECT_EQ(outcome_of_workspaces(GetParam().reply), GetParam().want);
}

// A failure with a JSON object takes `message`, then `error`: the 403 holding both gives "Not
// yours". An object with neither gives the status in brackets and leaves the body out, as "{}"
// with 500 does. A body that is not JSON is quoted after the dash, and an empty one counts as
// such, so the 302 text ends right after the dash and its space. On a 200, an empty body and a
// missing list give the same parse sentence.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ServiceReply,
    testing::Values(
        ServiceReplyCase{"Success", reply(200, R"({"workspaces":[]})"), ""},
        ServiceReplyCase{"PlainTextFailureShowsBody", reply(503, "Service Unavailable", "text/plain"),
                         "Get account workspaces failed: 503 Service Unavailable \u2014 Service Unavailable"},
        ServiceReplyCase{"MessageWins", reply(403, R"({"error":"forbidden","message":"Not yours"})"), "Not yours"},
        ServiceReplyCase{"ErrorAlone", reply(403, R"({"error":"forbidden"})"), "forbidden"},
        ServiceReplyCase{"EmptyObjectHidesBody", reply(500, "{}"),
                         "Get account workspaces failed (500 Internal Server Error)"},
        ServiceReplyCase{"OtherKeysOnly", reply(401, R"({"detail":"x"})"),
                         "Get account workspaces failed (401 Unauthorized)"},
        ServiceReplyCase{"EmptyMessageKept", reply(400, R"({"message":""})"), ""},
        ServiceReplyCase{"UnknownStatus", reply(599, "{}"),
                         "Get account workspaces failed (599 <unknown status code>)"},
        ServiceReplyCase{"BadGatewayHtml", reply(502, "<html>down</html>", "text/html"),
                         "Get account workspaces failed: 502 Bad Gateway \u2014 <html>down</html>"},
        ServiceReplyCase{"RedirectIsFailure", reply(302, ""), "Get account workspaces failed: 302 Found \u2014 "},
        ServiceReplyCase{"EmptySuccessBody", reply(200, ""), "Failed to parse Get account workspaces response"},
        ServiceReplyCase{"MissingWorkspaces", reply(200, "{}"), "Failed to parse Get account workspaces response"}),
    [](const auto& info) { return info.param.name; });

// The outer text names only the action, so the field at fault can be found only through the cause.
// Both levels are pinned for that reason.
TEST(ServiceReply, ParseFailureKeepsTheReaderErrorAsCause) {
    auto read = read_service_reply(reply(200, "{}"), "Get account workspaces", deserialize_account_workspaces_response);
    ASSERT_FALSE(read.has_value());
    ASSERT_NE(read.error().cause(), nullptr);
    EXPECT_EQ(read.error().cause()->message(), "missing field `workspaces`");
}

TEST(ServiceReply, UnreadableBodyOfAFailureCountsAsEmpty) {
    HttpReply broken = reply(502, "partial");
    // With `body_error` set, the bytes already held are not shown: "partial" is absent from the
    // expected text, which stops after the dash.
    broken.body_error = Error("connection reset");
    EXPECT_EQ(outcome_of_workspaces(broken), "Get account workspaces failed: 502 Bad Gateway \u2014 ");
    // The same broken reply with a success status takes the parse path instead, and the read error
    // becomes the cause, so "connection reset" is not lost.
    broken.status = 200;
    auto read = read_service_reply(broken, "Get account workspaces", deserialize_account_workspaces_response);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), "Failed to parse Get account workspaces response");
    EXPECT_EQ(read.error().cause()->message(), "connection reset");
}

// Uses another reader with another record type to show that the wording comes from shared rules: a
// 409 with a `message` yields that message alone, without the action or the status.
TEST(ServiceReply, EnvelopeWritesUseTheSameShapes) {
    const auto written = read_envelope_write_response(reply(200, R"({"success":true,"version":2,"revision":4})"),
                                                      "Rotate vault password slot");
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->revision, 4u);
    const auto refused =
        read_envelope_write_response(reply(409, R"({"message":"Revision mismatch"})"), "Rotate vault password slot");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message(), "Revision mismatch");
}

class OrganizationReply : public testing::TestWithParam<ServiceReplyCase> {};

// Every row is a failure, including the 200 whose body is an array and not a record, so success is
// ruled out before the error is read.
TEST_P(OrganizationReply, LeadsWithTheCode) {
    auto read = read_organization_enrollment_response(GetParam().reply, "Organization installation connection",
                                                      deserialize_enrollment_redeem_response);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().message(), GetParam().want);
}

// The text is the code, a colon and a space, then the message. A blank code becomes
// "organization_enrollment_failed" and a blank message becomes the sentence with the status;
// U+3000, the ideographic space, counts as blank too. Blankness only decides whether a value is
// used, and a used value keeps its spaces: " bad " and " Try again " join to " bad :  Try again ".
// Unlike the service reader, a body that is not JSON is never quoted here.
INSTANTIATE_TEST_SUITE_P(
    Shapes, OrganizationReply,
    testing::Values(
        ServiceReplyCase{"CodeWithoutMessage", reply(403, R"({"error":"installation_disabled"})"),
                         "installation_disabled: Organization installation connection failed (403 Forbidden)"},
        ServiceReplyCase{"BlankCodeKeepsMessage", reply(400, R"({"error":"  ","message":"Code expired"})"),
                         "organization_enrollment_failed: Code expired"},
        ServiceReplyCase{"UnicodeBlankMessage", reply(400, R"({"error":"bad","message":"\u3000"})"),
                         "bad: Organization installation connection failed (400 Bad Request)"},
        ServiceReplyCase{"ChosenValuesUntrimmed", reply(400, R"({"error":" bad ","message":" Try again "})"),
                         " bad :  Try again "},
        ServiceReplyCase{"NotJsonHidesBody", reply(502, "<html>", "text/html"),
                         "Organization installation connection failed (502 Bad Gateway)"},
        ServiceReplyCase{"SuccessNotARecord", reply(200, "[]"),
                         "Failed to parse Organization installation connection response"}),
    [](const auto& info) { return info.param.name; });

// One 409 reply goes through two builders: the plain one quotes the JSON as it stands, the
// sentence one extracts "busy". An empty `message` still wins over the fallback, while a body that
// is not JSON falls back to the quoted form.
TEST(PlainFailures, BodyIsNotLookedInto) {
    const HttpReply conflict = reply(409, R"({"message":"busy"})");
    EXPECT_EQ(plain_status_failure("Enforce retention", conflict).message(),
              "Enforce retention failed: 409 Conflict \u2014 {\"message\":\"busy\"}");
    EXPECT_EQ(service_sentence_failure("Restore authorization", conflict).message(), "busy");
    EXPECT_EQ(service_sentence_failure("Restore authorization", reply(403, R"({"message":""})")).message(), "");
    EXPECT_EQ(service_sentence_failure("Restore authorization", reply(403, "nope", "text/plain")).message(),
              "Restore authorization failed: 403 Forbidden \u2014 nope");
}

// `body` holds the raw bytes as received and `text` the expected result in UTF-8, whatever charset
// the content type names.
struct CharsetCase {
    std::string name;
    std::string content_type;
    std::string body;
    std::string text;

    friend void PrintTo(const CharsetCase& c, std::ostream* os) { *os << c.name; }
};

class BodyText : public testing::TestWithParam<CharsetCase> {};

TEST_P(BodyText, DecodesByCharset) {
    EXPECT_EQ(decode_body_text(GetParam().body, GetParam().content_type), GetParam().text);
}

// The byte FF is not valid UTF-8 and becomes U+FFFD, written EF BF BD. Those literals are split
// before "b" because a hex escape would otherwise take the b as another digit. The UTF-16 bodies
// give their length, since they hold zero bytes that would end a C string; with 3 bytes, "h"
// decodes and the lone last byte becomes one U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Charsets, BodyText,
    testing::Values(
        CharsetCase{"DefaultUtf8", "text/plain", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        CharsetCase{"InvalidUtf8Replaced", "text/plain",
                    "a\xFF"
                    "b",
                    "a\xEF\xBF\xBD"
                    "b"},
        CharsetCase{"Latin1", "text/plain; charset=ISO-8859-1", "Caf\xE9", "Caf\xC3\xA9"},
        CharsetCase{"QuotedAndCased", "text/plain;Charset=\"latin1\"", "\xE9", "\xC3\xA9"},
        CharsetCase{"UnknownCharsetIsUtf8", "text/plain; charset=x-no-such-set", "Caf\xC3\xA9", "Caf\xC3\xA9"},
        CharsetCase{"Utf16", "text/plain; charset=utf-16le", std::string("h\0i\0", 4), "hi"},
        CharsetCase{"Utf16OddByteReplaced", "text/plain; charset=utf-16le", std::string("h\0i", 3), "h\xEF\xBF\xBD"}),
    [](const auto& info) { return info.param.name; });

struct RefusalKindCase {
    std::string name;
    // A plain function pointer, so the small wrappers below can fix the action text and give every
    // builder the same signature.
    Error (*judge)(const HttpReply&);
    HttpReply reply;
    ErrorKind kind;

    friend void PrintTo(const RefusalKindCase& c, std::ostream* os) { *os << c.name; }
};

Error plain(const HttpReply& r) {
    return plain_status_failure("Upload manifest", r);
}
Error service(const HttpReply& r) {
    return service_reply_failure(r, "Get account workspaces");
}
Error organization(const HttpReply& r) {
    return organization_reply_failure(r, "Organization heartbeat");
}

// Here the caller has already composed the sentence, with the body in it, and hands over the reply
// as well so that the kind can still come from the code or status.
Error heartbeat(const HttpReply& r) {
    return service_refusal(fmt::format("Organization installation heartbeat failed: {}", r.body_text()), r);
}

class RefusalKind : public testing::TestWithParam<RefusalKindCase> {};

// What the reply states decides (its `error` code, then its status); the words of the failure's text only where it
// states nothing.
TEST_P(RefusalKind, IsWhatTheReplyStatesElseWhatItsTextTells) {
    EXPECT_EQ(GetParam().judge(GetParam().reply).kind(), GetParam().kind);
}

// The message avoids the code's own words, so a row that uses the service sentence can reach the
// quota kind only through `error`.
const std::string QUOTA = R"({"error":"SOURCE_QUOTA_EXCEEDED","message":"Allowance used"})";

// The rows pin the order. A 507 with the quota code is a quota error, but a 507 whose plain text
// merely says SOURCE_QUOTA_EXCEEDED is out of storage, as the status outranks words. Words decide
// for a 403 saying "Backup data allowance exceeded". Status 4011 must not match as 401. The device
// credential code is case-sensitive: in capitals it leaves a 401 as AuthenticationRequired and a
// 403 with no kind.
INSTANTIATE_TEST_SUITE_P(
    Replies, RefusalKind,
    testing::Values(
        RefusalKindCase{"QuotaCodeInAPlainBody", plain, reply(403, QUOTA), ErrorKind::SourceQuotaExceeded},
        RefusalKindCase{"StatusOutOfRoom", plain, reply(507, "full"), ErrorKind::InsufficientStorage},
        RefusalKindCase{"QuotaCodeBeforeTheStatus", plain, reply(507, QUOTA), ErrorKind::SourceQuotaExceeded},
        RefusalKindCase{"StatusBeforeTheWords", plain, reply(507, "SOURCE_QUOTA_EXCEEDED", "text/plain"),
                        ErrorKind::InsufficientStorage},
        RefusalKindCase{"OtherRefusal", plain, reply(500, "down"), ErrorKind::None},
        RefusalKindCase{"CodeTheSentenceLeavesOut", service, reply(403, QUOTA), ErrorKind::SourceQuotaExceeded},
        RefusalKindCase{"SentenceWithTheWords", service, reply(403, R"({"message":"Backup data allowance exceeded"})"),
                        ErrorKind::SourceQuotaExceeded},
        RefusalKindCase{"FallbackNamingTheStatus", service, reply(507, "{}"), ErrorKind::InsufficientStorage},
        RefusalKindCase{"SentenceOfAStatusOutOfRoom", service, reply(507, R"({"message":"Vault full"})"),
                        ErrorKind::InsufficientStorage},
        RefusalKindCase{"Unauthorized", service,
                        reply(401, R"({"error":"unauthorized","message":"Unauthorized: token expired"})"),
                        ErrorKind::AuthenticationRequired},
        RefusalKindCase{"UnauthorizedPlain", plain, reply(401, "nope", "text/plain"),
                        ErrorKind::AuthenticationRequired},
        RefusalKindCase{"FourDigitStatusIsNoUnauthorized", plain, reply(4011, "nope", "text/plain"), ErrorKind::None},
        RefusalKindCase{"DeviceCredentialCode", organization, reply(401, R"({"error":"invalid_device_credential"})"),
                        ErrorKind::InvalidDeviceCredential},
        RefusalKindCase{"DeviceCredentialCodeOfAHeartbeat", heartbeat,
                        reply(401, R"({"error":"invalid_device_credential","message":"not valid"})"),
                        ErrorKind::InvalidDeviceCredential},
        RefusalKindCase{"CodeInOtherCaseIsOnlyItsStatus", organization,
                        reply(401, R"({"error":"INVALID_DEVICE_CREDENTIAL"})"), ErrorKind::AuthenticationRequired},
        RefusalKindCase{"CodeInOtherCaseNoStatus", organization, reply(403, R"({"error":"INVALID_DEVICE_CREDENTIAL"})"),
                        ErrorKind::None}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace hoardline
