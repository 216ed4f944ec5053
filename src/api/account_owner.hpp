#pragma once

#include <optional>
#include <string>

namespace hoardline {

// The three facts of the signed-in session the account keys depend on, read under the application state's lock.
struct SessionFacts {
    std::optional<std::string> access_token; // the installed token of the state's API client
    std::optional<std::string> email;
    bool master_key_unlocked = false;
};

// The normalised e-mail, "::" and the token's service scope; none without a token, an e-mail (non-blank), an
// unlocked master key or a usable "serviceId".
std::optional<std::string> account_owner_key(const SessionFacts& facts);

// The normalised e-mail alone, as earlier versions owned rows; none on the same first conditions.
std::optional<std::string> account_email_key(const SessionFacts& facts);

} // namespace hoardline
