/*
 * Derives the keys that tie an account to its rows. The owner key is built on the e-mail key, so a
 * session that cannot give the shorter one gives neither.
 */
#include "api/account_owner.hpp"

#include "api/token_claims.hpp"
#include "common/account_keys.hpp"
#include "common/text.hpp"

namespace hoardline {

std::optional<std::string> account_email_key(const SessionFacts& facts) {
    if (!facts.access_token || !facts.master_key_unlocked || !facts.email) {
        return std::nullopt;
    }
    std::string email = normalize_email(*facts.email);
    if (email.empty()) {
        return std::nullopt;
    }
    return email;
}

std::optional<std::string> account_owner_key(const SessionFacts& facts) {
    const std::optional<std::string> email = account_email_key(facts);
    if (!email) {
        return std::nullopt;
    }
    // account_email_key has already returned none for a missing token, so this dereference has a
    // value.
    const std::optional<std::string> scope = token_service_scope(*facts.access_token);
    if (!scope) {
        return std::nullopt;
    }
    return make_owner_key(*email, *scope);
}

} // namespace hoardline
