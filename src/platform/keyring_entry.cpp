/*
 * Builds the keyring item for a secret's name: service "a" with account "b" gets the label "a (b)"
 * and two attributes, service first.
 */
#include "platform/keyring_entry.hpp"

#include <fmt/format.h>

namespace hoardline {

KeyringEntry keyring_entry(const SecretName& name) {
    return KeyringEntry{
        .schema = std::string(KEYRING_SCHEMA),
        .label = fmt::format("{} ({})", name.service, name.account),
        .attributes = {{std::string(KEYRING_SERVICE_ATTRIBUTE), name.service},
                       {std::string(KEYRING_ACCOUNT_ATTRIBUTE), name.account}},
    };
}

} // namespace hoardline
