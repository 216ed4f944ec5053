#pragma once

#include "platform/keyring.hpp"
#include "platform/keyring_entry.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hoardline {

enum class SecretOperation { Get, Set, Remove };

// A keyring held in memory, for tests: the same naming rule as the system keyring, and injectable
// outages so that callers can show what they do when the keyring is unavailable or refuses.
class MemorySecretStore final : public SecretStore {
public:
    SecretResult<std::optional<std::string>> get(const SecretName& name) override;
    SecretResult<> set(const SecretName& name, std::string_view secret) override;
    SecretResult<bool> remove(const SecretName& name) override;

    // Every later call of that operation fails with the given kind until clear_faults().
    void fail(SecretOperation operation, SecretStoreFailure kind);
    void clear_faults();

    // The items as the naming rule filed them, for tests that look at the layout.
    std::vector<KeyringEntry> entries() const;

private:
    using Key = std::vector<std::pair<std::string, std::string>>;
    std::optional<SecretStoreError> fault(SecretOperation operation) const;

    mutable std::mutex mutex_;
    std::map<Key, std::pair<KeyringEntry, std::string>> items_;
    std::map<SecretOperation, SecretStoreFailure> faults_;
};

} // namespace hoardline
