/*
 * Runs the shared SecretStoreContract suite against MemorySecretStore, then checks the store's own
 * fault injection. A fault case stores "old", arms one operation to fail, performs it through the
 * fixture's run and compares the reported kind. It then clears the faults and confirms that the
 * entry survived and the operation works again.
 */
#include "platform/keyring_memory.hpp"
#include "unit/platform/keyring_contract.hpp"

#include <gtest/gtest.h>

namespace hoardline::test_support {
namespace {

INSTANTIATE_TEST_SUITE_P(Memory, SecretStoreContract,
                         ::testing::Values(SecretStoreCase{"InMemory",
                                                           [] { return std::make_unique<MemorySecretStore>(); }}),
                         secret_store_case_name);

struct FaultCase {
    const char* name;
    SecretOperation operation;
    SecretStoreFailure kind;

    friend void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }
};

class MemorySecretStoreFault : public ::testing::TestWithParam<FaultCase> {
protected:
    // Folds the three calls into one shape: the error on failure, nullopt on success. Set writes
    // "new", so a failing set that still touched the entry would show when the test reads back
    // "old".
    std::optional<SecretStoreError> run(SecretOperation operation) {
        switch (operation) {
        case SecretOperation::Get:
            if (auto r = store_.get(name_); !r) {
                return r.error();
            }
            return std::nullopt;
        case SecretOperation::Set:
            if (auto r = store_.set(name_, "new"); !r) {
                return r.error();
            }
            return std::nullopt;
        case SecretOperation::Remove:
            if (auto r = store_.remove(name_); !r) {
                return r.error();
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    MemorySecretStore store_;
    SecretName name_{"Hoardline Vault", "remembered-session"};
};

TEST_P(MemorySecretStoreFault, FailsOnlyTheChosenOperationAndKeepsTheEntry) {
    const FaultCase& c = GetParam();
    // Stored before the fault is armed, otherwise the Set cases would already fail here.
    ASSERT_TRUE(store_.set(name_, "old").has_value());
    store_.fail(c.operation, c.kind);

    auto error = run(c.operation);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind, c.kind);
    if (c.kind == SecretStoreFailure::Unavailable) {
        EXPECT_EQ(error->error.message(), texts::KEYRING_UNAVAILABLE);
    }
    // When Get is the faulted operation it cannot serve as the probe.
    if (c.operation != SecretOperation::Get) {
        EXPECT_TRUE(store_.get(name_).has_value()) << "only the chosen operation fails";
    }

    store_.clear_faults();
    auto got = store_.get(name_);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, "old");
    // Comes last because a Set or Remove that succeeds again changes or drops the entry just
    // compared with "old".
    EXPECT_FALSE(run(c.operation).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Operations, MemorySecretStoreFault,
    ::testing::Values(FaultCase{"GetUnavailable", SecretOperation::Get, SecretStoreFailure::Unavailable},
                      FaultCase{"GetFailed", SecretOperation::Get, SecretStoreFailure::Failed},
                      FaultCase{"SetUnavailable", SecretOperation::Set, SecretStoreFailure::Unavailable},
                      FaultCase{"SetFailed", SecretOperation::Set, SecretStoreFailure::Failed},
                      FaultCase{"RemoveUnavailable", SecretOperation::Remove, SecretStoreFailure::Unavailable},
                      FaultCase{"RemoveFailed", SecretOperation::Remove, SecretStoreFailure::Failed}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace hoardline::test_support
