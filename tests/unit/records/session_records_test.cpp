/*
 * Checks the JSON readers for a login response, session credentials, a stored session and an API
 * error, and the writer for the stored session. The read suites share one pattern: text goes
 * through the record's deserialize function, and expect_read compares the record or the start of
 * the message. The stored session is also written and read back, because its text has to restore
 * an equal record. Objects are matched by exact key name and arrays by position, and the least
 * length of an array differs from record to record.
 */
#include "record_cases.hpp"
#include "records/session_records.hpp"

namespace hoardline {
namespace {

using record_cases::CaseName;
using record_cases::expect_read;
using record_cases::ReadCase;

using LoginResponseRead = testing::TestWithParam<ReadCase<LoginResponse>>;

TEST_P(LoginResponseRead, ReadsStrictly) {
    expect_read(deserialize_login_response(GetParam().text), GetParam().want);
}

// Names just the token, so the other members keep their defaults: empty optionals and a false
// flag.
const LoginResponse TOKEN_ONLY{.token = "t"};

// Key names are case-sensitive: `Email` is skipped as unknown, and `Token` leaves `token` missing.
// The envelope is a string that happens to hold JSON; it is unescaped once to {"version":1} and
// not parsed, so a real object there is refused. The flag may be absent but not null, unlike the
// optional strings. An array needs at least four values, the token and three that may be null,
// while the envelope and the flag after them can be left off. That is why one value is too short
// although {"token":"t"} is complete.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoginResponseRead,
    testing::Values(
        ReadCase<LoginResponse>{"TokenAloneIsComplete", R"({"token":"t"})", TOKEN_ONLY},
        ReadCase<LoginResponse>{"EveryKey",
                                R"({"token":"t","refreshToken":"r","email":"a@b.c","encryptedMasterKey":"k",)"
                                R"("encryptedMasterKeyEnvelope":"{\"version\":1}",)"
                                R"("masterKeyRequiresOriginalPassword":true})",
                                LoginResponse{"t", "r", "a@b.c", "k", R"({"version":1})", true}},
        ReadCase<LoginResponse>{"NullOptionalsAreNone",
                                R"({"token":"t","refreshToken":null,"email":null,"encryptedMasterKey":null})",
                                TOKEN_ONLY},
        ReadCase<LoginResponse>{"UnknownAndMiscasedKeysSkipped", R"({"Email":"x","token":"t","extra":[1,{}]})",
                                TOKEN_ONLY},
        ReadCase<LoginResponse>{"FlagNullRefused", R"({"token":"t","masterKeyRequiresOriginalPassword":null})",
                                "invalid type: null, expected a boolean"},
        ReadCase<LoginResponse>{"EnvelopeAsObjectRefused", R"({"token":"t","encryptedMasterKeyEnvelope":{}})",
                                "invalid type: map, expected a string"},
        ReadCase<LoginResponse>{"TokenAsNumberRefused", R"({"token":7})", "invalid type: integer, expected a string"},
        ReadCase<LoginResponse>{"MiscasedTokenIsMissing", R"({"Token":"t"})", "missing field `token`"},
        ReadCase<LoginResponse>{"RepeatedKey", R"({"token":"t","token":"t"})", "duplicate field `token`"},
        ReadCase<LoginResponse>{"TrailingText", R"({"token":"t"} x)", "trailing characters"},
        ReadCase<LoginResponse>{"NotARecord", "42", "invalid type: integer, expected struct LoginResponse"},
        ReadCase<LoginResponse>{"ArrayOfTokenAloneTooShort", R"(["t"])",
                                "invalid length 1, expected struct LoginResponse with 6 elements"},
        ReadCase<LoginResponse>{"ArrayOfTokenAndThreeNulls", R"(["t",null,null,null])", TOKEN_ONLY},
        ReadCase<LoginResponse>{"ArrayOfSix", R"(["t","r",null,"k","e",true])",
                                LoginResponse{"t", "r", std::nullopt, "k", "e", true}},
        ReadCase<LoginResponse>{"ArrayTooLong", R"(["t",null,null,null,null,false,1])",
                                "invalid length 7, expected fewer elements in array"}),
    CaseName{});

using SessionCredentialsRead = testing::TestWithParam<ReadCase<SessionCredentials>>;

TEST_P(SessionCredentialsRead, ReadsStrictly) {
    expect_read(deserialize_session_credentials(GetParam().text), GetParam().want);
}

// Here an array of one value is enough, since the refresh token may be left off at the end; the
// login response does not allow that for its own second value. The message for [] names the full
// size, 2, and not this minimum.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionCredentialsRead,
    testing::Values(
        ReadCase<SessionCredentials>{"ExtraKeysDropped", R"({"token":"t","refreshToken":"r","expiresIn":3600})",
                                     SessionCredentials{"t", "r"}},
        ReadCase<SessionCredentials>{"NoRenewalToken", R"({"token":"t"})", SessionCredentials{"t", std::nullopt}},
        ReadCase<SessionCredentials>{"MissingToken", R"({"refreshToken":"r"})", "missing field `token`"},
        ReadCase<SessionCredentials>{"ArrayOfOne", R"(["t"])", SessionCredentials{"t", std::nullopt}},
        ReadCase<SessionCredentials>{"EmptyArray", "[]",
                                     "invalid length 0, expected struct SessionCredentials with 2 elements"}),
    CaseName{});

using StoredSessionRead = testing::TestWithParam<ReadCase<StoredSession>>;

TEST_P(StoredSessionRead, ReadsStrictly) {
    expect_read(deserialize_stored_session(GetParam().text), GetParam().want);
}

const std::string MASTER_KEY(64, 'a');
// Has to stay below MASTER_KEY, because constants in one source file are initialised in the order
// they are defined.
const StoredSession BARE_SESSION{"a@b.c", "t", std::nullopt, MASTER_KEY, std::nullopt};

// The stored form uses snake_case keys, so `masterKey` counts as unknown and `master_key` is then
// reported as missing. In an array the refresh token sits before the required master key and needs
// a null to hold its place. The key id comes last and may be left off, so four values pass and
// three fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredSessionRead,
    testing::Values(
        ReadCase<StoredSession>{"OptionalsAbsent",
                                R"({"email":"a@b.c","token":"t","master_key":")" + MASTER_KEY + R"("})", BARE_SESSION},
        ReadCase<StoredSession>{"MissingEmailAndTokenNamesEmail", R"({"master_key":"k"})", "missing field `email`"},
        ReadCase<StoredSession>{"CamelCaseKeyIsUnknown", R"({"email":"a@b.c","token":"t","masterKey":"k"})",
                                "missing field `master_key`"},
        ReadCase<StoredSession>{"ArrayOfFour", R"(["a@b.c","t",null,")" + MASTER_KEY + R"("])", BARE_SESSION},
        ReadCase<StoredSession>{"ArrayOfThree", R"(["a@b.c","t",null])",
                                "invalid length 3, expected struct StoredSession with 5 elements"}),
    CaseName{});

// Unlike the reader, which lets the optional keys be absent, the writer puts down all five keys
// and uses null for the empty ones.
TEST(StoredSessionWrite, WritesEveryKeyWithNullsAndReadsBack) {
    const std::string bare = serialize_stored_session(BARE_SESSION);
    EXPECT_EQ(bare, R"({"email":"a@b.c","token":"t","refresh_token":null,"master_key":")" + MASTER_KEY +
                        R"(","key_id":null})");
    EXPECT_EQ(deserialize_stored_session(bare).value(), BARE_SESSION);

    // Fills both optional fields and puts a quote in the email, so escaping is tested in each
    // direction.
    const StoredSession full{"q\"@b.c", "t", "r", MASTER_KEY, "AAAAAAAAAAAAAAAAAAAAAAAA"};
    const std::string text = serialize_stored_session(full);
    EXPECT_EQ(text, R"({"email":"q\"@b.c","token":"t","refresh_token":"r","master_key":")" + MASTER_KEY +
                        R"(","key_id":"AAAAAAAAAAAAAAAAAAAAAAAA"})");
    // Comparing records and not just texts shows that the escaped quote is turned back into a
    // single character.
    EXPECT_EQ(deserialize_stored_session(text).value(), full);
}

using ApiErrorRead = testing::TestWithParam<ReadCase<ApiError>>;

TEST_P(ApiErrorRead, ReadsStrictly) {
    expect_read(deserialize_api_error(GetParam().text), GetParam().want);
}

// Both fields are optional, so {} and [] each read as an empty error. Being optional does not
// loosen the type: a number for `error` still fails. Bodies that are not such a record, a JSON
// string or an HTML page, end in a failure and not in an empty ApiError, so a caller can tell the
// two apart.
INSTANTIATE_TEST_SUITE_P(
    Cases, ApiErrorRead,
    testing::Values(ReadCase<ApiError>{"EmptyObject", "{}", ApiError{}},
                    ReadCase<ApiError>{"BothFields", R"({"error":"quota","message":"Full","status":507})",
                                       ApiError{"quota", "Full"}},
                    ReadCase<ApiError>{"ErrorAsNumber", R"({"error":5})", "invalid type: integer, expected a string"},
                    ReadCase<ApiError>{"EmptyArray", "[]", ApiError{}},
                    ReadCase<ApiError>{"ArrayOfTwo", R"(["quota",null])", ApiError{"quota", std::nullopt}},
                    ReadCase<ApiError>{"PlainText", R"("Bad Gateway")",
                                       "invalid type: string, expected struct ApiError"},
                    ReadCase<ApiError>{"NotJson", "<html>", "invalid literal"}),
    CaseName{});

} // namespace
} // namespace hoardline
