/*
 * Defines a parameterized fixture and tests that use a store solely through set, get and remove. A
 * test program instantiates the suite with SecretStoreCase values, and the fixture builds a new
 * store from the case's factory for each test. The entries may outlast the store object, so the
 * fixture derives their names from the running test and removes leftovers first. Throughout, a
 * missing entry is an ordinary answer, kept apart from a failed call.
 */
#pragma once

// The behaviour every SecretStore shares; included once by each test program that has a store to check.

#include "platform/keyring.hpp"

#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>

namespace hoardline::test_support {

struct SecretStoreCase {
    std::string name;
    // A factory rather than a store, because test parameters are copied and a unique_ptr cannot
    // be.
    std::function<std::unique_ptr<SecretStore>()> make;

    friend void PrintTo(const SecretStoreCase& c, std::ostream* os) { *os << c.name; }
};

class SecretStoreContract : public ::testing::TestWithParam<SecretStoreCase> {
protected:
    void SetUp() override {
        store_ = GetParam().make();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        first_ = {"Hoardline Vault Contract", std::string(info->name()) + "-first"};
        second_ = {"Hoardline Vault Contract", std::string(info->name()) + "-second"};
        // Succeeds whether or not an entry was there; what counts is that the call itself worked.
        ASSERT_TRUE(store_->remove(first_).has_value());
        ASSERT_TRUE(store_->remove(second_).has_value());
    }

    // A failed get also returns nullopt, but it has marked the test as failed by then, so it
    // cannot pass for a missing entry.
    std::optional<std::string> read(const SecretName& name) {
        auto got = store_->get(name);
        EXPECT_TRUE(got.has_value()) << (got ? "" : got.error().error.full_text());
        return got ? *got : std::nullopt;
    }

    std::unique_ptr<SecretStore> store_;
    SecretName first_;
    SecretName second_;
};

// The result becomes part of the test name, where GoogleTest accepts only letters, digits and
// underscores.
inline std::string secret_store_case_name(const ::testing::TestParamInfo<SecretStoreCase>& info) {
    return info.param.name;
}

TEST_P(SecretStoreContract, MissingEntryIsNotFoundRatherThanFailure) {
    EXPECT_EQ(read(first_), std::nullopt);
    auto removed = store_->remove(first_);
    ASSERT_TRUE(removed.has_value());
    // The outer result says that the call worked, the inner bool whether an entry was deleted.
    EXPECT_FALSE(*removed);
}

TEST_P(SecretStoreContract, SetGetReplaceDelete) {
    const std::string session = R"({"email":"zoë@example.com","token":"t","refresh_token":null})";
    ASSERT_TRUE(store_->set(first_, session).has_value());
    EXPECT_EQ(read(first_), session);

    // Much shorter than the first value, so a remainder of the old one would show.
    ASSERT_TRUE(store_->set(first_, "v1:").has_value());
    EXPECT_EQ(read(first_), "v1:");

    auto removed = store_->remove(first_);
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(*removed);
    EXPECT_EQ(read(first_), std::nullopt);
}

TEST_P(SecretStoreContract, SecretsAreKeptAsBytes) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8, so a store that treats secrets as text
    // would fail here.
    const std::string bytes("v1:\xff\xfe pass\x01word", 15);
    ASSERT_TRUE(store_->set(first_, bytes).has_value());
    EXPECT_EQ(read(first_), bytes);
    ASSERT_TRUE(store_->set(first_, "").has_value());
    EXPECT_EQ(read(first_), "");
}

TEST_P(SecretStoreContract, NamesDoNotShareEntries) {
    // Same account under another service, which shows that both parts make up the key. SetUp does
    // not clear this name, so it is removed here.
    SecretName other_service{"Hoardline BYOS", first_.account};
    ASSERT_TRUE(store_->remove(other_service).has_value());
    ASSERT_TRUE(store_->set(first_, "one").has_value());
    ASSERT_TRUE(store_->set(second_, "two").has_value());
    EXPECT_EQ(read(other_service), std::nullopt);

    ASSERT_TRUE(store_->remove(first_).has_value());
    EXPECT_EQ(read(first_), std::nullopt);
    EXPECT_EQ(read(second_), "two");
    ASSERT_TRUE(store_->remove(second_).has_value());
}

} // namespace hoardline::test_support
