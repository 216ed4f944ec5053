/*
 * Checks the two account keys derived from the same session facts: the email key is the trimmed,
 * lowercased address, and the owner key appends the service ID from the access token. One table
 * drives both, so each row also shows when the email key exists without an owner key.
 */
#include "api/account_owner.hpp"
#include "test_tokens.hpp"

#include <gtest/gtest.h>
#include <ostream>

namespace hoardline {
namespace {

using test_tokens::token_with_payload;

const std::string SERVICE_42 = token_with_payload(R"({"serviceId":42})");

struct OwnerCase {
    std::string name;
    SessionFacts facts;
    std::optional<std::string> owner;
    std::optional<std::string> email_key;

    // Without this, GoogleTest would describe a failing case by the raw bytes of the struct.
    friend void PrintTo(const OwnerCase& c, std::ostream* os) { *os << c.name; }
};

class AccountKeys : public testing::TestWithParam<OwnerCase> {};

TEST_P(AccountKeys, FromTheSessionFacts) {
    EXPECT_EQ(account_owner_key(GetParam().facts), GetParam().owner);
    EXPECT_EQ(account_email_key(GetParam().facts), GetParam().email_key);
}

// Lowercasing touches ASCII only: the UTF-8 capital \xC3\x96 stays as it is. Trimming goes
// further, since \xE3\x80\x80, the ideographic space, counts as blank. A missing token removes
// both keys, though the email key takes no text from it. A service ID that is absent, zero or the
// text "42" removes only the owner key.
INSTANTIATE_TEST_SUITE_P(
    Facts, AccountKeys,
    testing::Values(
        OwnerCase{
            "Normalised", {SERVICE_42, "  Ann@Example.COM \t", true}, "ann@example.com::service:42", "ann@example.com"},
        OwnerCase{"NonAsciiCapitalKept",
                  {SERVICE_42, "\xC3\x96la@x.io", true},
                  "\xC3\x96la@x.io::service:42",
                  "\xC3\x96la@x.io"},
        OwnerCase{"LockedVault", {SERVICE_42, "a@b.c", false}, std::nullopt, std::nullopt},
        OwnerCase{"NoToken", {std::nullopt, "a@b.c", true}, std::nullopt, std::nullopt},
        OwnerCase{"NoEmail", {SERVICE_42, std::nullopt, true}, std::nullopt, std::nullopt},
        OwnerCase{"BlankEmail", {SERVICE_42, " \xE3\x80\x80 ", true}, std::nullopt, std::nullopt},
        OwnerCase{"NoServiceId", {token_with_payload("{}"), "a@b.c", true}, std::nullopt, "a@b.c"},
        OwnerCase{"ServiceIdZero", {token_with_payload(R"({"serviceId":0})"), "a@b.c", true}, std::nullopt, "a@b.c"},
        OwnerCase{
            "ServiceIdText", {token_with_payload(R"({"serviceId":"42"})"), "a@b.c", true}, std::nullopt, "a@b.c"}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace hoardline
