/*
 * Pins the JSON text of a vault record for the three states of its availability flag. One fixed
 * vault is serialized in each case with only that flag changed, and the owner account it carries
 * must not show up in the output.
 */
#include "record_cases.hpp"
#include "records/byos_vault.hpp"

#include <gtest/gtest.h>

namespace hoardline {
namespace {

// An unset `available` means the key is left out altogether, which differs from false.
struct VaultCase {
    const char* name;
    std::optional<bool> available;
    std::string expected;
};

void PrintTo(const VaultCase& c, std::ostream* os) {
    *os << c.name;
}

// Stops before the closing brace so that each case can end the object itself, with "}" alone or
// with the available key first. Empty region and prefix are still written, as "".
const std::string OWN_KEYS = R"({"id":"0b5e2c1a-7f3d-4a8e-9c61-2d4b8f0a1e37","label":"USB \"Archive\"",)"
                             R"("provider":"filesystem","endpoint":"/media/a/Archive","region":"","bucket":"marker-1",)"
                             R"("prefix":"","createdAt":"2026-03-01T10:00:00+00:00")";

class WriteByosVault : public testing::TestWithParam<VaultCase> {};

TEST_P(WriteByosVault, WritesWithoutOwner) {
    const ByosVault vault{"0b5e2c1a-7f3d-4a8e-9c61-2d4b8f0a1e37",
                          "a@example.com::service:42",
                          "USB \"Archive\"",
                          "filesystem",
                          "/media/a/Archive",
                          "",
                          "marker-1",
                          "",
                          "2026-03-01T10:00:00+00:00",
                          GetParam().available};
    EXPECT_EQ(serialize_byos_vault(vault), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, WriteByosVault,
                         testing::Values(VaultCase{"BucketVaultHasNoAvailableKey", std::nullopt, OWN_KEYS + "}"},
                                         VaultCase{"UnreachableDriveLast", false, OWN_KEYS + R"(,"available":false})"},
                                         VaultCase{"ReachableDrive", true, OWN_KEYS + R"(,"available":true})"}),
                         record_cases::CaseName{});

} // namespace
} // namespace hoardline
