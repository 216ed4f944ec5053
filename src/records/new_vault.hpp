#pragma once

#include "common/error.hpp"
#include "common/json_parser.hpp"

#include <string>

namespace hoardline {

// What the user typed into the connector form for a customer-owned vault. The key pair is a credential:
// it goes to the system keyring and the Kopia child only, never to a log, event, result or the store.
struct NewVault {
    std::string label;
    std::string provider; // "b2", "r2", "s3", "minio" or "filesystem"
    std::string endpoint; // for "filesystem", the chosen folder
    std::string region;
    std::string bucket;
    std::string prefix; // empty for none
    std::string access_key_id;
    std::string secret_access_key;

    friend bool operator==(const NewVault&, const NewVault&) = default;
};

// Reads the argument `input`: an object with all eight keys, or an array of exactly eight strings.
Result<NewVault> deserialize_new_vault(const JsonValue& value);

} // namespace hoardline
