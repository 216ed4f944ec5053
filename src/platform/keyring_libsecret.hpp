#pragma once

#include "platform/keyring.hpp"

namespace hoardline {

// The system keyring: the Secret Service of the session bus (gnome-keyring, KWallet and kin) through
// libsecret, every item in the default collection under the one naming rule. There is no fallback: without
// a Secret Service every call fails as unavailable, and nothing is ever written to a file of ours.
class SystemKeyring final : public SecretStore {
public:
    SecretResult<std::optional<std::string>> get(const SecretName& name) override;
    SecretResult<> set(const SecretName& name, std::string_view secret) override;
    SecretResult<bool> remove(const SecretName& name) override;
};

} // namespace hoardline
