/*
 * Runs SystemKeyring against the session's Secret Service and checks the stored entries from
 * outside, through a separate lookup tool and direct libsecret calls. The tests need different
 * surroundings: the contract, naming and thread tests need a keyring that can be written and read,
 * the locked test leaves it locked behind it, and the last test needs a session where no service
 * answers. One session therefore cannot serve them all. Entries live in the keyring and not in the
 * SystemKeyring object, so what a test stores stays until it is removed.
 */
#include "platform/keyring_libsecret.hpp"
#include "support/testing/secret_tool.hpp"
#include "unit/platform/keyring_contract.hpp"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace hoardline::test_support {
namespace {

// The case carries a factory instead of an object, so a contract test can build a SystemKeyring
// when it needs one.
INSTANTIATE_TEST_SUITE_P(Gnome, SecretStoreContract,
                         ::testing::Values(SecretStoreCase{"SystemKeyring",
                                                           [] { return std::make_unique<SystemKeyring>(); }}),
                         secret_store_case_name);

std::string secret_tool_lookup(const SecretName& name) {
    // The qualification matters: an unqualified call would find the one-argument function here
    // first and stop looking, so the three-argument one would stay hidden.
    return test_support::secret_tool_lookup(HOARDLINE_SECRET_TOOL, name.service, name.account);
}

class SystemKeyringNaming : public ::testing::TestWithParam<SecretName> {};

TEST_P(SystemKeyringNaming, OtherClientsFindTheItemByServiceAndAccount) {
    SystemKeyring keyring;
    const SecretName& name = GetParam();
    // The secret contains the account, so a lookup that matched the service alone and returned a
    // sibling entry would show up as a wrong value.
    ASSERT_TRUE(keyring.set(name, "secret of " + name.account).has_value());
    EXPECT_EQ(secret_tool_lookup(name), "secret of " + name.account);
    auto removed = keyring.remove(name);
    // Two answers are nested here: the outer one says whether the call worked, the inner bool
    // whether there was an entry to remove.
    ASSERT_TRUE(removed.has_value());
    EXPECT_TRUE(*removed);
    EXPECT_EQ(secret_tool_lookup(name), "");
}

// The first two names share a service and differ only in the account. Tests are named by index
// because the accounts contain hyphens, which GoogleTest does not accept in parameter names.
INSTANTIATE_TEST_SUITE_P(Secrets, SystemKeyringNaming,
                         ::testing::Values(SecretName{"Hoardline Vault", "remembered-session"},
                                           SecretName{"Hoardline Vault", "organization-installation"},
                                           SecretName{"Hoardline BYOS",
                                                      "3c9a0b1d7e24f6a85b0c1d2e-6f1c2d3e-4a5b-4c6d-8e7f-9a0b1c2d3e4f"},
                                           SecretName{"Hoardline Vault Database", "database-00ff"}),
                         [](const auto& info) { return std::to_string(info.index); });

// Callers run on blocking workers, so several threads reach the keyring at once.
TEST(SystemKeyringThreads, ConcurrentCallersKeepTheirOwnEntries) {
    SystemKeyring keyring;
    std::vector<std::thread> workers;
    // Each worker writes only its own slot and the vector is not resized while they run, so no
    // lock is needed. The main thread reads the slots after the joins.
    std::vector<std::string> failures(4);
    workers.reserve(failures.size());
    for (std::size_t w = 0; w < failures.size(); ++w) {
        workers.emplace_back([&, w] {
            for (int round = 0; round < 5; ++round) {
                SecretName name{"Hoardline Vault Threads", "worker-" + std::to_string(w)};
                // The account stays the same over the rounds while the secret changes, so a stale
                // value is noticed: worker 2 expects "secret 2/3" in round 3.
                std::string secret = "secret " + std::to_string(w) + "/" + std::to_string(round);
                auto stored = keyring.set(name, secret);
                auto got = keyring.get(name);
                auto removed = keyring.remove(name);
                // The order guards the dereferences: a failed result ends the condition before its
                // value is read. An absent entry is an empty optional, which also compares unequal
                // to the secret.
                if (!stored || !got || *got != secret || !removed || !*removed) {
                    failures[w] = "round " + std::to_string(round) + " went wrong";
                    return;
                }
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (const std::string& failure : failures) {
        EXPECT_EQ(failure, "");
    }
}

// Locks the default collection as the desktop does at log-out or after idling; nothing unlocks it again.
void lock_default_collection() {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    ASSERT_NE(service, nullptr) << error->message;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    // A missing default alias gives null without setting an error, so the message has to allow for
    // both cases.
    ASSERT_NE(collection, nullptr) << (error != nullptr ? error->message : "no default collection");
    GList* objects = g_list_append(nullptr, collection);
    const int locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error);
    // Frees the list nodes only; the collection keeps its own reference, which is released next.
    g_list_free(objects);
    g_object_unref(collection);
    g_object_unref(service);
    // Asserted after the releases, because a failing ASSERT returns from the function at once.
    ASSERT_GT(locked, 0) << (error != nullptr ? error->message : "nothing was locked");
}

// Run in a session of its own: the keyring stays locked afterwards.
TEST(LockedKeyring, AnEntryKeptInALockedKeyringReadsAsLockedNotAbsent) {
    SystemKeyring keyring;
    const SecretName kept{"Hoardline Vault", "remembered-session"};
    // The entry has to be stored before the lock, as the test has no way to unlock the keyring
    // later.
    ASSERT_TRUE(keyring.set(kept, "the session").has_value());
    lock_default_collection();
    auto got = keyring.get(kept);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, SecretStoreFailure::Locked);
    EXPECT_EQ(got.error().error.message(), "The system keyring is locked");
    // An account that was never stored still reads as a successful empty answer, so Locked is
    // reported for an entry that exists and not for every read of a locked keyring.
    auto absent = keyring.get({"Hoardline Vault", "never-stored"});
    ASSERT_TRUE(absent.has_value()) << absent.error().error.full_text();
    EXPECT_FALSE(absent->has_value());
}

// Run only on a bus that has no Secret Service, or with no reachable bus at all.
TEST(NoSecretService, EveryCallIsUnavailable) {
    SystemKeyring keyring;
    SecretName name{"Hoardline Vault", "remembered-session"};

    // Reading must fail here instead of giving the empty success that stands for an absent entry;
    // otherwise a caller would take a missing service for a missing secret.
    auto got = keyring.get(name);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, SecretStoreFailure::Unavailable) << got.error().error.full_text();
    EXPECT_EQ(got.error().error.message(), texts::KEYRING_UNAVAILABLE);

    auto stored = keyring.set(name, "{}");
    ASSERT_FALSE(stored.has_value());
    EXPECT_EQ(stored.error().kind, SecretStoreFailure::Unavailable) << stored.error().error.full_text();

    auto removed = keyring.remove(name);
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error().kind, SecretStoreFailure::Unavailable) << removed.error().error.full_text();
}

} // namespace
} // namespace hoardline::test_support
