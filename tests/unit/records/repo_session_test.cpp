/*
 * Checks the readers for two records, a storage session and a restore authorization, against
 * tables of input text. Each row goes through its deserialize function and then expect_read, which
 * compares either the whole record or the start of the failure message. Both records can be read
 * from an object with named keys or from an array matched by position. The tables set out where
 * the two shapes differ, above all in what may be left out.
 */
#include "record_cases.hpp"
#include "records/repo_session.hpp"
#include "records/restore_authorization.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

// The record that the plain session texts should produce. Its last member has no place in the
// array form, which ends at the ninth value, `expiresIn`, so it stays empty in these reads. The
// secret contains a slash, a plus and a quote to show that such characters arrive unchanged.
const RepoSession MINIO{"backup",     "vault", "acct/7/",   "http://127.0.0.1:9000", std::nullopt, "us-east-1", "AKID",
                        "se/cr+et\"", 900,     std::nullopt};

// Works on a copy, so MINIO stays as it is for the other rows.
RepoSession with_host(std::optional<std::string> host) {
    RepoSession s = MINIO;
    s.endpoint_host = std::move(host);
    return s;
}

// The required string keys without the surrounding braces. `endpointHost` and `expiresIn` are
// missing on purpose: each row adds them, or a bad value for them, before closing the object.
const std::string SESSION_KEYS = R"("mode":"backup","bucket":"vault","prefix":"acct/7/",)"
                                 R"("endpoint":"http://127.0.0.1:9000","region":"us-east-1","accessKeyId":"AKID",)"
                                 R"("secretAccessKey":"se/cr+et\"")";

using SessionCase = record_cases::ReadCase<RepoSession>;

class ReadRepoSession : public testing::TestWithParam<SessionCase> {};

TEST_P(ReadRepoSession, ReadsOrFails) {
    record_cases::expect_read(deserialize_repo_session(GetParam().text), GetParam().want);
}

// An absent and a null `endpointHost` give the same record, and empty strings and a zero pass
// because types are checked, not content. A repeated key is reported at the closing quote of its
// second use, here column 23, before missing fields are considered. In an array the optional host
// still needs its place: without it "us-east-1" is taken as the host, the later values each move
// up one, and 900 lands on the secret, hence "integer, expected a string". The surplus brace sits
// at column 178, right after the 177 characters of the object.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRepoSession,
    testing::Values(
        SessionCase{"WithoutEndpointHost", "{" + SESSION_KEYS + R"(,"expiresIn":900})", MINIO},
        SessionCase{"NullEndpointHost", "{" + SESSION_KEYS + R"(,"endpointHost":null,"expiresIn":900})", MINIO},
        SessionCase{"EndpointHostKept", "{" + SESSION_KEYS + R"(,"endpointHost":"s3.local:9000","expiresIn":900})",
                    with_host("s3.local:9000")},
        SessionCase{"ServerTimestampIgnored",
                    " {" + SESSION_KEYS + R"(,"expiresIn":900,"issuedAt":"2026-03-01T10:00:00Z"}
)",
                    MINIO},
        SessionCase{"EmptyValuesAccepted",
                    R"({"mode":"","bucket":"","prefix":"","endpoint":"","region":"","accessKeyId":"",)"
                    R"("secretAccessKey":"","expiresIn":0})",
                    RepoSession{}},
        SessionCase{"Positional",
                    R"(["backup","vault","acct/7/","http://127.0.0.1:9000",null,"us-east-1","AKID","se/cr+et\"",900])",
                    MINIO},
        SessionCase{"MissingExpiresIn", "{" + SESSION_KEYS + "}", std::string("missing field `expiresIn`")},
        SessionCase{"FirstMissingInFieldOrder", R"({"expiresIn":1,"region":"r"})", std::string("missing field `mode`")},
        SessionCase{"FractionalExpiresIn", "{" + SESSION_KEYS + R"(,"expiresIn":900.5})",
                    std::string("invalid type: floating point, expected u64")},
        SessionCase{"NegativeExpiresIn", "{" + SESSION_KEYS + R"(,"expiresIn":-1})",
                    std::string("invalid value: negative integer, expected u64")},
        SessionCase{"NullBucket", R"({"mode":"backup","bucket":null})",
                    std::string("invalid type: null, expected a string")},
        SessionCase{"RepeatedKey", R"({"mode":"backup","mode":"restore"})",
                    std::string("duplicate field `mode` at line 1 column 23")},
        SessionCase{"TrailingText", "{" + SESSION_KEYS + R"(,"expiresIn":900}})",
                    std::string("trailing characters at line 1 column 178")},
        SessionCase{"NotARecord", "true", std::string("invalid type: boolean, expected struct RepoSession")},
        SessionCase{"PositionalWithoutEndpointHost",
                    R"(["backup","vault","acct/7/","http://127.0.0.1:9000","us-east-1","AKID","s",900])",
                    std::string("invalid type: integer, expected a string")},
        SessionCase{"PositionalTooShort", R"(["backup","vault","p","e",null,"r","a","s"])",
                    std::string("invalid length 8, expected struct RepoSession with 9 elements")},
        SessionCase{"PositionalTooLong", R"(["backup","vault","p","e",null,"r","a","s",1,"/mnt"])",
                    std::string("invalid length 10, expected fewer elements in array")}),
    record_cases::CaseName{});

using AuthorizationCase = record_cases::ReadCase<RestoreAuthorization>;

class ReadRestoreAuthorization : public testing::TestWithParam<AuthorizationCase> {};

TEST_P(ReadRestoreAuthorization, ReadsOrFails) {
    // Rows that expect a failure need to give just the beginning of the message, since expect_read
    // matches a prefix.
    record_cases::expect_read(deserialize_restore_authorization(GetParam().text), GetParam().want);
}

// Only `authorized` is required. Both grant fields come last, so an array may stop before them:
// [false] is complete, while [] fails. The length message still speaks of 3 elements, the full
// size of the record and not the least that is accepted. In an object a null `grantId` equals an
// absent one, and the unknown `reason` is dropped. The text "true" is not converted to a boolean.
// The repeated key is again reported at its closing quote, column 31.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadRestoreAuthorization,
    testing::Values(
        AuthorizationCase{"OnlyAuthorized", R"({"authorized":true})",
                          RestoreAuthorization{true, std::nullopt, std::nullopt}},
        AuthorizationCase{"WithGrant", R"({"grantExpiresAt":"2026-03-01T10:05:00Z","authorized":true,"grantId":"g1"})",
                          RestoreAuthorization{true, "g1", "2026-03-01T10:05:00Z"}},
        AuthorizationCase{"NullGrant", R"({"authorized":false,"grantId":null,"reason":"locked"})",
                          RestoreAuthorization{false, std::nullopt, std::nullopt}},
        AuthorizationCase{"PositionalOnlyFalse", "[false]", RestoreAuthorization{false, std::nullopt, std::nullopt}},
        AuthorizationCase{"PositionalAll", R"([true,"g1",null])", RestoreAuthorization{true, "g1", std::nullopt}},
        AuthorizationCase{"AuthorizedAsText", R"({"authorized":"true"})",
                          std::string("invalid type: string, expected a boolean")},
        AuthorizationCase{"EmptyObject", "{}", std::string("missing field `authorized`")},
        AuthorizationCase{"RepeatedKey", R"({"authorized":true,"authorized":true})",
                          std::string("duplicate field `authorized` at line 1 column 31")},
        AuthorizationCase{"NotARecord", "null",
                          std::string("invalid type: null, expected struct RestoreAuthorization")},
        AuthorizationCase{"PositionalEmpty", "[]",
                          std::string("invalid length 0, expected struct RestoreAuthorization with 3 elements")},
        AuthorizationCase{"PositionalTooLong", R"([true,"g",null,1])",
                          std::string("invalid length 4, expected fewer elements in array")}),
    record_cases::CaseName{});

} // namespace
} // namespace hoardline
