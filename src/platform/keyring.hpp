#pragma once

#include "common/error.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// What names one secret of the program: the service and account of its credential entry in the keyring.
struct SecretName {
    std::string service;
    std::string account;

    friend bool operator==(const SecretName&, const SecretName&) = default;
};

// Unavailable: no Secret Service could be reached, so nothing can be stored at all.
// Locked: the entry exists but its keyring stayed locked (the unlock prompt was dismissed or not shown).
// Failed: the keyring answered but the operation did not succeed.
enum class SecretStoreFailure { Unavailable, Locked, Failed };

struct SecretStoreError {
    SecretStoreFailure kind;
    Error error;
};

template <typename T = void> using SecretResult = std::expected<T, SecretStoreError>;

namespace texts {
inline constexpr std::string_view KEYRING_UNAVAILABLE = "The system keyring is unavailable";
inline constexpr std::string_view KEYRING_LOCKED = "The system keyring is locked";
} // namespace texts

// The program's secrets in the system keyring. Calls block; run them on a blocking worker.
// Implementations are safe to call from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored secret, or none when no entry has this name; Locked when the entry stayed locked.
    virtual SecretResult<std::optional<std::string>> get(const SecretName& name) = 0;
    // Stores the secret, replacing an earlier one of the same name.
    virtual SecretResult<> set(const SecretName& name, std::string_view secret) = 0;
    // True when an entry was deleted, false when there was none.
    virtual SecretResult<bool> remove(const SecretName& name) = 0;
};

} // namespace hoardline
