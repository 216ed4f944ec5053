#pragma once

#include "common/json_parser.hpp"

#include <optional>
#include <string>

namespace hoardline {

// A connected customer-owned vault: a row of byos_vaults plus, for drive vaults, whether its folder was
// found reachable.
struct ByosVault {
    std::string id;
    std::string owner_account; // never leaves the back end
    std::string label;
    std::string provider;
    std::string endpoint;
    std::string region;
    std::string bucket;
    std::string prefix;
    std::string created_at;
    std::optional<bool> available; // drive vaults only; none for bucket vaults
};

// The vault as the page receives it: no owner, and `available` left out when none.
JsonValue byos_vault_to_json(const ByosVault& vault);
std::string serialize_byos_vault(const ByosVault& vault);

} // namespace hoardline
