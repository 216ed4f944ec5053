#pragma once

#include "platform/keyring.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hoardline {

// Every secret lives under this one schema; entries written under another naming are simply not found.
inline constexpr std::string_view KEYRING_SCHEMA = "com.hoardline.vault.Secret";
inline constexpr std::string_view KEYRING_SERVICE_ATTRIBUTE = "service";
inline constexpr std::string_view KEYRING_ACCOUNT_ATTRIBUTE = "account";

// One keyring item as the Secret Service sees it.
struct KeyringEntry {
    std::string schema;
    std::string label; // shown by keyring managers; never part of the lookup
    std::vector<std::pair<std::string, std::string>> attributes;

    friend bool operator==(const KeyringEntry&, const KeyringEntry&) = default;
};

// The one naming rule from a secret's (service, account) to its keyring item, for every kind of secret.
KeyringEntry keyring_entry(const SecretName& name);

} // namespace hoardline
