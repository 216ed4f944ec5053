/*
 * Checks the key-value table for application metadata and the installation identifier kept in it.
 * The tests write rows through the setter or through raw SQL, call the function under test and
 * read the row back with meta(), which turns a missing row or an error into text that can be
 * compared. The identifier tests show that a stored row is either returned as it is or reported as
 * an error, but not replaced, even when a database operation fails midway.
 */
#include "db/app_metadata.hpp"
#include "unit/db/store_fixture.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace hoardline {
namespace {

using test_support::StoreTest;

// The value of a key as text: "<none>" for no row, "<error: ...>" for a failure.
std::string meta(Connection& db, std::string_view key) {
    auto value = get_app_metadata(db, key);
    if (!value) {
        return "<error: " + value.error().message() + ">";
    }
    // A missing row is a success that holds an empty optional, which keeps it apart from a failed
    // read.
    return value->value_or("<none>");
}

class AppMetadata : public StoreTest {};

TEST_F(AppMetadata, MissingKeyIsNoneAndUpsertKeepsOneRow) {
    EXPECT_EQ(meta(db(), "schedule_times_machine_local_v1"), "<none>");
    ASSERT_TRUE(set_app_metadata(db(), "k", "first"));
    ASSERT_TRUE(set_app_metadata(db(), "k", "second"));
    EXPECT_EQ(meta(db(), "k"), "second");
    EXPECT_EQ(count("SELECT COUNT(*) FROM app_metadata WHERE key = 'k'"), 1);
}

TEST_F(AppMetadata, ValueThatIsNotTextFailsWithoutContext) {
    // TEXT affinity turns numbers into text, but a blob keeps its class.
    exec("INSERT INTO app_metadata (key, value) VALUES ('k', x'01');");
    // The column error comes through as it is; the installation identifier wraps the same error as
    // a cause.
    EXPECT_EQ(meta(db(), "k"), "<error: column 0 (value) holds BLOB, expected TEXT>");
}

TEST_F(AppMetadata, InstallationIdIsCreatedOnceAndKept) {
    auto first = load_or_create_installation_id(db());
    ASSERT_TRUE(first) << first.error().full_text();
    // The pattern is a lower-case version 4 UUID: the third group starts with 4 and the fourth
    // with 8, 9, a or b.
    EXPECT_TRUE(
        std::regex_match(*first, std::regex("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")))
        << *first;
    EXPECT_EQ(meta(db(), "installation_id"), *first);

    reopen();
    auto second = load_or_create_installation_id(db());
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, *first);
    // SQLite counts changes per connection, so after the reopen a 0 proves that the second load
    // only read.
    EXPECT_EQ(scalar("SELECT total_changes()"), "0");
}

// A malformed identifier is never handed out, and the stored row is left for the user to see.
struct BadIdCase {
    const char* name;
    std::string value;
};

class BadInstallationId : public StoreTest, public ::testing::WithParamInterface<BadIdCase> {};

TEST_P(BadInstallationId, FailsAndLeavesTheRow) {
    ASSERT_TRUE(set_app_metadata(db(), "installation_id", GetParam().value));
    auto id = load_or_create_installation_id(db());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "The stored installation ID is not a 36-character lower-case UUID");
    EXPECT_EQ(meta(db(), "installation_id"), GetParam().value);
}

// The check has to cover the full string: one case is a well-formed identifier with more text
// after it. Upper case, braces and missing hyphens are refused and not normalised.
INSTANTIATE_TEST_SUITE_P(Cases, BadInstallationId,
                         ::testing::Values(BadIdCase{"Empty", ""}, BadIdCase{"Word", "not-a-uuid"},
                                           BadIdCase{"UpperCase", "0F8FAD5B-D9CB-469F-A165-70867728950E"},
                                           BadIdCase{"Braces", "{0f8fad5b-d9cb-469f-a165-70867728950e}"},
                                           BadIdCase{"HeaderInjection",
                                                     "0f8fad5b-d9cb-469f-a165-70867728950e\r\nx-evil: 1"},
                                           BadIdCase{"NoHyphens", "0f8fad5bd9cb469fa16570867728950e"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The row cannot be read, yet the outer text speaks of persisting; the real reason is in the
// cause.
TEST_F(AppMetadata, StoredValueThatIsNotTextFailsToPersist) {
    exec("INSERT INTO app_metadata (key, value) VALUES ('installation_id', x'2a');");
    auto id = load_or_create_installation_id(db());
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error().message(), "Failed to persist installation ID");
    ASSERT_NE(id.error().cause(), nullptr);
    EXPECT_EQ(id.error().cause()->message(), "column 0 (value) holds BLOB, expected TEXT");
}

// With an identifier stored, a failure anywhere either fails the call or still returns that identifier.
TEST_F(AppMetadata, FaultsNeverReplaceTheStoredId) {
    auto original = load_or_create_installation_id(db());
    ASSERT_TRUE(original);
    // Fails operation 1, then 2, and so on, until n is larger than the number of operations in the
    // call and the hook does not fire.
    for (std::uint64_t n = 1;; ++n) {
        auto hook = std::make_shared<FaultHook>(n);
        db().set_fault_hook(hook);
        auto id = load_or_create_installation_id(db());
        // The hook comes off before meta() reads, or the check itself could be hit. The shared
        // pointer keeps it alive for fired().
        db().set_fault_hook(nullptr);
        if (!hook->fired()) {
            ASSERT_TRUE(id);
            break;
        }
        if (id) {
            EXPECT_EQ(*id, *original) << "operation " << n;
        }
        EXPECT_EQ(meta(db(), "installation_id"), *original);
    }
}

} // namespace
} // namespace hoardline
