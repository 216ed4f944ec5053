#pragma once

#include "common/error.hpp"
#include "platform/keyring.hpp"
#include "state/app_state.hpp"

#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view DATABASE_CREDENTIAL_SERVICE = "Hoardline Vault Database";
inline constexpr std::string_view CREDENTIALS_MISSING =
    "Database credentials are missing; edit the connection and enter the password again";

// The keyring entry of one profile's password: "database-" and the SHA-256 of owner key, a zero byte and the
// profile id, so that the name gives away neither.
SecretName database_credential_name(std::string_view owner_key, std::string_view profile_id);

// The stored password ("v1:" and the password). `keyring` may be null: no keyring to store in.
Status store_database_password(SecretStore* keyring, std::string_view owner_key, std::string_view profile_id,
                               std::string_view password);

// The stored password. Only when the entry is not there, one filed under the owner key's older form (the e-mail
// alone) is copied over and used; any other read failure is reported as missing credentials with its cause.
Result<std::string> load_database_credentials(SecretStore* keyring, std::string_view owner_key,
                                              std::string_view profile_id);

// Removes the profile's entry and its older form; reports nothing.
void delete_database_credentials(SecretStore* keyring, std::string_view owner_key, std::string_view profile_id);

// The signed-in account's owner key, or "Sign in before managing database backups".
Result<std::string> database_owner_key(AppStateWrapper& state);

} // namespace hoardline
