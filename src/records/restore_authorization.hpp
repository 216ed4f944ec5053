#pragma once

#include "common/error.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

// The service's answer before a restore from the managed vault.
struct RestoreAuthorization {
    bool authorized = false;
    std::optional<std::string> grant_id;         // sent on with the restore's repository-session request
    std::optional<std::string> grant_expires_at; // carried, not acted upon

    friend bool operator==(const RestoreAuthorization&, const RestoreAuthorization&) = default;
};

// Reads the restore-authorization reply (object, or an array of one to three values).
Result<RestoreAuthorization> deserialize_restore_authorization(std::string_view text);

} // namespace hoardline
