#pragma once

#include "auth/pending_vault.hpp"
#include "auth/remembered_session.hpp"
#include "auth/session_hooks.hpp"
#include "platform/keyring.hpp"

#include <filesystem>
#include <memory>
#include <utility>

namespace hoardline {

// What sign-in keeps for one engine (`Engine::auth`) between commands: the vault step awaiting the user,
// where the remembered session is kept, and the hooks the layers above install.
struct AuthParts {
    explicit AuthParts(std::shared_ptr<SecretStore> keyring = nullptr, std::filesystem::path data_dir = {})
        : remembered(std::move(keyring), std::move(data_dir)) {}

    PendingVaultSlot pending_vault;
    SessionStorage remembered;
    HookSlot<SessionHooks> hooks;
};

} // namespace hoardline
