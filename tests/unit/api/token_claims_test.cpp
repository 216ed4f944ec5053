/*
 * Pins down how account tokens are taken apart and how single claims are read from them.
 * Table-driven cases feed hand-made tokens to the decoder and to the readers built around it:
 * freshness against a clock value passed in, subject, service scope and claim comparison. The
 * payload is given as raw JSON text, so a case can tell 5 from 5.0 or an absent claim from null.
 * Unusable input is expected to come back as an empty result or false.
 */
#include "api/token_claims.hpp"
#include "common/base64url.hpp"
#include "test_tokens.hpp"

#include <gtest/gtest.h>
#include <limits>
#include <ostream>

namespace hoardline {
namespace {

using test_tokens::token_with_payload;

// Nine bytes of JSON encode to exactly twelve characters, so this text would need no padding even
// in padded base64.
const std::string PAYLOAD = base64url_encode(std::string_view(R"({"sub":7})"));

struct DecodeCase {
    std::string name;
    std::string token;
    bool decodes;

    // GoogleTest finds this friend through argument-dependent lookup and prints the case name
    // instead of the bytes of the struct.
    friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }
};

class DecodeClaims : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeClaims, TakesTheSecondPiece) {
    const auto claims = decode_token_claims(GetParam().token);
    // Asserted rather than expected, so a mismatch ends the test before the claims are looked at.
    ASSERT_EQ(claims.has_value(), GetParam().decodes);
    if (claims) {
        EXPECT_EQ(claims->at("sub"), 7);
    }
}

// One dot is enough and the outer pieces may be empty or garbage, since the signature is not
// examined here. The payload itself is strict: padding, the characters + and /, broken JSON and
// text after the JSON value all give nothing.
INSTANTIATE_TEST_SUITE_P(
    Pieces, DecodeClaims,
    testing::Values(DecodeCase{"ThreePieces", "a." + PAYLOAD + ".c", true},
                    DecodeCase{"TwoPieces", "a." + PAYLOAD, true},
                    DecodeCase{"EmptyOuterPieces", "." + PAYLOAD + ".", true},
                    DecodeCase{"GarbageSignature", "a." + PAYLOAD + ".!!*", true}, DecodeCase{"NoDot", PAYLOAD, false},
                    DecodeCase{"EmptyPayload", "a..c", false}, DecodeCase{"Padded", "a." + PAYLOAD + "==.c", false},
                    DecodeCase{"StandardAlphabet", "a.eyJzdWIiOjd9+/.c", false},
                    DecodeCase{"NotJson", "a." + base64url_encode(std::string_view("{x")), false},
                    DecodeCase{"TrailingText", "a." + base64url_encode(std::string_view(R"({"sub":7} x)")), false}),
    [](const auto& info) { return info.param.name; });

// Decoding accepts a payload that is not an object. The readers must then cope with an array that
// has no members to look up: freshness is false even at time 0, and the subject is empty.
TEST(DecodeClaims, AnyJsonValueIsReturned) {
    const auto claims = decode_token_claims(token_with_payload("[1]"));
    ASSERT_TRUE(claims.has_value());
    EXPECT_EQ(*claims, JsonValue::array({1}));
    EXPECT_FALSE(token_fresh_at(token_with_payload("[1]"), 0));
    EXPECT_FALSE(token_subject(token_with_payload("[1]")).has_value());
}

struct FreshCase {
    std::string name;
    // Kept as text because the way the number is written matters: 18e8 and 1800000000 are equal in
    // value but not in outcome.
    std::string exp; // JSON text of the claim, or empty for none
    std::int64_t now;
    bool fresh;

    friend void PrintTo(const FreshCase& c, std::ostream* os) { *os << c.name; }
};

class TokenFresh : public testing::TestWithParam<FreshCase> {};

// The expiry must lie strictly more than 300 seconds after now. With now at 1700000000 the
// threshold is 1700000300, so that expiry is stale and 1700000301 is fresh.
TEST_P(TokenFresh, NeedsMoreThanTheMargin) {
    const std::string payload = GetParam().exp.empty() ? "{}" : R"({"exp":)" + GetParam().exp + "}";
    EXPECT_EQ(token_fresh_at(token_with_payload(payload), GetParam().now), GetParam().fresh);
}

constexpr std::int64_t NOW = 1'700'000'000;

// The fraction, exponent and text cases lie far in the future, so only their type makes them
// stale. 9223372036854775808 is one past the signed 64-bit range. With now at 9223372036854775800,
// adding 300 would overflow; the threshold has to stop at the largest value, and an expiry equal
// to it is not beyond it. For negative times, -1301 + 300 is -1001, which -1000 exceeds, while
// -1300 + 300 equals -1000 and is stale.
INSTANTIATE_TEST_SUITE_P(Expiry, TokenFresh,
                         testing::Values(FreshCase{"ExactlyAtMarginIsStale", "1700000300", NOW, false},
                                         FreshCase{"OneSecondBeyondIsFresh", "1700000301", NOW, true},
                                         FreshCase{"FractionNeverFresh", "1800000000.0", NOW, false},
                                         FreshCase{"ExponentNeverFresh", "18e8", NOW, false},
                                         FreshCase{"TextNeverFresh", R"("1800000000")", NOW, false},
                                         FreshCase{"AbsentNeverFresh", "", NOW, false},
                                         FreshCase{"BeyondSigned64NeverFresh", "9223372036854775808", 0, false},
                                         FreshCase{"SaturatedThresholdNothingFresh", "9223372036854775807",
                                                   9223372036854775800, false},
                                         FreshCase{"NegativeExpiryFreshForEarlierNow", "-1000", -1301, true},
                                         FreshCase{"NegativeExpiryStaleAtMargin", "-1000", -1300, false}),
                         [](const auto& info) { return info.param.name; });

struct IntegerClaimCase {
    std::string name;
    std::string value; // JSON text
    // Empty when both readers must reject the value.
    std::optional<std::uint64_t> want;

    friend void PrintTo(const IntegerClaimCase& c, std::ostream* os) { *os << c.name; }
};

class IntegerClaims : public testing::TestWithParam<IntegerClaimCase> {};

// The same JSON value goes in as the subject and as the service id, so both readers are held to
// one rule. A wanted 7 must come back as the number 7 and as the scope "service:7".
TEST_P(IntegerClaims, SubjectAndScopeNeedPositiveIntegers) {
    const auto& c = GetParam();
    EXPECT_EQ(token_subject(token_with_payload(R"({"sub":)" + c.value + "}")), c.want);
    const auto scope = token_service_scope(token_with_payload(R"({"serviceId":)" + c.value + "}"));
    if (c.want) {
        EXPECT_EQ(scope, "service:" + std::to_string(*c.want));
    } else {
        EXPECT_FALSE(scope.has_value());
    }
}

// The largest case is the top of the unsigned 64-bit range and would be lost by a detour through a
// signed type. 5.0 is refused although its value is whole, and zero counts as not positive.
INSTANTIATE_TEST_SUITE_P(
    Values, IntegerClaims,
    testing::Values(IntegerClaimCase{"Seven", "7", 7},
                    IntegerClaimCase{"Largest", "18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
                    IntegerClaimCase{"Zero", "0", std::nullopt}, IntegerClaimCase{"Negative", "-5", std::nullopt},
                    IntegerClaimCase{"Fraction", "5.0", std::nullopt}, IntegerClaimCase{"Text", R"("5")", std::nullopt},
                    IntegerClaimCase{"Null", "null", std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(IntegerClaims, AbsentClaimsGiveNothing) {
    EXPECT_FALSE(token_subject(token_with_payload("{}")).has_value());
    EXPECT_FALSE(token_service_scope(token_with_payload("{}")).has_value());
    // Text without a dot fails at decoding, before there is a claim to look for.
    EXPECT_FALSE(token_service_scope("not a token").has_value());
}

struct SameClaimCase {
    std::string name;
    std::string a;
    std::string b;
    bool same;

    friend void PrintTo(const SameClaimCase& c, std::ostream* os) { *os << c.name; }
};

class SameClaim : public testing::TestWithParam<SameClaimCase> {};

// Both payloads must decode before they are dereferenced. The comparison is made in both
// directions, because the answer may not depend on which token comes first.
TEST_P(SameClaim, ComparesTypeAndValue) {
    const auto a = decode_token_claims(token_with_payload(GetParam().a));
    const auto b = decode_token_claims(token_with_payload(GetParam().b));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(same_claim(*a, *b, "v"), GetParam().same);
    EXPECT_EQ(same_claim(*b, *a, "v"), GetParam().same);
}

// Two missing claims count as the same, and the unrelated "w" must not disturb that. A null claim
// is present, so it differs from a missing one. 5 and 5.0 differ by type, object members match in
// whatever order they are written, and array elements must match by position.
INSTANTIATE_TEST_SUITE_P(Claims, SameClaim,
                         testing::Values(SameClaimCase{"BothAbsent", "{}", R"({"w":1})", true},
                                         SameClaimCase{"OneAbsent", "{}", R"({"v":1})", false},
                                         SameClaimCase{"EqualNumbers", R"({"v":5})", R"({"v":5})", true},
                                         SameClaimCase{"NumberAndText", R"({"v":42})", R"({"v":"42"})", false},
                                         SameClaimCase{"IntegerAndFraction", R"({"v":5})", R"({"v":5.0})", false},
                                         SameClaimCase{"NullAndAbsent", R"({"v":null})", "{}", false},
                                         SameClaimCase{"ObjectsInAnyKeyOrder", R"({"v":{"a":1,"b":[2]}})",
                                                       R"({"v":{"b":[2],"a":1}})", true},
                                         SameClaimCase{"ArraysInOrderOnly", R"({"v":[1,2]})", R"({"v":[2,1]})", false}),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace hoardline
