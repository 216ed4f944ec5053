#pragma once

#include "common/error.hpp"
#include "db/connection.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr const char* INSTALLATION_ID_KEY = "installation_id";
// Present while the keyring may still hold a remembered session the user signed out of.
inline constexpr const char* SIGNED_OUT_SESSION_KEY = "remembered_session_signed_out";

// The value of a key, or none when no row holds it; a failure (also a value that is not text)
// is SQLite's error without context.
Result<std::optional<std::string>> get_app_metadata(Connection& db, std::string_view key);

// Inserts the key or replaces its value.
Status set_app_metadata(Connection& db, std::string_view key, std::string_view value);

// Deletes the key's row; no row is not an error.
Status delete_app_metadata(Connection& db, std::string_view key);

// The stored installation identifier, created (a version 4 UUID) and stored on the first call.
// A stored value that is not a 36-character lower-case UUID fails instead of being sent to the
// service; start-up reports any failure as "Failed to initialize installation ID".
Result<std::string> load_or_create_installation_id(Connection& db);

} // namespace hoardline
