/*
 * Builds the signed-in states, contexts and registered guards that the operation tests share. A
 * TestUser feeds signed_in_state, test_context runs backup_context over that state, and registered
 * enters such a context in a registry.
 */
#pragma once

#include "operations/backup_context.hpp"
#include "operations/backup_operation_registry.hpp"
#include "support/testing/signed_out_state.hpp"
#include "unit/api/test_tokens.hpp"

#include <array>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace hoardline::test_support {

// The defaults make a complete sign-in, so a test names only the field it wants to spoil.
struct TestUser {
    std::optional<std::string> email = "ada@example.test";
    std::string sub = "42";
    std::string service_id = "7";
    bool unlocked = true;
    std::uint64_t generation = 3;
};

inline MasterKey test_master_key() {
    std::array<std::uint8_t, MasterKey::SIZE> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The cast keeps the low eight bits: byte 16 is 272, which becomes 0x10.
        bytes[i] = static_cast<std::uint8_t>(i * 17);
    }
    return MasterKey(bytes);
}

// An in-memory store is enough: the gates never query it.
inline AppState signed_in_state(const TestUser& who = {}) {
    auto store = Connection::open(":memory:");
    EXPECT_TRUE(store) << store.error().message();
    AppState state = signed_out_state(std::move(*store));
    set_access_token(state.api_client, test_tokens::token_with_claims(who.sub, who.service_id, "1", 4102444800));
    state.email = who.email;
    state.generation = who.generation;
    if (who.unlocked) {
        state.master_key = test_master_key();
    }
    return state;
}

// The user has to be one that backup_context accepts, because the value is moved out right after
// the check.
inline BackupContext test_context(const TestUser& who = {}) {
    auto context = backup_context(signed_in_state(who));
    EXPECT_TRUE(context) << context.error().message();
    return std::move(*context);
}

// The caller must keep the returned guard, since dropping it takes the operation out of the
// registry, and the registry has to outlive it.
inline BackupOperationGuard registered(BackupOperationRegistry& registry, std::string label) {
    auto guard = register_backup_operation(registry, test_context(), std::move(label));
    EXPECT_TRUE(guard) << guard.error().message();
    return std::move(*guard);
}

} // namespace hoardline::test_support
