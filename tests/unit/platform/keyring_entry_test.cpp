/*
 * Pins how a secret's service and account turn into a keyring item. One table of names drives two
 * checks: a parameterized test calls keyring_entry on its own, and a second test writes the same
 * names through MemorySecretStore and looks for the same entries there. The names are thus tested
 * both as a plain mapping and as keys that must not collide.
 */
#include "platform/keyring_entry.hpp"
#include "platform/keyring_memory.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace hoardline {
namespace {

struct NamingCase {
    const char* name;
    SecretName secret;
    const char* label;

    friend void PrintTo(const NamingCase& c, std::ostream* os) { *os << c.name; }
};

// Every kind of secret the program keeps, under the service and account names its owners give it.
const NamingCase NAMING_CASES[] = {
    {"RememberedSession", {"Hoardline Vault", "remembered-session"}, "Hoardline Vault (remembered-session)"},
    {"OrganizationInstallation",
     {"Hoardline Vault", "organization-installation"},
     "Hoardline Vault (organization-installation)"},
    {"BucketVaultKeys",
     {"Hoardline BYOS", "3c9a0b1d7e24f6a85b0c1d2e-6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f"},
     "Hoardline BYOS (3c9a0b1d7e24f6a85b0c1d2e-6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f)"},
    {"DatabasePassword",
     {"Hoardline Vault Database", "database-0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0"},
     "Hoardline Vault Database (database-0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0)"},
};

class KeyringNaming : public ::testing::TestWithParam<NamingCase> {};

TEST_P(KeyringNaming, ServiceAndAccountAreTheOnlyLookupAttributes) {
    const NamingCase& c = GetParam();
    KeyringEntry entry = keyring_entry(c.secret);
    EXPECT_EQ(entry.schema, "com.hoardline.vault.Secret");
    EXPECT_EQ(entry.label, c.label);
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    // Comparing whole vectors also fixes the order and the count: a third attribute, or account
    // ahead of service, fails.
    EXPECT_EQ(entry.attributes, (Attributes{{"service", c.secret.service}, {"account", c.secret.account}}));
}

INSTANTIATE_TEST_SUITE_P(Secrets, KeyringNaming, ::testing::ValuesIn(NAMING_CASES),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(KeyringNamingRule, EveryKindGetsItsOwnItem) {
    MemorySecretStore store;
    for (const NamingCase& c : NAMING_CASES) {
        // The case name doubles as the secret's value. It differs from row to row, so the get
        // below can tell one item from another.
        ASSERT_TRUE(store.set(c.secret, c.name).has_value());
    }
    std::vector<KeyringEntry> entries = store.entries();
    // Two names sharing one item would leave fewer entries than table rows.
    ASSERT_EQ(entries.size(), std::size(NAMING_CASES));
    for (const NamingCase& c : NAMING_CASES) {
        EXPECT_NE(std::find(entries.begin(), entries.end(), keyring_entry(c.secret)), entries.end()) << c.name;
        auto got = store.get(c.secret);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.name);
    }
}

} // namespace
} // namespace hoardline
