#pragma once

#include "api/api_client.hpp"
#include "common/error.hpp"
#include "common/secret_memory.hpp"
#include "state/app_state.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hoardline {

inline constexpr std::string_view SIGN_IN_BEFORE_BACKUP = "Sign in before starting a backup";
inline constexpr std::string_view SIGN_IN_FOR_BYOS =
    "Sign in and unlock your account before opening customer-owned storage";
inline constexpr std::string_view ACCOUNT_CHANGED_BEFORE_BACKUP =
    "The signed-in account changed before the backup started";
inline constexpr std::string_view ACCOUNT_CHANGED_BEFORE_OPERATION =
    "The signed-in account changed before the operation started";

// The signed-in account as one piece of engine work captured it. Never refreshed: when the account
// changes, the work stops at its next check.
struct BackupContext {
    ApiClient api_client;
    std::string owner_account; // "{e-mail}::{scope}", or "user:{subject}" for customer-owned storage
    SecretText encryption_key; // the master key as 64 lower-case hex digits: Kopia's password, never logged
    std::uint64_t generation = 0;
};

// Who is signed in now, read from the state under its lock.
struct AccountIdentity {
    std::optional<std::string> email_key;
    std::optional<std::string> user_key;
    std::uint64_t generation = 0;
    bool key_present = false;
};

// The caller holds the state's lock.
Result<BackupContext> backup_context(const AppState& state);
Result<BackupContext> byos_backup_context(const AppState& state);
AccountIdentity current_account_identity(const AppState& state);

bool context_matches_account(const BackupContext& context, const std::optional<std::string>& email_key,
                             const std::optional<std::string>& user_key, std::uint64_t generation, bool key_present);
bool context_matches_identity(const BackupContext& context, const AccountIdentity& identity);

// Takes the state's lock briefly; fails with the account-changed text when the context no longer matches.
Status ensure_account_unchanged(const BackupContext& context, AppStateWrapper& state);

// True when the error itself (not one of its causes) is a cancellation.
bool is_backup_cancelled(const Error& error);

} // namespace hoardline
