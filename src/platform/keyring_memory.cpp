/*
 * Keeps secrets in a map under one mutex, with a second map of faults to inject. Reading, storing
 * and deleting each take the lock, check for a fault set on that operation and only then touch the
 * items, so an injected failure changes nothing. Items are keyed by the attributes that the naming
 * rule produces, not by the label.
 */
#include "platform/keyring_memory.hpp"

namespace hoardline {

// Takes no lock itself: callers must already hold the mutex, which isn't recursive.
std::optional<SecretStoreError> MemorySecretStore::fault(SecretOperation operation) const {
    auto it = faults_.find(operation);
    if (it == faults_.end()) {
        return std::nullopt;
    }
    if (it->second == SecretStoreFailure::Unavailable) {
        return SecretStoreError{it->second, Error(std::string(texts::KEYRING_UNAVAILABLE))};
    }
    if (it->second == SecretStoreFailure::Locked) {
        return SecretStoreError{it->second, Error(std::string(texts::KEYRING_LOCKED))};
    }
    return SecretStoreError{it->second, Error("The in-memory keyring was told to fail")};
}

SecretResult<std::optional<std::string>> MemorySecretStore::get(const SecretName& name) {
    std::lock_guard lock(mutex_);
    if (auto error = fault(SecretOperation::Get)) {
        return std::unexpected(std::move(*error));
    }
    auto it = items_.find(keyring_entry(name).attributes);
    if (it == items_.end()) {
        return std::optional<std::string>();
    }
    // Each item pairs the keyring entry with the secret text; this copies the text.
    return std::optional<std::string>(it->second.second);
}

SecretResult<> MemorySecretStore::set(const SecretName& name, std::string_view secret) {
    std::lock_guard lock(mutex_);
    if (auto error = fault(SecretOperation::Set)) {
        return std::unexpected(std::move(*error));
    }
    KeyringEntry entry = keyring_entry(name);
    // The key must be a copy made before the entry is moved into the map on the next line.
    Key key = entry.attributes;
    items_.insert_or_assign(std::move(key), std::pair{std::move(entry), std::string(secret)});
    return {};
}

SecretResult<bool> MemorySecretStore::remove(const SecretName& name) {
    std::lock_guard lock(mutex_);
    if (auto error = fault(SecretOperation::Remove)) {
        return std::unexpected(std::move(*error));
    }
    // Keys are unique, so the erased count is 0 or 1.
    return items_.erase(keyring_entry(name).attributes) > 0;
}

void MemorySecretStore::fail(SecretOperation operation, SecretStoreFailure kind) {
    std::lock_guard lock(mutex_);
    // A second call for the same operation replaces the earlier kind.
    faults_.insert_or_assign(operation, kind);
}

void MemorySecretStore::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.clear();
}

// Returns copies without the secrets, in key order: by service, then by account.
std::vector<KeyringEntry> MemorySecretStore::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<KeyringEntry> out;
    out.reserve(items_.size());
    for (const auto& [key, item] : items_) {
        out.push_back(item.first);
    }
    return out;
}

} // namespace hoardline
