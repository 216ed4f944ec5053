/*
 * Captures the signed-in account as a BackupContext and later tells whether that capture still
 * fits the current state. The two builders differ in the owner key they use and share make_context
 * for the rest. ensure_account_unchanged goes the other way: it reads a fresh AccountIdentity and
 * compares it with the context.
 */
#include "operations/backup_context.hpp"

#include "common/text.hpp"
#include "state/app_state.hpp"

#include <fmt/format.h>

namespace hoardline {

namespace {

// Needs an access token, a master key and a subject id together, so a caller that gets a key knows
// the master key is set. Subject 42 gives "user:42".
std::optional<std::string> user_key(const AppState& state) {
    if (!state.api_client.access_token() || !state.master_key) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> subject = token_subject_id(state.api_client);
    if (!subject) {
        return std::nullopt;
    }
    return fmt::format("user:{}", *subject);
}

// Dereferences the master key unchecked, so an owner key must have been obtained first.
BackupContext make_context(const AppState& state, std::string owner_account) {
    return BackupContext{clone_api_client(state.api_client), std::move(owner_account),
                         SecretText(lower_hex(state.master_key->bytes())), state.generation};
}

} // namespace

Result<BackupContext> backup_context(const AppState& state) {
    std::optional<std::string> owner = state_owner_key(state);
    if (!owner) {
        return fail(std::string(SIGN_IN_BEFORE_BACKUP));
    }
    return make_context(state, std::move(*owner));
}

Result<BackupContext> byos_backup_context(const AppState& state) {
    std::optional<std::string> owner = user_key(state);
    if (!owner) {
        return fail(std::string(SIGN_IN_FOR_BYOS));
    }
    return make_context(state, std::move(*owner));
}

AccountIdentity current_account_identity(const AppState& state) {
    std::optional<std::string> email_key;
    if (state.api_client.access_token() && state.master_key && state.email) {
        email_key = normalize_email(*state.email);
    }
    return AccountIdentity{std::move(email_key), user_key(state), state.generation, state.master_key.has_value()};
}

bool context_matches_account(const BackupContext& context, const std::optional<std::string>& email_key,
                             const std::optional<std::string>& user_key, std::uint64_t generation, bool key_present) {
    // Tested before the owner keys: the same account under a different generation no longer
    // matches.
    if (!key_present || generation != context.generation) {
        return false;
    }
    // The "::" belongs to the prefix, so key "ann" matches "ann::x" but not "anna::x"; whatever
    // scope follows is accepted.
    if (email_key && context.owner_account.starts_with(fmt::format("{}::", *email_key))) {
        return true;
    }
    return user_key && *user_key == context.owner_account;
}

bool context_matches_identity(const BackupContext& context, const AccountIdentity& identity) {
    return context_matches_account(context, identity.email_key, identity.user_key, identity.generation,
                                   identity.key_present);
}

Status ensure_account_unchanged(const BackupContext& context, AppStateWrapper& state) {
    // The identity is a copy, so the result describes the moment of this read and the account may
    // change afterwards.
    AccountIdentity identity = current_account_identity(*state.lock());
    if (!context_matches_identity(context, identity)) {
        return fail(std::string(ACCOUNT_CHANGED_BEFORE_OPERATION));
    }
    return {};
}

bool is_backup_cancelled(const Error& error) {
    return error.kind() == ErrorKind::BackupCancelled;
}

} // namespace hoardline
