/*
 * Checks the text helpers for accounts: the owner key built from an email and a scope, the bearer
 * value and the default snapshot folder.
 */
#include "common/account_keys.hpp"

#include <gtest/gtest.h>
#include <string>

namespace hoardline {
namespace {

struct OwnerKeyCase {
    const char* name;
    std::string email;
    std::string scope;
    std::string expected;
};

class OwnerKey : public ::testing::TestWithParam<OwnerKeyCase> {};

TEST_P(OwnerKey, JoinsTheNormalisedEmailAndTheScope) {
    EXPECT_EQ(make_owner_key(GetParam().email, GetParam().scope), GetParam().expected);
}

// The bytes E3 80 80 are the ideographic space U+3000, so trimming reaches beyond ASCII while
// lower-casing does not: C3 96 (capital O umlaut) stays and only ZIL becomes zil. The scope keeps
// its case and its spaces, and an email of white space alone gives an empty part before "::".
INSTANTIATE_TEST_SUITE_P(Cases, OwnerKey,
                         ::testing::Values(OwnerKeyCase{"TrimsAndLowersAscii", " \tAnn@Example.COM\xE3\x80\x80",
                                                        "service:42", "ann@example.com::service:42"},
                                           OwnerKeyCase{"WhiteSpaceOnlyEmail", " \n ", "service:7", "::service:7"},
                                           OwnerKeyCase{"NonAsciiCapitalKept", "\xC3\x96ZIL@x.io", "service:1",
                                                        "\xC3\x96zil@x.io::service:1"},
                                           OwnerKeyCase{"ScopeTakenVerbatim", "a@b.c", " Service:X ",
                                                        "a@b.c:: Service:X "}),
                         [](const auto& info) { return std::string(info.param.name); });

// C3 96 and C3 B6 are the capital and small form of one letter.
TEST(AccountKeys, NonAsciiCapitalsGiveDifferentKeys) {
    EXPECT_NE(make_owner_key("\xC3\x96@x.io", "s"), make_owner_key("\xC3\xB6@x.io", "s"));
}

TEST(AccountKeys, BearerAndDefaultFolder) {
    EXPECT_EQ(format_bearer("abc.def"), "Bearer abc.def");
    // An empty token is no error and still gives the prefix with its space.
    EXPECT_EQ(format_bearer(""), "Bearer ");
    EXPECT_EQ(default_snapshot_folder(), "/");
}

} // namespace
} // namespace hoardline
